// The command line seen from outside: the built program started with
// arguments. --help and --version alone answer and touch nothing; every other
// command line makes the same run as none.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/back_date.h"
#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/dry_run_report.h"
#include "support/emulation.h"
#include "support/scratch.h"
#if !defined(_WIN32)
#include "support/terminal_run.h"
#endif

namespace demoprep {
namespace {

using case_rows::PrintTo;

// A directory where a run fails and reports: the program is missing.
Files WithoutProgram() { return Without(FreshDemonstration(), "RUN.EXE"); }

#if defined(_WIN32)
// The line end of an answer, which goes to standard output as text.
const std::string kAnswerLineEnd = "\r\n";
const std::string kManualLine = "demoprep.txt, beside demoprep.exe";
#else
const std::string kAnswerLineEnd = "\n";
const std::string kManualLine = "man demoprep";
#endif

ChildResult RunWith(const ScratchDir& dir, std::vector<std::string> arguments) {
  ChildOptions options;
  options.arguments = std::move(arguments);
  return RunChild(DemoprepBinary(), dir.path(), options);
}

// `text` with the line ends that the options print on this system.
std::string InAnswerLineEnds(const std::string& text) {
  std::string converted;
  for (const char c : text) {
    if (c == '\n') {
      converted += kAnswerLineEnd;
    } else {
      converted += c;
    }
  }
  return converted;
}

bool IsHelp(const std::string& text) {
  const std::string last = kManualLine + kAnswerLineEnd;
  return text.rfind("Usage: demoprep [-n | --dry-run] [DIR]" + kAnswerLineEnd,
                    0) == 0 &&
         text.size() >= last.size() &&
         text.compare(text.size() - last.size(), last.size(), last) == 0;
}

// --- An answer instead of a run ---------------------------------------------

struct AnswerCase {
  const char* name;
  const char* option;
  Files files;
  int exitStatus = 0;
  // Standard output, with "\n" for this system's line end; the help text
  // when empty.
  std::string output = {};
};

class AnswerTable : public ::testing::TestWithParam<AnswerCase> {};

// --help, --version and the dry run's report reach standard output with this
// system's line ends, and otherwise byte for byte; no file is touched.
TEST_P(AnswerTable, PrintsToStandardOutputAndTouchesNoFile) {
  const AnswerCase& c = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(LayBackDated(dir, c.files));
  const auto before = dir.Snapshot();
  const auto timesBefore = ModificationTimes(dir);

  const ChildResult result = RunWith(dir, {c.option});

  EXPECT_EQ(result.exitStatus, c.exitStatus);
  if (c.output.empty()) {
    EXPECT_TRUE(IsHelp(result.standardOutput)) << result.standardOutput;
  } else {
    EXPECT_EQ(result.standardOutput, InAnswerLineEnds(c.output));
  }
  EXPECT_EQ(dir.Snapshot(), before);
  EXPECT_EQ(ModificationTimes(dir), timesBefore);
}

// With standard output closed at the start, as a parent may leave it, the
// answer goes nowhere, as a run's report does: the same status, no word of a
// failed write, no file touched.
TEST_P(AnswerTable, WithStandardOutputClosedGoesNowhere) {
  const AnswerCase& c = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(LayBackDated(dir, c.files));
  const auto before = dir.Snapshot();
  ChildOptions options;
  options.arguments = {c.option};
  options.outputClosed = true;

  const ChildResult result = RunChild(DemoprepBinary(), dir.path(), options);

  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(dir.Snapshot(), before);
}

const std::string kVersionText =
    "demoprep " DEMOPREP_VERSION "\n" DEMOPREP_COPYRIGHT
    "\n"
    "License: MIT <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

INSTANTIATE_TEST_SUITE_P(
    Options, AnswerTable,
    ::testing::Values(AnswerCase{.name = "HelpInADemonstration",
                                 .option = "--help",
                                 .files = FreshDemonstration()},
                      AnswerCase{.name = "VersionInADemonstration",
                                 .option = "--version",
                                 .files = FreshDemonstration(),
                                 .output = kVersionText},
                      AnswerCase{.name = "HelpWhereARunFails",
                                 .option = "--help",
                                 .files = WithoutProgram()},
                      AnswerCase{.name = "VersionWhereARunFails",
                                 .option = "--version",
                                 .files = WithoutProgram(),
                                 .output = kVersionText},
                      AnswerCase{.name = "DryRunWouldComplete",
                                 .option = "--dry-run",
                                 .files = FreshDemonstration(),
                                 .exitStatus = 0,
                                 .output = FreshDryRunReport()},
                      AnswerCase{.name = "DryRunWouldStopShortOption",
                                 .option = "-n",
                                 .files = WithoutProgram(),
                                 .exitStatus = 1,
                                 .output = ProgramMissingDryRunReport()}),
    CaseName());

// --- An answer on a terminal ------------------------------------------------

// A POSIX pseudo-terminal, which Windows has not.
#if !defined(_WIN32)

struct OptionCase {
  const char* name;
  const char* option;
};

class AnswerOnTerminalTest : public ::testing::TestWithParam<OptionCase> {};

// No cleared screen, no tone, no changed modes: the terminal shows the
// answer alone, as it goes to a pipe (with the terminal's own CR before LF).
TEST_P(AnswerOnTerminalTest, ShowsTheAnswerAloneAndKeepsTheModes) {
  ScratchDir dir;
  ASSERT_TRUE(LayBackDated(dir, FreshDemonstration()));
  const auto before = dir.Snapshot();
  std::string expected;
  for (char c : RunWith(dir, {GetParam().option}).standardOutput) {
    if (c == '\n') expected += '\r';
    expected += c;
  }

  const TerminalRun run =
      RunOnTerminal(dir.path(), {.arguments = {GetParam().option}});

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.shown, expected);
  EXPECT_TRUE(run.modesKept);
  EXPECT_EQ(dir.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Options, AnswerOnTerminalTest,
    ::testing::Values(OptionCase{.name = "help", .option = "--help"},
                      OptionCase{.name = "version", .option = "--version"}),
    CaseName());
#endif

// --- Every other command line is a run --------------------------------------

#if !defined(_WIN32)
// A reader that is gone before the answer is written (`demoprep --help |
// true`): the answer fails like any unwritten one, with status 1, instead of
// the program dying of SIGPIPE.
TEST(AnswerToAGoneReaderTest, IsStatus1) {
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGPIPE, SIG_DFL);
      ::dup2(ends[1], 1);
      ExecBuiltProgram(DemoprepBinary(), "demoprep", {option});
      ::_exit(127);
    }
    ::close(ends[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  }
}
#endif

#if !defined(_WIN32)
// The answers with standard output on a full disk, and closed: a full disk
// is told in one line with the system's reason and status 1; a closed
// output is /dev/null, as it is for a run, and the answer goes nowhere.
TEST(AnswerToAGoneReaderTest, AFullDiskIsToldAndAClosedOutputIsNothing) {
  struct Row {
    const char* output;  // what standard output is: a path, or null: closed
    int status;
    std::string errors;
  };
  const Row rows[] = {
      {"/dev/full", 1, "demoprep: write error: No space left on device\n"},
      {nullptr, 0, ""},
  };
  for (const Row& row : rows) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(option) + " to " +
                   (row.output ? row.output : "a closed output"));
      int errors[2];
      ASSERT_EQ(::pipe(errors), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(errors[0]);
        ::dup2(errors[1], 2);
        ::close(1);
        if (row.output != nullptr && ::open(row.output, O_WRONLY) != 1) {
          ::_exit(126);
        }
        ExecBuiltProgram(DemoprepBinary(), "demoprep", {option});
        ::_exit(127);
      }
      ::close(errors[1]);
      std::string told;
      char buffer[256];
      for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;) {
        told.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(errors[0]);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == row.status)
          << "status " << status;
      EXPECT_EQ(told, row.errors);
    }
  }
}

