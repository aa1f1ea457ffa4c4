// Waiting for a key on a pseudo-terminal: the host's wait alone, ended by one
// key or by a signal, and the whole program's prompt after a failure it
// cannot trap, with standard input from the terminal or elsewhere. Whatever
// ends the wait, the terminal's modes come back as they were. And the
// console's own screen, opened on /dev/tty, given back when the console goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "host/ansi_terminal.h"
#include "host/posix/posix_console.h"
#include "host/screen_update.h"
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

// A child in a session of its own with the terminal as its standard input,
// and as its controlling terminal unless told otherwise, waiting for a key;
// exits 0 after it came. It starts with `ignored` (unless 0) ignored, as its
// parent left it.
pid_t StartWaitingForKey(const Pty& pty, int ignored = 0,
                         bool controlling = true) {
  return StartOnTerminal(pty, [ignored, controlling] {
    if (!controlling) {
      // Given up by the session's leader, the terminal hangs up its
      // foreground, this very process.
      ::signal(SIGHUP, SIG_IGN);
      if (::ioctl(0, TIOCNOTTY) != 0) ::_exit(124);
    }
    // As a user's shell would start it, whatever this test process ignores.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    if (ignored != 0) ::signal(ignored, SIG_IGN);
    PosixConsole console;
    console.WaitForKey();
  });
}

// Whether `child` is still there after `wait`, neither gone nor stopped.
bool StillWaiting(pid_t child, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t changed{};
    if (::waitid(P_PID, static_cast<id_t>(child), &changed,
                 WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
        changed.si_pid != 0) {
      return false;
    }
    ::usleep(5000);
  }
  return true;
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

const std::string kHundredBytes(100, 'v');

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
                    KeyCase{.name = "Letter", .bytes = "k"},
                    // Pasted: more than the wait reads at once.
                    KeyCase{.name = "HundredBytesPasted",
                            .bytes = kHundredBytes.c_str()}),
    CaseName());

int typist = -1;  // the controller end, in the child that types on it

void TypeAKey(int) { (void)!::write(typist, "p", 1); }

// The prompt shows a moment before the wait begins; a key typed in that
// moment was typed before the prompt could be read, and is not the one
// waited for.
TEST(KeyWaitTest, AKeyTypedInThePauseBeforeTheWaitIsNotTheOneWaitedFor) {
  Pty pty;
  const tcflag_t before = pty.LocalModes();
  pid_t child = StartOnTerminal(pty, [&pty] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    // The key comes 20 ms into the pause, and surely before its end.
    typist = pty.controller();
    struct sigaction type {};
    type.sa_handler = TypeAKey;
    ::sigaction(SIGALRM, &type, nullptr);
    const itimerval soon{{0, 0}, {0, 20000}};
    ::setitimer(ITIMER_REAL, &soon, nullptr);
    PosixConsole console;
    console.Pause(200);
    console.WaitForKey();
  });
  ASSERT_TRUE(pty.AwaitEchoOff());
  EXPECT_TRUE(StillWaiting(child, std::chrono::milliseconds(300)))
      << "the key typed before the wait ended it";
  ASSERT_EQ(::write(pty.controller(), "k", 1), 1);
  int status = WaitForChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pty.LocalModes(), before);
}

// A process that leads its own session is in a process group that no
// parent in the session could resume: the system discards a stop there.
// Ctrl-Z at the wait then gives the terminal back for no time at all, and
// the wait goes on in its own modes, to end on its key.
TEST(KeyWaitTest, AStopInAnOrphanedProcessGroupLeavesTheWaitGoingOn) {
  Pty pty;
  const tcflag_t before = pty.LocalModes();
  pid_t child = StartWaitingForKey(pty);
  ASSERT_TRUE(pty.AwaitEchoOff());
  // A mark on the modes that only the wait's own, set again after the
  // terminal was given back, takes away.
  termios marked = pty.Modes();
  const cc_t kill = marked.c_cc[VKILL];
  marked.c_cc[VKILL] = static_cast<cc_t>(kill + 1);
  ASSERT_EQ(::tcsetattr(pty.terminal(), TCSANOW, &marked), 0);
  ASSERT_EQ(::kill(child, SIGTSTP), 0);

  bool resumed = false;
  for (int tries = 0; tries < 1000 && !resumed; ++tries) {
    ASSERT_TRUE(StillWaiting(child, std::chrono::milliseconds(5)))
        << "stopped or ended by the stop";
    const termios now = pty.Modes();
    resumed = now.c_cc[VKILL] == kill && (now.c_lflag & ECHO) == 0;
  }
  ASSERT_TRUE(resumed) << "the wait did not take up its modes again";
  ASSERT_EQ(::write(pty.controller(), "k", 1), 1);
  int status = WaitForChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pty.LocalModes(), before);
}

// The descriptors open on /dev/tty, in this process.
int OpenOnDevTty() {
  int open = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    open += std::filesystem::read_symlink(entry.path(), error) == "/dev/tty";
  }
  return open;
}

// With standard output redirected, the screen is the controlling terminal,
// opened by the console. When the console goes, so does that descriptor,
// and a signal that ends the process then writes nothing to whatever took
// its number.
TEST(KeyWaitTest, TheScreenOpenedOnDevTtyGoesWithTheConsole) {
  ScratchDir dir;
  const std::string taker = dir.PathOf("TAKER");
  Pty pty;
  pid_t child = StartOnTerminal(pty, [&taker] {
    ::signal(SIGTERM, SIG_DFL);
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere < 0 || ::dup2(nowhere, 1) != 1) ::_exit(120);
    ::close(nowhere);
    {
      PosixConsole console;
      ScreenUpdate reset;
      reset.ResetAttributes();
      console.DrawScreen(reset);
      if (OpenOnDevTty() != 1) ::_exit(121);
    }
    if (OpenOnDevTty() != 0) ::_exit(122);
    if (::open(taker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) < 0) {
      ::_exit(123);
    }
    ::raise(SIGTERM);
  });
  int status = WaitForChild(child);
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 121)
      << "the screen is not on /dev/tty";
  ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 122)
      << "/dev/tty left open";
  ASSERT_TRUE(WIFSIGNALED(status)) << "exited " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(dir.Read("TAKER"), "") << "the terminal's reset written to a file";
}

struct SignalCase {
  const char* name;
  int signal;
  bool ignoredByParent;  // started ignoring it, as under nohup or `&`
  // The terminal is the child's controlling one; otherwise only its
  // standard input, which has no foreground to ask about.
  bool controlling = true;
};

class KeyWaitSignalTest : public testing::TestWithParam<SignalCase> {};

// A signal at its default ends the wait and the process, with the modes put
// back first. One the parent left ignored stays ignored: the wait goes on
// and ends on its key as usual.
TEST_P(KeyWaitSignalTest, SignalDuringTheWaitRestoresTheModesAndStillEnds) {
  const SignalCase& c = GetParam();
  Pty pty;
  const tcflag_t before = pty.LocalModes();
  pid_t child =
      StartWaitingForKey(pty, c.ignoredByParent ? c.signal : 0, c.controlling);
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
            .name = "INTIgnored", .signal = SIGINT, .ignoredByParent = true},
        // The real-time signals end a process too, the last of them as well.
        SignalCase{
            .name = "RTMIN", .signal = SIGRTMIN, .ignoredByParent = false},
        SignalCase{
            .name = "RTMAX", .signal = SIGRTMAX, .ignoredByParent = false},
        SignalCase{.name = "TERMOnATerminalNotControlling",
                   .signal = SIGTERM,
                   .ignoredByParent = false,
                   .controlling = false}),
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
