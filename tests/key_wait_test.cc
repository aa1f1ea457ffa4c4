// Waiting for a key on a pseudo-terminal: the host's wait alone, ended by one
// key or by a signal, and the whole program's prompt after a failure it
// cannot trap, with standard input from the terminal or elsewhere. Whatever
// ends the wait, the terminal's modes come back as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "host/ansi_terminal.h"
#include "host/posix/posix_console.h"
#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/pty.h"
#include "support/scratch.h"
#include "support/shell_job.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

const std::string kReset(kTerminalReset);

// A child in a session of its own with the terminal as its controlling
// terminal and standard input, waiting for a key; exits 0 after it came. It
// starts with `ignored` (unless 0) ignored, as its parent left it.
pid_t StartWaitingForKey(const Pty& pty, int ignored = 0) {
  return StartOnTerminal(pty, [ignored] {
    // As a user's shell would start it, whatever this test process ignores.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    if (ignored != 0) ::signal(ignored, SIG_IGN);
    PosixConsole console;
    console.WaitForKey();
  });
}

TEST(KeyWaitTest, OneKeyEndsTheWaitAndTheModesComeBack) {
  Pty pty;
  const tcflag_t before = pty.LocalModes();
  ASSERT_NE(before & ECHO, 0u);
  pid_t child = StartWaitingForKey(pty);
  ASSERT_TRUE(pty.AwaitEchoOff());
  EXPECT_EQ(pty.LocalModes() & ICANON, 0u) << "waits for a whole line";
  ASSERT_EQ(::write(pty.controller(), "k", 1), 1);

  int status = WaitForChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pty.LocalModes(), before);
}

struct KeyCase {
  const char* name;
  const char* bytes;  // what the key sends
};

class WholeKeyTest : public testing::TestWithParam<KeyCase> {};

// An arrow or a function key sends several bytes at once; the wait takes
// them all, so that none is left at the shell's prompt after it.
TEST_P(WholeKeyTest, LeavesNothingOfTheKeyToRead) {
  Pty pty;
  pid_t child = StartWaitingForKey(pty);
  ASSERT_TRUE(pty.AwaitEchoOff());
  const std::string key = GetParam().bytes;
  ASSERT_EQ(::write(pty.controller(), key.data(), key.size()),
            static_cast<ssize_t>(key.size()));
  int status = WaitForChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  int left = -1;
  ASSERT_EQ(::ioctl(pty.terminal(), FIONREAD, &left), 0);
  EXPECT_EQ(left, 0) << "bytes of the key left unread";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WholeKeyTest,
    testing::Values(KeyCase{.name = "Arrow", .bytes = "\x1b[A"},
                    KeyCase{.name = "FunctionKey", .bytes = "\x1bOP"},
                    KeyCase{.name = "Home", .bytes = "\x1b[1~"},
                    KeyCase{.name = "Letter", .bytes = "k"}),
    CaseName());

struct SignalCase {
  const char* name;
  int signal;
  bool ignoredByParent;  // started ignoring it, as under nohup or `&`
};

class KeyWaitSignalTest : public testing::TestWithParam<SignalCase> {};

