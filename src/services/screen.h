// Screen: the program's own model of the text screen, and the screen updates
// that make a real console show the same thing.
//
// The screen has R rows and W columns of cells, each a byte and an attribute;
// the program only ever uses light grey on black (0x07). Rows and columns are
// 1-based. The model keeps only the rows that hold text, each up to its last
// written byte, so that what a run costs follows the text it shows and not the
// size of the terminal. Lines scroll within rows 1 to R-1: a line end on row
// R-1 moves rows 2 to R-1 up by one and blanks row R-1. Row R never scrolls and
// nothing is ever printed into it.
//
// Every operation changes the model and returns the update that brings a
// console showing the model's former state to its new one. The update never
// leans on the console's own wrapping or scrolling: text is placed with
// absolute cursor positions, a scroll repaints the rows whose text it moved
// (erasing those it left blank), and every update ends by placing the cursor
// where the model has it. On a terminal that also takes
// the terminal out of the "pending wrap" state it enters after a byte in its
// last column, so the next byte lands where the model says and not on the next
// row.
#ifndef DEMOPREP_SERVICES_SCREEN_H_
#define DEMOPREP_SERVICES_SCREEN_H_

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/screen_update.h"

namespace demoprep {

struct Cell {
  char byte = ' ';
  std::uint8_t attribute = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

struct Position {
  int row = 1;
  int column = 1;
  friend bool operator==(const Position&, const Position&) = default;
};

// "row 5 column 1".
std::ostream& operator<<(std::ostream& out, const Position& position);

class Screen {
 public:
  // Light grey on black.
  static constexpr std::uint8_t kAttribute = 0x07;

  // A blank screen with the cursor at row 1, column 1. A screen has at least
  // two rows (one to print into above the bottom row) and one column.
  Screen(int rows, int columns);

  // A screen that already shows `rows` (from row 1; each cut or padded with
  // blanks to the width) with the cursor at `cursor`: what the program may
  // find when it starts.
  static Screen Showing(int rows, int columns,
                        const std::vector<std::string>& text, Position cursor);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // The column is W+1 after a byte was written into column W and before the
  // next byte or line end moves on.
  Position cursor() const { return cursor_; }
  Cell At(int row, int column) const;
  // The bytes of row `row`, all W of them.
  std::string RowText(int row) const;

  // Whether `length` bytes fit in the rest of the cursor's row.
  bool Fits(std::size_t length) const;

  // Every cell, the bottom row's included, blank; the cursor at row 1, col 1.
  ScreenUpdate Clear();
  // Writes the bytes from the cursor on. A byte that would go past column W
  // first ends the line, so a long text continues on the next row. A cursor
  // on the bottom row ends the line first, so row R stays untouched.
  ScreenUpdate Write(std::string_view bytes);
  // The cursor to column 1 of the next row; on row R-1 (or below it) the
  // scrolling region moves up and the cursor stays on row R-1.
  ScreenUpdate EndLine();
  // A text and its line end. A text that does not fit in the rest of the row
  // starts on the next row, unless the cursor is already at column 1.
  ScreenUpdate PrintLine(std::string_view text);

 private:
  // The bytes written into row `row` up to its last written one; empty for a
  // blank row.
  std::string_view Written(int row) const;
  // The cursor to column 1 of the next row. On the region's last row the
  // region scrolls instead, and what repaints it is added to `out`.
  void AdvanceLine(ScreenUpdate& out);
  // Puts the console's cursor where the model has it.
  void PlaceCursor(ScreenUpdate& out) const;

  int rows_;
  int columns_;
  std::map<int, std::string> text_;  // the rows holding text, by row
  Position cursor_;
};

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_SCREEN_H_