#endif

struct RefusedCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string refusal;  // the first line on standard error, after "demoprep: "
};

class RefusedTable : public ::testing::TestWithParam<RefusedCase> {};

// A command line the program does not know, a mistyped dry run above all,
// touches nothing: status 2, two lines on standard error, nothing on
// standard output, not even the screen's clearing.
TEST_P(RefusedTable, ExitsWithStatus2AndTouchesNothing) {
  const RefusedCase& c = GetParam();
  ScratchDir dir;
  ASSERT_TRUE(LayBackDated(dir, FreshDemonstration()));
  const auto timesBefore = ModificationTimes(dir);

  const ChildResult result = RunWith(dir, c.arguments);

  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "demoprep: " + c.refusal + kAnswerLineEnd +
                "Try 'demoprep --help' for more information." + kAnswerLineEnd);
  EXPECT_EQ(dir.Snapshot(), FreshDemonstration());
  EXPECT_EQ(ModificationTimes(dir), timesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RefusedTable,
    ::testing::Values(
        RefusedCase{.name = "Misspelt",
                    .arguments = {"--dryrun"},
                    .refusal = "unrecognized option '--dryrun'"},
        RefusedCase{.name = "UnknownShort",
                    .arguments = {"-nv"},
                    .refusal = "invalid option -- 'v'"},
        RefusedCase{.name = "UnknownShortApart",
                    .arguments = {"-n", "-v"},
                    .refusal = "invalid option -- 'v'"},
        RefusedCase{.name = "Value",
                    .arguments = {"--dry-run=yes"},
                    .refusal = "option '--dry-run' doesn't allow an argument"},
        RefusedCase{.name = "NoNameBeforeAValue",
                    .arguments = {"--=x"},
                    .refusal = "option '--=x' is ambiguous; possibilities: "
                               "'--dry-run' '--help' '--version'"},
        // The argument as typed, through the system's own form of the
        // command line (UTF-16 on Windows), a control byte escaped.
        RefusedCase{.name = "NoNameBeforeAValueInUtf8",
                    .arguments = {"--=\u0434\u0435\u043c\t"},
                    .refusal = "option '--=\u0434\u0435\u043c\\t' is "
                               "ambiguous; possibilities: '--dry-run' '--help' "
                               "'--version'"},
        RefusedCase{.name = "TwoDirectories",
                    .arguments = {"a", "b"},
                    .refusal = "extra operand 'b'"},
        RefusedCase{.name = "UnknownBeforeHelp",
                    .arguments = {"--bogus", "--help"},
                    .refusal = "unrecognized option '--bogus'"}),
    CaseName());

