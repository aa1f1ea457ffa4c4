// The command line seen from outside: the built program started with
// arguments. --help and --version alone answer and touch nothing; every other
// command line makes the same run as none.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/demo_texts.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using Files = std::map<std::string, std::string>;

// A directory where a run has work to do: ZIZI.BAT is to be made and the
// headers differ.
Files Demonstration() {
  return {{"DEMO.ZOR", "DEMOHEADfirst"},
          {"ZIZI.ZOR", "ZIZIHEADsecond"},
          {"RUN.EXE", "MZ"},
          {"DEMO.BAT", "run w=demo\r\necho " + kClosingMessage + "\r\n"}};
}

// One where a run fails and reports: the program is missing.
Files WithoutProgram() {
  Files files = Demonstration();
  files.erase("RUN.EXE");
  return files;
}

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

// Of every entry and of the directory itself ("."), which a file made and
// removed again would date anew.
std::map<std::string, long long> ModificationTimes(const ScratchDir& dir) {
  std::map<std::string, long long> times;
  Files entries = dir.Snapshot();
  entries["."];
  for (const auto& [name, bytes] : entries) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(dir.PathOf(name), error);
    if (!error) times[name] = time.time_since_epoch().count();
  }
  return times;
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

// Of every entry and of the directory itself ("."), which a file made and
// removed again would date anew.
std::map<std::string, std::pair<long, long>> ModificationTimes(
    const ScratchDir& dir) {
  std::map<std::string, std::pair<long, long>> times;
  Files entries = dir.Snapshot();
  entries["."];
  for (const auto& [name, bytes] : entries) {
    struct stat info;
    if (::lstat(dir.PathOf(name).c_str(), &info) == 0) {
      times[name] = {info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
    }
  }
  return times;
}
#endif

ChildResult RunWith(const ScratchDir& dir, std::vector<std::string> arguments) {
  ChildOptions options;
  options.arguments = std::move(arguments);
  return RunChild(DemoprepBinary(), dir.path(), options);
}

bool IsHelp(const std::string& text) {
  const std::string last = kManualLine + kAnswerLineEnd;
  return text.rfind("Usage: demoprep" + kAnswerLineEnd, 0) == 0 &&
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
        AnswerCase{"HelpInADemonstration", "--help", Demonstration()},
        AnswerCase{"VersionInADemonstration", "--version", Demonstration()},
        AnswerCase{"HelpWhereARunFails", "--help", WithoutProgram()},
        AnswerCase{"VersionWhereARunFails", "--version", WithoutProgram()}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) {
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
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open the terminal");
  termios before;
  ::tcgetattr(slave, &before);

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setsid();
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(124);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (::chdir(directory.c_str()) != 0) ::_exit(125);
    ::execl(program.c_str(), program.c_str(), option,
            static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // The terminal stays open here, so its modes can be read after the
  // program has gone; what it wrote is read as it comes.
  TerminalRun run;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool exited = false;
  int status = 0;
  for (;;) {
    pollfd wait{master, POLLIN, 0};
    if (::poll(&wait, 1, 50) > 0) {
      char block[4096];
      ssize_t got = ::read(master, block, sizeof block);
      if (got > 0) {
        run.shown.append(block, static_cast<std::size_t>(got));
        continue;
      }
    }
    if (exited) break;  // gone, and nothing left to read
    exited = ::waitpid(child, &status, WNOHANG) == child;
    if (!exited && std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
  }
  termios after;
  ::tcgetattr(slave, &after);
  run.modesKept = SameModes(before, after);
  ::close(slave);
  ::close(master);
  if (exited && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  return run;
}

class AnswerOnTerminalTest : public ::testing::TestWithParam<const char*> {};

// No cleared screen, no tone, no changed modes: the terminal shows the
// answer alone, as it goes to a pipe (with the terminal's own CR before LF).
TEST_P(AnswerOnTerminalTest, ShowsTheAnswerAloneAndKeepsTheModes) {
  ScratchDir dir;
  LayOut(dir, Demonstration());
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

struct IgnoredCase {
  const char* what;
  std::vector<std::string> arguments;
  friend void PrintTo(const IgnoredCase& c, std::ostream* out) {
    *out << c.what;
  }
};

class IgnoredTable : public ::testing::TestWithParam<IgnoredCase> {};

// Twin directories, one run with the arguments and one without: the same
// files, the same output, the same exit status.
TEST_P(IgnoredTable, RunsAsWithoutArguments) {
  struct Start {
    const char* what;
    Files files;
    int status;  // of the run without arguments
  };
  for (const Start& start : {Start{"work to do", Demonstration(), 0},
                             Start{"a failing run", WithoutProgram(), 1}}) {
    SCOPED_TRACE(start.what);
    ScratchDir plain;
    ScratchDir given;
    LayOut(plain, start.files);
    LayOut(given, start.files);

    const ChildResult expected = RunWith(plain, {});
    ASSERT_EQ(expected.exitStatus, start.status);
    ASSERT_EQ(start.status == 0, plain.Exists("ZIZI.BAT"));
    if (start.status != 0) {
      ASSERT_EQ(expected.standardOutput, kRedirectedReport);
    }

    const ChildResult result = RunWith(given, GetParam().arguments);
    EXPECT_EQ(result.exitStatus, expected.exitStatus);
    EXPECT_EQ(result.standardOutput, expected.standardOutput);
    EXPECT_EQ(given.Snapshot(), plain.Snapshot());
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, IgnoredTable,
    ::testing::Values(IgnoredCase{"HelpBeforeAnother", {"--help", "demo"}},
                      IgnoredCase{"HelpAfterAnother", {"demo", "--help"}},
                      IgnoredCase{"VersionAndHelp", {"--version", "--help"}},
                      IgnoredCase{"UnknownOption", {"--bogus"}},
                      IgnoredCase{"ShortSpelling", {"-h"}},
                      IgnoredCase{"EmptyArgument", {""}}),
    [](const ::testing::TestParamInfo<IgnoredCase>& info) {
      return std::string(info.param.what);
    });

}  // namespace
}  // namespace demoprep
