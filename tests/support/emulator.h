// A terminal emulator (libvterm) of a fixed size for the tests that read a
// screen back: fed the bytes a terminal would get, it tells what each cell
// shows, in which colours, and where the cursor is. Positions are 1-based.
#ifndef DEMOPREP_TESTS_SUPPORT_EMULATOR_H_
#define DEMOPREP_TESTS_SUPPORT_EMULATOR_H_

#include <vterm.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/screen_update.h"
#include "services/screen.h"

namespace demoprep {

class Emulator {
 public:
  Emulator(int rows, int columns);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(std::string_view bytes);
  // The bytes the POSIX host sends for `update`.
  void Feed(const ScreenUpdate& update);

  VTermScreenCell CellAt(int row, int column) const;
  // Every cell of the row; '?' for a character outside ASCII.
  std::string RowText(int row) const;
  // Every row, with blanks on the right dropped.
  std::vector<std::string> Rows() const;
  // Light grey on black, without bold, reverse, underline or blink.
  bool GreyOnBlack(int row, int column) const;
  // Whether what the terminal writes next gets its default colours.
  bool PenIsDefault() const;
  Position Cursor() const;

  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  int rows_;
  int columns_;
  VTerm* vt_;
  VTermScreen* screen_;
};

// The bytes that leave a screen as another program may: every cell, the
// bottom row's included, written bold red on blue, and the cursor on the
// bottom row.
std::string DirtyScreen(int rows, int columns);

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_EMULATOR_H_