// --- DIR
// ----------------------------------------------------------------------

// A run, or a dry run, given DIR does in it what it would do started there,
// and leaves the directory it was started in alone.
TEST(DirectoryOperandTest, PreparesTheDirectoryItNames) {
  ScratchDir started;
  ScratchDir there;
  ScratchDir twin;
  ASSERT_TRUE(LayBackDated(started, FreshDemonstration()));
  ASSERT_TRUE(LayBackDated(there, FreshDemonstration()));
  ASSERT_TRUE(LayBackDated(twin, FreshDemonstration()));

  const ChildResult dry = RunWith(started, {"--dry-run", there.path()});
  EXPECT_EQ(dry.exitStatus, 0);
  EXPECT_EQ(dry.standardOutput, RunWith(twin, {"-n"}).standardOutput);
  EXPECT_EQ(there.Snapshot(), FreshDemonstration());

  const ChildResult run = RunWith(started, {there.path()});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(RunWith(twin, {}).exitStatus, 0);
  EXPECT_EQ(there.Snapshot(), twin.Snapshot());
  EXPECT_NE(there.Snapshot(), FreshDemonstration());
  EXPECT_EQ(started.Snapshot(), FreshDemonstration());
}

// A DIR that cannot be entered is refused with its reason, before anything
// is touched: an empty one too, which is no name for the current directory,
// and one after "--" that is spelt like an option or like "--".
TEST(DirectoryOperandTest, ADirectoryThatCannotBeEnteredIsStatus2) {
  ScratchDir started;
  ASSERT_TRUE(LayBackDated(started, FreshDemonstration()));
  started.Write("A.FILE", "");
  const std::vector<std::pair<std::vector<std::string>, std::string>> lines = {
      {{started.PathOf("MISSING")}, started.PathOf("MISSING")},
      {{started.PathOf("A.FILE")}, started.PathOf("A.FILE")},
      {{""}, ""},
      {{"--", "--"}, "--"},
      {{"--", "--help"}, "--help"},
      {{"-n", "--", "--"}, "--"}};
  for (const auto& [arguments, named] : lines) {
    SCOPED_TRACE("DIR " + named);
    const ChildResult result = RunWith(started, arguments);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.standardOutput, "");
#if !defined(_WIN32)
    EXPECT_EQ(result.standardError.rfind(
                  "demoprep: cannot enter '" + named + "': ", 0),
              0u)
        << result.standardError;
#endif
  }
  EXPECT_EQ(started.Snapshot(), With(FreshDemonstration(), {{"A.FILE", ""}}));
}

}  // namespace
}  // namespace demoprep
