/*
 * Checks the screen model by itself, with no terminal attached. A table of cases sets up rows and
 * a cursor, clears if asked, prints lines and compares row texts, cell attributes and the final
 * cursor. Further tests cover the state between filling a row and wrapping, the bytes a scroll
 * sends, and the smallest size a screen takes. Rows and columns count from 1, and the expected
 * results keep the bottom row out of what printing scrolls.
 */
#include "services/screen.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/ansi_terminal.h"
#include "support/case_name.h"
#include "support/demo_texts.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

const std::string kBlank = " ";
const std::string& kOops = kReportFirstLine;
const std::string& kRunExe = kReportSecondLine;

// An empty or all-blank text gives npos, and npos + 1 wraps to 0, so the whole text is erased; for
// "ab  " the last other character is at 1 and the erase starts at 2.
std::string TrimRight(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// `before` may have fewer and shorter rows than the screen, but `after` needs one entry for each
// of `rows`. `name` is what CaseName and PrintTo read.
struct ScreenCase {
  const char* name;
  int rows;
  int columns;
  // What the screen shows before, and where its cursor stands.
  std::vector<std::string> before;
  Position cursorBefore;
  bool clear;                      // ClearScreen first
  std::vector<std::string> lines;  // then PrintLine of each
  std::vector<std::string> after;  // every row, blanks on the right dropped
  Position cursorAfter;
};

class ScreenModelTest : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenModelTest, ShowsWhatTheOperationsLeave) {
  const ScreenCase& c = GetParam();
  Screen screen = Screen::Showing(c.rows, c.columns, c.before, c.cursorBefore);
  if (c.clear) screen.Clear();
  for (const std::string& line : c.lines) screen.PrintLine(line);

  // Stops the test on a table mistake, since the loop below indexes `after` by row and could run
  // past its end.
  ASSERT_EQ(static_cast<int>(c.after.size()), c.rows);
  for (int row = 1; row <= c.rows; ++row) {
    EXPECT_EQ(TrimRight(screen.RowText(row)), c.after[row - 1])
        << "row " << row;
    for (int column = 1; column <= c.columns; ++column) {
      // ASSERT rather than EXPECT, so that a wrong attribute is reported once and not for each of
      // up to 2000 cells.
      ASSERT_EQ(screen.At(row, column).attribute, 0x07)
          << "row " << row << " column " << column;
    }
  }
  EXPECT_EQ(screen.cursor(), c.cursorAfter);
}

// Fills the 5 by 10 screen to its last cell, the bottom row included; on 25 by 80 it covers only
// the top left corner.
const std::vector<std::string> kFull(5, "xxxxxxxxxx");

// Printing a line ends with a move to the next row, which scrolls the rows above the bottom one
// when none is left. With 4 rows, "one", "two" and "three" fill rows 1 to 3 and the end of "three"
// already scrolls, so after "five" rows 1 and 2 show "four" and "five" and row 3 is empty. From
// column 7 of 10 there is room for 4 bytes: "wxyz" stays on the row, while the 5 bytes of "vwxyz"
// move down whole.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ScreenModelTest,
    testing::Values(
        ScreenCase{.name = "ClearWithTheCursorOnTheBottomRow",
                   .rows = 5,
                   .columns = 10,
                   .before = kFull,
                   .cursorBefore = {5, 7},
                   .clear = true,
                   .lines = {},
                   .after = {"", "", "", "", ""},
                   .cursorAfter = {1, 1}},
        ScreenCase{.name = "ReportOn80Columns",
                   .rows = 25,
                   .columns = 80,
                   .before = kFull,
                   .cursorBefore = {5, 7},
                   .clear = true,
                   .lines = {kBlank, kOops, kRunExe, kBlank},
                   .after = {"", kOops, kRunExe, "", "", "", "", "", "",
                             "", "",    "",      "", "", "", "", "", "",
                             "", "",    "",      "", "", "", ""},
                   .cursorAfter = {5, 1}},
        // The 56-byte line fills a row and goes on for 16 bytes; the 46-byte
        // line does not fit either, but starts at column 1 and so wraps too.
        ScreenCase{.name = "ReportOn40Columns",
                   .rows = 25,
                   .columns = 40,
                   .before = {},
                   .cursorBefore = {1, 1},
                   .clear = true,
                   .lines = {kBlank, kOops, kRunExe, kBlank},
                   .after = {"",
                             kOops.substr(0, 40),
                             kOops.substr(40),
                             kRunExe.substr(0, 40),
                             kRunExe.substr(40),
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             "",
                             ""},
                   .cursorAfter = {7, 1}},
        ScreenCase{.name = "TextOfExactlyTheWidthTakesOneRow",
                   .rows = 4,
                   .columns = 10,
                   .before = {},
                   .cursorBefore = {1, 1},
                   .clear = true,
                   .lines = {"0123456789", "next"},
                   .after = {"0123456789", "next", "", ""},
                   .cursorAfter = {3, 1}},
        // Rows 1 to 3 scroll; the bottom row keeps what it showed.
        ScreenCase{.name = "ScrollingLeavesTheBottomRowAlone",
                   .rows = 4,
                   .columns = 10,
                   .before = {"", "", "", "BOTTOM"},
                   .cursorBefore = {1, 1},
                   .clear = false,
                   .lines = {"one", "two", "three", "four", "five"},
                   .after = {"four", "five", "", "BOTTOM"},
                   .cursorAfter = {3, 1}},
        ScreenCase{.name = "WrappedTextScrolls",
                   .rows = 4,
                   .columns = 10,
                   .before = {"", "", "", "BOTTOM"},
                   .cursorBefore = {1, 1},
                   .clear = false,
                   .lines = {"one", "abcdefghijKLM"},
                   .after = {"abcdefghij", "KLM", "", "BOTTOM"},
                   .cursorAfter = {3, 1}},
        ScreenCase{.name = "OneRowRegionScrollsEveryLineAway",
                   .rows = 2,
                   .columns = 10,
                   .before = {"", "BOTTOM"},
                   .cursorBefore = {1, 1},
                   .clear = false,
                   .lines = {"one", "two"},
                   .after = {"", "BOTTOM"},
                   .cursorAfter = {1, 1}},
        ScreenCase{.name = "PrintingFromTheBottomRowStartsAboveIt",
                   .rows = 4,
                   .columns = 10,
                   .before = {"a", "b", "c", "BOTTOM"},
                   .cursorBefore = {4, 3},
                   .clear = false,
                   .lines = {"new"},
                   .after = {"c", "new", "", "BOTTOM"},
                   .cursorAfter = {3, 1}},
        ScreenCase{.name = "TextThatFitsTheRestOfTheRowStaysOnIt",
                   .rows = 5,
                   .columns = 10,
                   .before = {"abcdef"},
                   .cursorBefore = {1, 7},
                   .clear = false,
                   .lines = {"wxyz"},
                   .after = {"abcdefwxyz", "", "", "", ""},
                   .cursorAfter = {2, 1}},
        ScreenCase{.name = "TextThatDoesNotFitMovesToTheNextRow",
                   .rows = 5,
                   .columns = 10,
                   .before = {"abcdef"},
                   .cursorBefore = {1, 7},
                   .clear = false,
                   .lines = {"vwxyz"},
                   .after = {"abcdef", "vwxyz", "", "", ""},
                   .cursorAfter = {3, 1}},
        ScreenCase{.name = "EmptyTextEndsTheLine",
                   .rows = 5,
                   .columns = 10,
                   .before = {"abcdef"},
                   .cursorBefore = {1, 7},
                   .clear = false,
                   .lines = {""},
                   .after = {"abcdef", "", "", "", ""},
                   .cursorAfter = {2, 1}}),
    CaseName());