// A signal at its default ends the wait and the process, with the modes put
// back first. One the parent left ignored stays ignored: the wait goes on
// and ends on its key as usual.
TEST_P(KeyWaitSignalTest, SignalDuringTheWaitRestoresTheModesAndStillEnds) {
  const SignalCase& c = GetParam();
  Pty pty;
  const tcflag_t before = pty.LocalModes();
  pid_t child = StartWaitingForKey(pty, c.ignoredByParent ? c.signal : 0);
  ASSERT_TRUE(pty.AwaitEchoOff());
  // An ignored signal is discarded when sent; one that is caught is pending
  // by now, and taken before the wait could see the key.
  ASSERT_EQ(::kill(child, c.signal), 0);
  if (c.ignoredByParent) {
    ASSERT_EQ(::write(pty.controller(), "k", 1), 1);
  }

  int status = WaitForChild(child);
  if (c.ignoredByParent) {
    ASSERT_TRUE(WIFEXITED(status))
        << "ended by "
        << (WIFSIGNALED(status) ? sigabbrev_np(WTERMSIG(status)) : "a stop");
    EXPECT_EQ(WEXITSTATUS(status), 0);
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << "the signal was swallowed";
    EXPECT_EQ(WTERMSIG(status), c.signal);
  }
  EXPECT_EQ(pty.LocalModes(), before) << "terminal left without echo";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, KeyWaitSignalTest,
    testing::Values(
        SignalCase{.name = "INT", .signal = SIGINT, .ignoredByParent = false},
        SignalCase{.name = "TERM", .signal = SIGTERM, .ignoredByParent = false},
        SignalCase{.name = "HUP", .signal = SIGHUP, .ignoredByParent = false},
        // nohup
        SignalCase{
            .name = "HUPIgnored", .signal = SIGHUP, .ignoredByParent = true},
        // `&` in a shell without job control
        SignalCase{
            .name = "INTIgnored", .signal = SIGINT, .ignoredByParent = true}),
    CaseName());

struct TrapCase {
  const char* name;
  bool inputIsTerminal;
  bool outputClosed;
  bool prompts;
};

class TrapFailureOnTerminalTest : public testing::TestWithParam<TrapCase> {};

TEST_P(TrapFailureOnTerminalTest, ReportsUntrappedPromptsOnlyOnATerminal) {
  const TrapCase& c = GetParam();
  const std::string untrapped =
      UntrappedReport("Path/File access error", "1000:0102");
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  Pty pty;
  pty.SendOutputAsItIs();
  const tcflag_t before = pty.LocalModes();
  ASSERT_EQ(before & (ECHO | ICANON), tcflag_t{ECHO | ICANON});

  Job job(pty, dir.path(),
          {DEMOPREP_FAULTY_BINARY, "close-fails-in-trap", c.inputIsTerminal,
           c.outputClosed});
  if (c.prompts) {
    ASSERT_TRUE(job.AwaitKeyWait(std::chrono::seconds(5)))
        << "no key wait began: " << job.output();
    job.Type('x');
  }
  std::optional<int> status = job.NextStatus(std::chrono::seconds(5));
  ASSERT_TRUE(status) << (c.prompts ? "one key did not end it"
                                    : "waited for a key");
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);

  // The key was answered without an echo between the prompt and its line end.
  // With standard output closed, the report went nowhere, and the terminal
  // opened for the screen was not taken for standard output.
  const std::string ending = (c.outputClosed ? "" : untrapped) +
                             (c.prompts ? kKeyPrompt + "\r\n" : "") + kReset;
  EXPECT_TRUE(job.output().ends_with(ending)) << job.output();
  if (!c.outputClosed) {
    EXPECT_EQ(job.output().find(untrapped), job.output().rfind(untrapped))
        << "reported more than once";
  }
  if (!c.prompts) {
    EXPECT_EQ(job.output().find("Hit any key"), std::string::npos);
  }
  EXPECT_EQ(pty.LocalModes(), before) << "terminal modes not restored";
}

INSTANTIATE_TEST_SUITE_P(Input, TrapFailureOnTerminalTest,
                         testing::Values(TrapCase{.name = "FromTheTerminal",
                                                  .inputIsTerminal = true,
                                                  .outputClosed = false,
                                                  .prompts = true},
                                         TrapCase{.name = "FromDevNull",
                                                  .inputIsTerminal = false,
                                                  .outputClosed = false,
                                                  .prompts = false},
                                         TrapCase{.name = "OutputClosed",
                                                  .inputIsTerminal = true,
                                                  .outputClosed = true,
                                                  .prompts = false}),
                         CaseName());

}  // namespace
}  // namespace demoprep
