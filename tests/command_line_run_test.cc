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

#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/emulation.h"
#include "support/scratch.h"
#if !defined(_WIN32)
#include "support/pty.h"
#endif

namespace demoprep {
namespace {

// A directory where a run fails and reports: the program is missing.
Files WithoutProgram() { return Without(FreshDemonstration(), "RUN.EXE"); }

#if defined(_WIN32)
// The line end of an answer, which goes to standard output as text.
const std::string kAnswerLineEnd = "\r\n";
const std::string kManualLine = "demoprep.txt, beside demoprep.exe";

// Every file is dated long ago, so that a write of any kind would show.
void LayOut(const ScratchDir& dir, const Files& files) {
  const auto longAgo =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24000);
  for (const auto& [name, bytes] : files) {
    dir.Write(name, bytes);
    std::filesystem::last_write_time(dir.PathOf(name), longAgo);
  }
}
#else
const std::string kAnswerLineEnd = "\n";
const std::string kManualLine = "man demoprep";

// Every file is dated long ago, so that a write of any kind would show.
void LayOut(const ScratchDir& dir, const Files& files) {
  const timespec longAgo[2] = {{1000000000, 123456789},
                               {1000000000, 123456789}};
  for (const auto& [name, bytes] : files) {
    dir.Write(name, bytes);
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.PathOf(name).c_str(), longAgo, 0), 0);
  }
}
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
  const char* what;
  const char* option;
  Files files;
  friend void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.what;
  }
};

class AnswerTable : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTable, PrintsToStandardOutputAndTouchesNoFile) {
  const AnswerCase& c = GetParam();
  ScratchDir dir;
  LayOut(dir, c.files);
  const auto before = dir.Snapshot();
  const auto timesBefore = ModificationTimes(dir);

  const ChildResult result = RunWith(dir, {c.option});

  EXPECT_EQ(result.exitStatus, 0);
  if (std::string(c.option) == "--version") {
    EXPECT_EQ(result.standardOutput,
              "demoprep " DEMOPREP_VERSION + kAnswerLineEnd);
  } else {
    EXPECT_TRUE(IsHelp(result.standardOutput)) << result.standardOutput;
  }
  EXPECT_EQ(dir.Snapshot(), before);
  EXPECT_EQ(ModificationTimes(dir), timesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Options, AnswerTable,
    ::testing::Values(
        AnswerCase{"HelpInADemonstration", "--help", FreshDemonstration()},
        AnswerCase{"VersionInADemonstration", "--version",
                   FreshDemonstration()},
        AnswerCase{"HelpWhereARunFails", "--help", WithoutProgram()},
        AnswerCase{"VersionWhereARunFails", "--version", WithoutProgram()}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) {
      return std::string(info.param.what);
    });

// --- A dry run ---------------------------------------------------------------

struct DryRunCase {
  const char* what;
  const char* option;
  Files files;
  std::string report;
  int exitStatus;
  friend void PrintTo(const DryRunCase& c, std::ostream* out) {
    *out << c.what;
  }
};

class DryRunOptionTable : public ::testing::TestWithParam<DryRunCase> {};

// The report reaches standard output as the other options' answers do, with
// this system's line ends, and otherwise byte for byte.
TEST_P(DryRunOptionTable, PrintsTheReportAndTouchesNoFile) {
  const DryRunCase& c = GetParam();
  ScratchDir dir;
  LayOut(dir, c.files);
  const auto timesBefore = ModificationTimes(dir);

  const ChildResult result = RunWith(dir, {c.option});

  EXPECT_EQ(result.exitStatus, c.exitStatus);
  EXPECT_EQ(result.standardOutput, InAnswerLineEnds(c.report));
  EXPECT_EQ(dir.Snapshot(), c.files);
  EXPECT_EQ(ModificationTimes(dir), timesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Options, DryRunOptionTable,
    ::testing::Values(DryRunCase{"WouldComplete", "--dry-run",
                                 FreshDemonstration(), FreshDryRunReport(), 0},
                      DryRunCase{"WouldStopShortOption", "-n", WithoutProgram(),
                                 ProgramMissingDryRunReport(), 1}),
    [](const ::testing::TestParamInfo<DryRunCase>& info) {
      return std::string(info.param.what);
    });

// --- An answer on a terminal ------------------------------------------------

// A POSIX pseudo-terminal, which Windows has not.
#if !defined(_WIN32)

struct TerminalRun {
  int exitStatus = -1;  // -1: did not exit normally, or not in time
  std::string shown;    // every byte the program sent to the terminal
  bool modesKept = false;
};

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// Runs the program with `option` in `directory`, a new pseudo-terminal its
// controlling terminal and its standard input, output and error.
TerminalRun RunOnTerminal(const std::string& directory, const char* option) {
  const std::string& program = DemoprepBinary();
  Pty pty;
  const termios before = pty.Modes();
  pid_t child = StartOnTerminal(pty, [&] {
    if (::chdir(directory.c_str()) != 0) ::_exit(125);
    ExecBuiltProgram(program, program, {option});
    ::_exit(127);
  });
  TerminalRun run;
  const auto ended = ReadUntilGone(
      pty, child, [&](std::string_view bytes) { run.shown += bytes; },
      std::chrono::seconds(20));
  run.modesKept = SameModes(before, pty.Modes());
  if (!ended.timedOut && WIFEXITED(ended.status)) {
    run.exitStatus = WEXITSTATUS(ended.status);
  }
  return run;
}

class AnswerOnTerminalTest : public ::testing::TestWithParam<const char*> {};

// No cleared screen, no tone, no changed modes: the terminal shows the
// answer alone, as it goes to a pipe (with the terminal's own CR before LF).
TEST_P(AnswerOnTerminalTest, ShowsTheAnswerAloneAndKeepsTheModes) {
  ScratchDir dir;
  LayOut(dir, FreshDemonstration());
  const auto before = dir.Snapshot();
  std::string expected;
  for (char c : RunWith(dir, {GetParam()}).standardOutput) {
    if (c == '\n') expected += '\r';
    expected += c;
  }

  const TerminalRun run = RunOnTerminal(dir.path(), GetParam());

  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.shown, expected);
  EXPECT_TRUE(run.modesKept);
  EXPECT_EQ(dir.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Options, AnswerOnTerminalTest,
                         ::testing::Values("--help", "--version"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param + 2);
                         });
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

struct RefusedCase {
  const char* what;
  std::vector<std::string> arguments;
  std::string refusal;  // the first line on standard error, after "demoprep: "
  friend void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.what;
  }
};