TEST(ScreenTest, ByteInTheLastColumnWrapsOnlyWhenAnotherByteFollows) {
  Screen screen(4, 10);
  screen.Write("0123456789");
  // Column 11 on a 10-column screen: the cursor stands past the last cell and the wrap is still
  // pending, so only an empty text fits.
  EXPECT_EQ(screen.cursor(), (Position{1, 11}));
  EXPECT_TRUE(screen.Fits(0));
  EXPECT_FALSE(screen.Fits(1));
  EXPECT_EQ(TrimRight(screen.RowText(2)), "");

  // This byte takes the pending wrap and lands at column 1 of row 2, which leaves the cursor at
  // column 2.
  screen.Write("x");
  EXPECT_EQ(TrimRight(screen.RowText(2)), "x");
  EXPECT_EQ(screen.cursor(), (Position{2, 2}));
}

// Scrolling sends the rows whose text moved and erases the ones it left
// blank; the blank rows and columns of a huge screen cost nothing.
TEST(ScreenTest, AScrollCostsTheTextNotTheSizeOfTheScreen) {
  for (const auto& [rows, columns] :
       {std::pair{3, 1'000'000}, std::pair{1'000'000, 3}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    // Starting on the lowest row that printing uses makes each of the three lines scroll.
    Screen screen = Screen::Showing(rows, columns, {}, {rows - 1, 1});
    for (const char* line : {"one", "two", "six"}) {
      // One full row of the wide screen, or one byte for each row of the tall one, would be far
      // beyond this bound.
      EXPECT_LT(RenderTerminalBytes(screen.PrintLine(line)).size(), 300u)
          << line;
    }
    EXPECT_EQ(screen.cursor(), (Position{rows - 1, 1}));
    EXPECT_EQ(TrimRight(screen.RowText(rows - 1)), "");
    EXPECT_EQ(TrimRight(screen.RowText(rows - 2)), "six");
    // With 3 rows only rows 1 and 2 scroll, so "two" has already left the top and rows - 3 would
    // be row 0.
    if (rows > 3) {
      EXPECT_EQ(TrimRight(screen.RowText(rows - 3)), "two");
    }
  }
}

TEST(ScreenTest, KeepsAtLeastOneRowToPrintIntoAboveTheBottomRow) {
  Screen screen(1, 0);
  EXPECT_EQ(screen.rows(), 2);
  EXPECT_EQ(screen.columns(), 1);
  // Each byte takes a row of its own, so "b" scrolls "a" away and the line end scrolls "b" away,
  // leaving the cursor on row 1.
  screen.PrintLine("ab");
  EXPECT_EQ(screen.RowText(2), " ");
  EXPECT_EQ(screen.cursor(), (Position{1, 1}));
}

}  // namespace
}  // namespace demoprep
