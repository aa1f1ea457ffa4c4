/*
 * Drives libvterm as an in-memory terminal and reads the result back. Both forms of Feed end in
 * vterm_input_write, a ScreenUpdate being rendered to terminal bytes first. Text and colours come
 * from the screen layer, cursor and pen from the state layer under it. Callers count from 1 and
 * libvterm from 0; CellAt and Cursor convert.
 */
#include "support/emulator.h"

#include <cstdint>

#include "host/ansi_terminal.h"

namespace demoprep {

Emulator::Emulator(int rows, int columns)
    : rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

Emulator::~Emulator() { vterm_free(vt_); }

void Emulator::Feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void Emulator::Feed(const ScreenUpdate& update) {
  Feed(RenderTerminalBytes(update));
}

VTermScreenCell Emulator::CellAt(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return cell;
}

std::string Emulator::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    // 0 marks a cell with no character; only the first code point of a cell is looked at.
    std::uint32_t c = CellAt(row, column).chars[0];
    text.push_back(c == 0 ? ' ' : c < 0x80 ? static_cast<char>(c) : '?');
  }
  return text;
}

std::vector<std::string> Emulator::Rows() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= rows_; ++row) {
    std::string text = RowText(row);
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(text);
  }
  return rows;
}

bool Emulator::GreyOnBlack(int row, int column) const {
  VTermScreenCell cell = CellAt(row, column);
  // A colour is a union, so its index may be read only once the type check has passed.
  return VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx == 7 &&
         VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx == 0 &&
         !cell.attrs.bold && !cell.attrs.reverse && !cell.attrs.underline &&
         !cell.attrs.blink;
}

bool Emulator::PenIsDefault() const {
  VTermState* state = vterm_obtain_state(vt_);
  VTermValue fg{}, bg{}, bold{};
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
  vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
  return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) &&
         VTERM_COLOR_IS_DEFAULT_BG(&bg.color) && !bold.boolean;
}

Position Emulator::Cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row + 1, pos.col + 1};
}

std::string DirtyScreen(int rows, int columns) {
  std::string bytes = "\x1b[1;31;44m";
  for (int row = 1; row <= rows; ++row) {
    // Each row is addressed on its own, so nothing depends on how the terminal wraps after the
    // last column.
    bytes += "\x1b[" + std::to_string(row) + ";1H";
    for (int column = 1; column <= columns; ++column) {
      // Neighbouring rows differ by one letter in each column, so a row moved by a scroll shows;
      // row 1, column 1 gets 'c'.
      bytes.push_back(static_cast<char>('a' + (row + column) % 26));
    }
  }
  bytes += "\x1b[" + std::to_string(rows) + ";5H";
  return bytes;
}

}  // namespace demoprep
