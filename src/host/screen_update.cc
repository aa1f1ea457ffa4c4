/*
 * Builds the list of screen operations that a host later carries out in order. Every method adds
 * at the end of operations_, and WriteText merges neighbouring text so that a run of writes stays
 * one operation. Append goes through the same merge, which makes joining two updates equal to
 * issuing their calls one after the other.
 */
#include "host/screen_update.h"

namespace demoprep {

namespace {

ScreenOperation Operation(ScreenOperation::Kind kind) {
  ScreenOperation operation;
  operation.kind = kind;
  return operation;
}

}  // namespace

void ScreenUpdate::SetPen(std::uint8_t attribute) {
  ScreenOperation pen = Operation(ScreenOperation::Kind::kSetPen);
  pen.attribute = attribute;
  operations_.push_back(pen);
}

void ScreenUpdate::EraseScreen() {
  operations_.push_back(Operation(ScreenOperation::Kind::kEraseScreen));
}

void ScreenUpdate::EraseRow() {
  operations_.push_back(Operation(ScreenOperation::Kind::kEraseRow));
}

void ScreenUpdate::MoveCursor(int row, int column) {
  ScreenOperation move = Operation(ScreenOperation::Kind::kMoveCursor);
  move.row = row;
  move.column = column;
  operations_.push_back(move);
}

// Empty text adds nothing, so it neither leaves an empty operation nor separates other operations.
void ScreenUpdate::WriteText(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!operations_.empty() &&
      operations_.back().kind == ScreenOperation::Kind::kWriteText) {
    // Writing "AB" and then "C" leaves one operation with "ABC"; a pen change or cursor move in
    // between keeps them apart.
    operations_.back().text.append(bytes);
    return;
  }
  ScreenOperation write = Operation(ScreenOperation::Kind::kWriteText);
  write.text = std::string(bytes);
  operations_.push_back(std::move(write));
}

void ScreenUpdate::ResetAttributes() {
  operations_.push_back(Operation(ScreenOperation::Kind::kResetAttributes));
}

void ScreenUpdate::Append(const ScreenUpdate& later) {
  for (const ScreenOperation& operation : later.operations_) {
    if (operation.kind == ScreenOperation::Kind::kWriteText) {
      WriteText(operation.text);
    } else {
      operations_.push_back(operation);
    }
  }
}

}  // namespace demoprep
