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

#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/emulation.h"
#include "support/emulator.h"
#include "support/pty.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

struct PtyRun {
  int exitStatus = -1;  // -1: did not exit normally
  bool timedOut = false;
  std::string shown;  // every byte the terminal got, as it came
};

// How RunOnTerminal sets the program up, where it differs from the usual.
struct TerminalSetup {
  std::optional<Geometry> size;        // the emulator's size otherwise
  std::optional<rlim_t> addressSpace;  // RLIMIT_AS; unlimited otherwise
};

// Runs the program in `directory` with a new pseudo-terminal (of the
// emulator's size unless `setup` says otherwise) as its controlling terminal,
// standard input and output, and feeds everything it writes to the emulator
// until it has gone; the run keeps those bytes as they came.
PtyRun RunOnTerminal(const std::string& directory, Emulator& terminal,
                     const TerminalSetup& setup = {}) {
  const std::string& program = DemoprepBinary();
  Pty pty(setup.size.value_or(Geometry{terminal.rows(), terminal.columns()}));
  pid_t child = StartOnTerminal(pty, [&] {
    if (::chdir(directory.c_str()) != 0) ::_exit(125);
    if (setup.addressSpace) {
      rlimit limit{*setup.addressSpace, *setup.addressSpace};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    ExecBuiltProgram(program, program);
    ::_exit(127);
  });
  PtyRun run;
  const ChildExit ended = ReadUntilGone(
      pty, child,
      [&](std::string_view bytes) {
        run.shown.append(bytes);
        terminal.Feed(bytes);
      },
      std::chrono::seconds(20));
  run.timedOut = ended.timedOut;
  if (WIFEXITED(ended.status)) run.exitStatus = WEXITSTATUS(ended.status);
  return run;
}

struct ProgramCase {
  const char* name;
  Geometry size;
  bool missingDemoZor;
  std::vector<std::string> rows;  // from row 1; every other row blank
  Position cursor;
  int exitStatus;
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

class ProgramOnTerminalTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramOnTerminalTest, ScreenShowsWhatTheRunLeaves) {
  const ProgramCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, c.missingDemoZor ? Without(FreshDemonstration(), "DEMO.ZOR")
                            : FreshDemonstration());

  Emulator terminal(c.size.rows, c.size.columns);
  // Cleared by the run.
  terminal.Feed(DirtyScreen(c.size.rows, c.size.columns));
  PtyRun run = RunOnTerminal(dir.path(), terminal);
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
    testing::Values(
        ProgramCase{"NormalRun80x25", {25, 80}, false, {}, {1, 1}, 0},
        ProgramCase{"NormalRun40x25", {25, 40}, false, {}, {1, 1}, 0},
        ProgramCase{"MissingDemoZor80x25",
                    {25, 80},
                    true,
                    {"", kReportFirstLine, kReportSecondLine, ""},
                    {5, 1},
                    1},
        ProgramCase{
            "MissingDemoZor40x25",
            {25, 40},
            true,
            {"", kReportFirstLine.substr(0, 40), kReportFirstLine.substr(40),
             kReportSecondLine.substr(0, 40), kReportSecondLine.substr(40), ""},
            {7, 1},
            1}),
    [](const testing::TestParamInfo<ProgramCase>& info) {
      return std::string(info.param.name);
    });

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
  PtyRun run = RunOnTerminal(dir.path(), terminal, setup);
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
