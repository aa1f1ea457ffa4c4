#include "host/ansi_terminal.h"

namespace demoprep {

namespace {

// A text-mode attribute's colour number (blue is 1, red 4) as the terminal's
// colour number (red is 1, blue 4): the same three bits in the other order.
int TerminalColour(int textModeColour) {
  return ((textModeColour & 1) << 2) | (textModeColour & 2) |
         ((textModeColour & 4) >> 2);
}

}  // namespace

std::string RenderTerminalBytes(const ScreenUpdate& update) {
  std::string out;
  for (const ScreenOperation& operation : update.operations()) {
    switch (operation.kind) {
      case ScreenOperation::Kind::kSetPen:
        // From the terminal's defaults, so that nothing another program left
        // set (bold, underline) carries over.
        out += "\x1b[0;3";
        out += std::to_string(TerminalColour(operation.attribute & 7));
        out += ";4";
        out += std::to_string(TerminalColour((operation.attribute >> 4) & 7));
        out += "m";
        break;
      case ScreenOperation::Kind::kEraseScreen:
        out += "\x1b[2J";
        break;
      case ScreenOperation::Kind::kEraseRow:
        out += "\x1b[2K";
        break;
      case ScreenOperation::Kind::kMoveCursor:
        out += "\x1b[" + std::to_string(operation.row) + ";" +
               std::to_string(operation.column) + "H";
        break;
      case ScreenOperation::Kind::kWriteText:
        out += operation.text;
        break;
      case ScreenOperation::Kind::kResetAttributes:
        out += kTerminalReset;
        break;
    }
  }
  return out;
}

}  // namespace demoprep
