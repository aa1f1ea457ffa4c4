#include "services/screen.h"

#include <algorithm>
#include <ostream>
#include <utility>

namespace demoprep {

namespace {

// Every rendering starts by setting the pen to light grey on black, so the
// cells it writes or clears get attribute 0x07 whatever the terminal's pen
// was left at by others writing to it in between.
constexpr std::string_view kPen = "\x1b[0;37;40m";
constexpr std::string_view kEraseDisplay = "\x1b[2J";

std::string MoveTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Position& position) {
  return out << "row " << position.row << " column " << position.column;
}

Screen::Screen(int rows, int columns)
    : rows_(std::max(rows, 2)),
      columns_(std::max(columns, 1)),
      cells_(static_cast<std::size_t>(rows_) *
             static_cast<std::size_t>(columns_)) {}

Screen Screen::Showing(int rows, int columns,
                       const std::vector<std::string>& text, Position cursor) {
  Screen screen(rows, columns);
  for (int row = 1; row <= screen.rows_ && row <= static_cast<int>(text.size());
       ++row) {
    const std::string& line = text[static_cast<std::size_t>(row - 1)];
    for (int column = 1;
         column <= screen.columns_ && column <= static_cast<int>(line.size());
         ++column) {
      screen.CellAt(row, column).byte =
          line[static_cast<std::size_t>(column - 1)];
    }
  }
  screen.cursor_ = {std::clamp(cursor.row, 1, screen.rows_),
                    std::clamp(cursor.column, 1, screen.columns_ + 1)};
  return screen;
}

const Cell& Screen::At(int row, int column) const {
  return cells_[static_cast<std::size_t>(row - 1) *
                    static_cast<std::size_t>(columns_) +
                static_cast<std::size_t>(column - 1)];
}

Cell& Screen::CellAt(int row, int column) {
  return const_cast<Cell&>(std::as_const(*this).At(row, column));
}

std::string Screen::RowText(int row) const {
  std::string text;
  text.reserve(static_cast<std::size_t>(columns_));
  for (int column = 1; column <= columns_; ++column) {
    text.push_back(At(row, column).byte);
  }
  return text;
}

bool Screen::Fits(std::size_t length) const {
  const int room = columns_ - cursor_.column + 1;  // 0 past the last column
  return room >= 0 && length <= static_cast<std::size_t>(room);
}

std::string Screen::Clear() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
  cursor_ = {1, 1};
  std::string out(kPen);
  out += kEraseDisplay;
  out += PlaceCursor();
  return out;
}

std::string Screen::Write(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string out(kPen);
  if (cursor_.row >= rows_ && AdvanceLine()) out += RepaintRegion();
  out += PlaceCursor();
  for (char byte : bytes) {
    if (cursor_.column > columns_) {
      if (AdvanceLine()) out += RepaintRegion();
      out += PlaceCursor();
    }
    CellAt(cursor_.row, cursor_.column) = Cell{byte, kAttribute};
    out.push_back(byte);
    ++cursor_.column;
  }
  out += PlaceCursor();
  return out;
}

std::string Screen::EndLine() {
  std::string out(kPen);
  if (AdvanceLine()) out += RepaintRegion();
  out += PlaceCursor();
  return out;
}

std::string Screen::PrintLine(std::string_view text) {
  std::string out;
  if (!Fits(text.size()) && cursor_.column != 1) out += EndLine();
  out += Write(text);
  out += EndLine();
  return out;
}

bool Screen::AdvanceLine() {
  cursor_.column = 1;
  const int last = rows_ - 1;  // the region's last row
  if (cursor_.row < last) {
    ++cursor_.row;
    return false;
  }
  auto regionEnd =
      cells_.begin() + static_cast<std::ptrdiff_t>(last) * columns_;
  std::move(cells_.begin() + columns_, regionEnd, cells_.begin());
  std::fill(regionEnd - columns_, regionEnd, Cell{});
  cursor_.row = last;
  return true;
}

std::string Screen::PlaceCursor() const {
  // A cursor past the last column shows in the last column.
  return MoveTo(cursor_.row, std::min(cursor_.column, columns_));
}

std::string Screen::RepaintRegion() const {
  std::string out;
  for (int row = 1; row < rows_; ++row) {
    out += MoveTo(row, 1);
    out += RowText(row);
  }
  return out;
}

}  // namespace demoprep
