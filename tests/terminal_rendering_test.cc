// What a real terminal shows of the screen model: the bytes of each of its
// operations fed to a terminal emulator, which must then show every cell of
// the model, in its colours, with the cursor where the model has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "services/screen.h"
#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/emulator.h"
#include "support/pty.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

void ExpectShowsModel(const Emulator& terminal, const Screen& model,
                      const std::string& after) {
  SCOPED_TRACE(after);
  for (int row = 1; row <= model.rows(); ++row) {
    EXPECT_EQ(terminal.RowText(row), model.RowText(row)) << "row " << row;
    for (int column = 1; column <= model.columns(); ++column) {
      if (!terminal.GreyOnBlack(row, column)) {
        ADD_FAILURE() << "row " << row << " column " << column
                      << " is not light grey on black";
        return;
      }
    }
  }
  Position cursor = model.cursor();
  cursor.column = std::min(cursor.column, model.columns());
  EXPECT_EQ(terminal.Cursor(), cursor);
}

TEST(TerminalRenderingTest, ClearBlanksADirtyScreen) {
  Emulator terminal(25, 80);
  terminal.Feed(DirtyScreen(25, 80));
  ASSERT_EQ(terminal.Cursor(), (Position{25, 5}));

  Screen model(25, 80);
  terminal.Feed(model.Clear());
  ExpectShowsModel(terminal, model, "clear");
  EXPECT_EQ(terminal.Rows(), std::vector<std::string>(25, ""));
}

struct SizeCase {
  const char* name;
  Geometry size;
};

class ReportRenderingTest : public testing::TestWithParam<SizeCase> {};

TEST_P(ReportRenderingTest, TerminalShowsTheModelAfterEveryStep) {
  const auto [rows, columns] = GetParam().size;
  Emulator terminal(rows, columns);
  terminal.Feed(DirtyScreen(rows, columns));
  Screen model(rows, columns);
  terminal.Feed(model.Clear());
  for (const std::string& line : {std::string(" "), kReportFirstLine,
                                  kReportSecondLine, std::string(" ")}) {
    terminal.Feed(model.PrintLine(line));
    ExpectShowsModel(terminal, model, "after \"" + line + "\"");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ReportRenderingTest,
    testing::Values(SizeCase{.name = "80x25", .size = {25, 80}},
                    SizeCase{.name = "40x25", .size = {25, 40}}),
    CaseName());

TEST(TerminalRenderingTest, ScrollingMatchesTheModelAndSparesTheBottomRow) {
  const int rows = 5;
  const int columns = 12;
  Emulator terminal(rows, columns);
  const std::string setUp = "\x1b[0;37;40m\x1b[2J\x1b[5;1HBOTTOM ROW\x1b[1;1H";
  terminal.Feed(setUp);
  Screen model =
      Screen::Showing(rows, columns, {"", "", "", "", "BOTTOM ROW"}, {1, 1});
  ExpectShowsModel(terminal, model, "set-up");

  // Short lines, one of exactly the width (the terminal's last column), one
  // that wraps onto a second row and one that wraps on the last region row.
  const std::vector<std::string> lines = {"one",
                                          "two",
                                          "three",
                                          "exactly 12ch",
                                          "four",
                                          "five",
                                          "twenty bytes, wraps",
                                          "six",
                                          "exactly 12ch",
                                          "seven",
                                          "a line of twenty-five!!",
                                          "eight"};
  for (const std::string& line : lines) {
    terminal.Feed(model.PrintLine(line));
    ExpectShowsModel(terminal, model, "after \"" + line + "\"");
  }
  EXPECT_EQ(terminal.RowText(rows), "BOTTOM ROW  ");
}

TEST(TerminalRenderingTest, ScrollingMovesScatteredRowsAndErasesTheRest) {
  // Text on some rows only, one of them the full width, and blank rows
  // between: a scroll must move each text, erase the rows it leaves blank and
  // leave the rest alone.
  const int rows = 7;
  const int columns = 12;
  const std::vector<std::string> shown = {"first", "", "full width!!", "",
                                          "fifth", "", "BOTTOM ROW"};
  Emulator terminal(rows, columns);
  terminal.Feed(DirtyScreen(rows, columns));
  std::string setUp = "\x1b[0;37;40m\x1b[2J";
  for (int row = 1; row <= rows; ++row) {
    setUp += "\x1b[" + std::to_string(row) + ";1H" +
             shown[static_cast<std::size_t>(row - 1)];
  }
  terminal.Feed(setUp + "\x1b[6;1H");
  Screen model = Screen::Showing(rows, columns, shown, {6, 1});
  ExpectShowsModel(terminal, model, "set-up");

  for (const std::string& line :
       {std::string("one"), std::string(""), std::string("wraps past the edge"),
        std::string("two"), std::string("three")}) {
    terminal.Feed(model.PrintLine(line));
    ExpectShowsModel(terminal, model, "after \"" + line + "\"");
  }
  EXPECT_EQ(terminal.RowText(rows), "BOTTOM ROW  ");
}

TEST(TerminalRenderingTest, TextAfterAFullRowLandsWhereTheModelSays) {
  // The terminal is left waiting to wrap after the last column; the next
  // bytes must still go where the model puts them.
  Emulator terminal(4, 10);
  Screen model(4, 10);
  terminal.Feed(model.Clear());
  terminal.Feed(model.Write("0123456789"));
  terminal.Feed(model.Write("ab"));
  ExpectShowsModel(terminal, model, "after wrapping write");
  terminal.Feed(model.EndLine());
  terminal.Feed(model.Write("0123456789"));
  terminal.Feed(model.EndLine());
  ExpectShowsModel(terminal, model, "after full row and line end");
}

}  // namespace
}  // namespace demoprep