class RefusedTable : public ::testing::TestWithParam<RefusedCase> {};

// A command line the program does not know, a mistyped dry run above all,
// touches nothing: status 2, two lines on standard error, nothing on
// standard output, not even the screen's clearing.
TEST_P(RefusedTable, ExitsWithStatus2AndTouchesNothing) {
  const RefusedCase& c = GetParam();
  ScratchDir dir;
  LayOut(dir, FreshDemonstration());
  const auto timesBefore = ModificationTimes(dir);

  const ChildResult result = RunWith(dir, c.arguments);

  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardOutput, "");
#if !defined(_WIN32)
  EXPECT_EQ(result.standardError,
            "demoprep: " + c.refusal +
                "\nTry 'demoprep --help' for more information.\n");
#endif
  EXPECT_EQ(dir.Snapshot(), FreshDemonstration());
  EXPECT_EQ(ModificationTimes(dir), timesBefore);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, RefusedTable,
    ::testing::Values(
        RefusedCase{"Misspelt", {"--dryrun"}, "unrecognized option '--dryrun'"},
        RefusedCase{"UnknownShort", {"-nv"}, "invalid option -- 'v'"},
        RefusedCase{"UnknownShortApart", {"-n", "-v"}, "invalid option -- 'v'"},
        RefusedCase{"Value",
                    {"--dry-run=yes"},
                    "option '--dry-run' doesn't allow an argument"},
        RefusedCase{"TwoDirectories", {"a", "b"}, "extra operand 'b'"},
        RefusedCase{"UnknownBeforeHelp",
                    {"--bogus", "--help"},
                    "unrecognized option '--bogus'"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) {
      return std::string(info.param.what);
    });

// --- DIR
// ----------------------------------------------------------------------

// A run, or a dry run, given DIR does in it what it would do started there,
// and leaves the directory it was started in alone.
TEST(DirectoryOperandTest, PreparesTheDirectoryItNames) {
  ScratchDir started;
  ScratchDir there;
  ScratchDir twin;
  LayOut(started, FreshDemonstration());
  LayOut(there, FreshDemonstration());
  LayOut(twin, FreshDemonstration());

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
// is touched.
TEST(DirectoryOperandTest, ADirectoryThatCannotBeEnteredIsStatus2) {
  ScratchDir started;
  LayOut(started, FreshDemonstration());
  started.Write("A.FILE", "");
  for (const std::string& named :
       {started.PathOf("MISSING"), started.PathOf("A.FILE")}) {
    SCOPED_TRACE(named);
    const ChildResult result = RunWith(started, {named});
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
