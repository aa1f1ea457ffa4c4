#include "services/screen.h"

#include <algorithm>
#include <ostream>
#include <set>
#include <utility>

namespace demoprep {

std::ostream& operator<<(std::ostream& out, const Position& position) {
  return out << "row " << position.row << " column " << position.column;
}

Screen::Screen(int rows, int columns)
    : rows_(std::max(rows, 2)), columns_(std::max(columns, 1)) {}

Screen Screen::Showing(int rows, int columns,
                       const std::vector<std::string>& text, Position cursor) {
  Screen screen(rows, columns);
  for (int row = 1; row <= screen.rows_ && row <= static_cast<int>(text.size());
       ++row) {
    const std::string& line = text[static_cast<std::size_t>(row - 1)];
    if (!line.empty()) {
      screen.text_[row] =
          line.substr(0, static_cast<std::size_t>(screen.columns_));
    }
  }
  screen.cursor_ = {std::clamp(cursor.row, 1, screen.rows_),
                    std::clamp(cursor.column, 1, screen.columns_ + 1)};
  return screen;
}

std::string_view Screen::Written(int row) const {
  auto found = text_.find(row);
  return found == text_.end() ? std::string_view() : found->second;
}

Cell Screen::At(int row, int column) const {
  std::string_view written = Written(row);
  const auto index = static_cast<std::size_t>(column - 1);
  return {index < written.size() ? written[index] : ' ', kAttribute};
}

std::string Screen::RowText(int row) const {
  std::string text(Written(row));
  text.resize(static_cast<std::size_t>(columns_), ' ');
  return text;
}

bool Screen::Fits(std::size_t length) const {
  const int room = columns_ - cursor_.column + 1;  // 0 past the last column
  return room >= 0 && length <= static_cast<std::size_t>(room);
}

// Every update starts by setting the pen to light grey on black, so the cells
// it writes or clears get attribute 0x07 whatever the terminal's pen was left
// at by others writing to it in between.
ScreenUpdate Screen::Clear() {
  text_.clear();
  cursor_ = {1, 1};
  ScreenUpdate out;
  out.SetPen(kAttribute);
  out.EraseScreen();
  PlaceCursor(out);
  return out;
}

ScreenUpdate Screen::Write(std::string_view bytes) {
  ScreenUpdate out;
  if (bytes.empty()) return out;
  out.SetPen(kAttribute);
  if (cursor_.row >= rows_) AdvanceLine(out);
  PlaceCursor(out);
  for (char byte : bytes) {
    if (cursor_.column > columns_) {
      AdvanceLine(out);
      PlaceCursor(out);
    }
    std::string& line = text_[cursor_.row];
    const auto index = static_cast<std::size_t>(cursor_.column - 1);
    if (line.size() < index) line.resize(index, ' ');
    if (line.size() == index) {
      line.push_back(byte);
    } else {
      line[index] = byte;
    }
    out.WriteText(std::string_view(&byte, 1));
    ++cursor_.column;
  }
  PlaceCursor(out);
  return out;
}

ScreenUpdate Screen::EndLine() {
  ScreenUpdate out;
  out.SetPen(kAttribute);
  AdvanceLine(out);
  PlaceCursor(out);
  return out;
}

ScreenUpdate Screen::PrintLine(std::string_view text) {
  ScreenUpdate out;
  if (!Fits(text.size()) && cursor_.column != 1) out.Append(EndLine());
  out.Append(Write(text));
  out.Append(EndLine());
  return out;
}

void Screen::AdvanceLine(ScreenUpdate& out) {
  cursor_.column = 1;
  const int last = rows_ - 1;  // the region's last row
  if (cursor_.row < last) {
    ++cursor_.row;
    return;
  }
  cursor_.row = last;

  // Row r of the region takes the text of row r+1. Only rows that held text
  // before, or take text now, change: those with text are written again, the
  // others erased. A blank row that stays blank costs nothing, however many
  // there are.
  std::map<int, std::string> moved;
  std::set<int> changed;
  for (auto& [row, bytes] : text_) {
    if (row > last) {
      moved.emplace(row, std::move(bytes));  // the bottom row never scrolls
      continue;
    }
    changed.insert(row);
    if (row > 1) {
      changed.insert(row - 1);
      moved.emplace(row - 1, std::move(bytes));
    }
  }
  text_ = std::move(moved);
  for (int row : changed) {
    out.MoveCursor(row, 1);
    out.EraseRow();
    out.WriteText(Written(row));
  }
}

void Screen::PlaceCursor(ScreenUpdate& out) const {
  // A cursor past the last column shows in the last column.
  out.MoveCursor(cursor_.row, std::min(cursor_.column, columns_));
}

}  // namespace demoprep
