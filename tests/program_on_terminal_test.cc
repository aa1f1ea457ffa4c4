// The built program on a pseudo-terminal of several sizes, read back through
// a terminal emulator: what the screen shows when the run has ended, in which
// colours, and where the cursor is.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/emulator.h"
#include "support/pty.h"
#include "support/scratch.h"
#include "support/terminal_run.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

// Runs the program in `directory` on a pseudo-terminal of the emulator's size
// unless `setup` says otherwise, and feeds everything it writes to the
// emulator.
TerminalRun RunShownOn(const std::string& directory, Emulator& terminal,
                       TerminalSetup setup = {}) {
  if (!setup.size) setup.size = Geometry{terminal.rows(), terminal.columns()};
  setup.shown = [&](std::string_view bytes) { terminal.Feed(bytes); };
  return RunOnTerminal(directory, setup);
}

struct ProgramCase {
  const char* name;
  Geometry size;
  bool missingDemoZor;
  std::vector<std::string> rows;  // from row 1; every other row blank
  Position cursor;
  int exitStatus;
};

class ProgramOnTerminalTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramOnTerminalTest, ScreenShowsWhatTheRunLeaves) {
  const ProgramCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, c.missingDemoZor ? Without(FreshDemonstration(), "DEMO.ZOR")
                            : FreshDemonstration());

  Emulator terminal(c.size.rows, c.size.columns);
  // Cleared by the run.
  terminal.Feed(DirtyScreen(c.size.rows, c.size.columns));
  TerminalRun run = RunShownOn(dir.path(), terminal);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, c.exitStatus);

  std::vector<std::string> expected = c.rows;
  expected.resize(static_cast<std::size_t>(c.size.rows));
  EXPECT_EQ(terminal.Rows(), expected);
  EXPECT_EQ(terminal.Cursor(), c.cursor);
  for (int row = 1; row <= c.size.rows; ++row) {
    for (int column = 1; column <= c.size.columns; ++column) {
      ASSERT_TRUE(terminal.GreyOnBlack(row, column))
          << "row " << row << " column " << column;
    }
  }
  EXPECT_TRUE(terminal.PenIsDefault()) << "attributes not reset at the end";

  // A pseudo-terminal is no Linux console: the tone of a failure is the
  // terminal's bell, rung once, before the report shows.
  const bool fails = c.exitStatus != 0;
  EXPECT_EQ(std::count(run.shown.begin(), run.shown.end(), '\a'), fails ? 1 : 0)
      << "bells rung";
  if (fails && run.shown.find('\a') != std::string::npos) {
    EXPECT_LT(run.shown.find('\a'),
              run.shown.find(kReportFirstLine.substr(0, 20)))
        << "the bell came after the report";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgramOnTerminalTest,
    testing::Values(ProgramCase{.name = "NormalRun80x25",
                                .size = {25, 80},
                                .missingDemoZor = false,
                                .rows = {},
                                .cursor = {1, 1},
                                .exitStatus = 0},
                    ProgramCase{.name = "NormalRun40x25",
                                .size = {25, 40},
                                .missingDemoZor = false,
                                .rows = {},
                                .cursor = {1, 1},
                                .exitStatus = 0},
                    ProgramCase{
                        .name = "MissingDemoZor80x25",
                        .size = {25, 80},
                        .missingDemoZor = true,
                        .rows = {"", kReportFirstLine, kReportSecondLine, ""},
                        .cursor = {5, 1},
                        .exitStatus = 1},
                    ProgramCase{.name = "MissingDemoZor40x25",
                                .size = {25, 40},
                                .missingDemoZor = true,
                                .rows = {"", kReportFirstLine.substr(0, 40),
                                         kReportFirstLine.substr(40),
                                         kReportSecondLine.substr(0, 40),
                                         kReportSecondLine.substr(40), ""},
                                .cursor = {7, 1},
                                .exitStatus = 1}),
    CaseName());

// The largest terminal there is costs a run no more than a small one: the
// report shows at once, in a memory limit far below one byte a cell.
TEST(ProgramOnTerminalTest, AHugeTerminalCostsNoMoreThanASmallOne) {
  ScratchDir dir;
  Lay(dir, Without(FreshDemonstration(), "DEMO.ZOR"));
  TerminalSetup setup;
  setup.size = Geometry{65535, 65535};
  if (!UnderSanitizers()) setup.addressSpace = rlim_t{256} << 20;

  Emulator terminal(25, 80);  // shows the rows the report uses
  const auto start = std::chrono::steady_clock::now();
  TerminalRun run = RunShownOn(dir.path(), terminal, setup);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_LT(took, std::chrono::seconds(5));
  std::vector<std::string> expected = {"", kReportFirstLine, kReportSecondLine,
                                       ""};
  expected.resize(25);
  EXPECT_EQ(terminal.Rows(), expected);
  EXPECT_TRUE(terminal.PenIsDefault());
}

}  // namespace
}  // namespace demoprep
