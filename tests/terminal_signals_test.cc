// Signals and job control on a terminal: the program run as a shell's job and
// sent a signal, at the key prompt or in the middle of its run, from the
// keyboard or with kill.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "host/ansi_terminal.h"
#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/file_systems.h"
#include "support/pty.h"
#include "support/scratch.h"
#include "support/shell_job.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

const std::string kReset(kTerminalReset);

enum class Moment {
  kAtKeyPrompt,  // waiting for the key after an untrapped failure
  kMidRun,       // the screen cleared, the run hanging in a file open
};

struct SignalCase {
  const char* name;
  Moment when;
  int signal;
  char typed;  // the key that raises it on the terminal; 0: sent with kill
};

class SignalOnTerminalTest : public testing::TestWithParam<SignalCase> {};

// A signal that ends the run leaves the terminal as the run found it (its
// attributes reset, its modes restored) and the run ends of that very signal.
TEST_P(SignalOnTerminalTest, LeavesTheTerminalAsFound) {
  const SignalCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  Pty pty;
  pty.SendOutputAsItIs();
  const tcflag_t before = pty.LocalModes();

  JobSetup setup{DEMOPREP_FAULTY_BINARY, "close-fails-in-trap"};
  if (c.when == Moment::kMidRun) setup.argument = "hangs-at-open";
  Job job(pty, dir.path(), setup);
  if (c.when == Moment::kAtKeyPrompt) {
    ASSERT_TRUE(job.AwaitKeyWait(std::chrono::seconds(5))) << job.output();
  } else {
    ASSERT_TRUE(job.AwaitOutput("\x1b[2J", std::chrono::seconds(5)));
  }
  const std::size_t sent = job.output().size();
  if (c.typed != 0) {
    job.Type(c.typed);
  } else {
    ::kill(job.pid(), c.signal);
  }
  std::optional<int> status = job.NextStatus(std::chrono::seconds(5));
  ASSERT_TRUE(status) << "the signal was swallowed";

  ASSERT_TRUE(WIFSIGNALED(*status)) << "not ended by the signal";
  EXPECT_EQ(WTERMSIG(*status), c.signal);
  EXPECT_TRUE(job.output().substr(sent).ends_with(kReset))
      << "killed with the run's attributes in force";
  EXPECT_EQ(pty.LocalModes(), before) << "terminal modes not restored";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalOnTerminalTest,
    testing::Values(SignalCase{.name = "CtrlCAtKeyPrompt",
                               .when = Moment::kAtKeyPrompt,
                               .signal = SIGINT,
                               .typed = '\x03'},
                    SignalCase{.name = "CtrlBackslashAtKeyPrompt",
                               .when = Moment::kAtKeyPrompt,
                               .signal = SIGQUIT,
                               .typed = '\x1c'},
                    SignalCase{.name = "TermAtKeyPrompt",
                               .when = Moment::kAtKeyPrompt,
                               .signal = SIGTERM,
                               .typed = 0},
                    SignalCase{.name = "HupAtKeyPrompt",
                               .when = Moment::kAtKeyPrompt,
                               .signal = SIGHUP,
                               .typed = 0},
                    SignalCase{.name = "Usr1AtKeyPrompt",
                               .when = Moment::kAtKeyPrompt,
                               .signal = SIGUSR1,
                               .typed = 0},
                    SignalCase{.name = "AlrmAtKeyPrompt",
                               .when = Moment::kAtKeyPrompt,
                               .signal = SIGALRM,
                               .typed = 0},
                    SignalCase{.name = "CtrlCMidRun",
                               .when = Moment::kMidRun,
                               .signal = SIGINT,
                               .typed = '\x03'},
                    SignalCase{.name = "CtrlBackslashMidRun",
                               .when = Moment::kMidRun,
                               .signal = SIGQUIT,
                               .typed = '\x1c'},
                    SignalCase{.name = "TermMidRun",
                               .when = Moment::kMidRun,
                               .signal = SIGTERM,
                               .typed = 0},
                    SignalCase{.name = "AbrtMidRun",
                               .when = Moment::kMidRun,
                               .signal = SIGABRT,
                               .typed = 0}),
    CaseName());

struct StopCase {
  const char* name;
  char typed;  // the key that stops it; 0: SIGSTOP sent with kill
  int stops;   // how many times it is stopped and continued
  // Each time sent to the background first (`bg`), where the wait must stop
  // when it reads, as a background job does, with the shell's modes as they
  // are, before it is brought back (`fg`).
  bool background = false;
};

class StopAtKeyPromptTest : public testing::TestWithParam<StopCase> {};

// Ctrl-Z at the key prompt hands the terminal back as it was found while the
// job is stopped. A key typed then is the shell's: after `fg` (or SIGCONT
// after SIGSTOP) the wait starts afresh in its own modes without it, and ends
// only on a key typed after, not echoed, however many times it was stopped.
TEST_P(StopAtKeyPromptTest, AKeyTypedWhileStoppedIsNotTheOneWaitedFor) {
  const StopCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  Pty pty;
  pty.SendOutputAsItIs();
  const tcflag_t before = pty.LocalModes();
  Job job(pty, dir.path(), {DEMOPREP_FAULTY_BINARY, "close-fails-in-trap"});
  ASSERT_TRUE(job.AwaitKeyWait(std::chrono::seconds(5))) << job.output();

  for (int stop = 1; stop <= c.stops; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    if (c.typed != 0) {
      job.Type(c.typed);
    } else {
      ASSERT_EQ(::kill(job.pid(), SIGSTOP), 0);
    }
    std::optional<int> status = job.NextStatus(std::chrono::seconds(5));
    ASSERT_TRUE(status) << "did not stop";
    ASSERT_TRUE(WIFSTOPPED(*status));
    EXPECT_EQ(WSTOPSIG(*status), c.typed != 0 ? SIGTSTP : SIGSTOP);
    if (c.typed != 0) {
      EXPECT_EQ(pty.LocalModes(), before) << "stopped without echo";
      EXPECT_TRUE(job.output().ends_with(kReset))
          << "stopped with the run's attributes in force";
    }
    // The shell's own modes while it has the terminal, and a key typed then.
    pty.SetLocalModes(before);
    job.Type('s');
    if (c.background) {
      job.ContinueInBackground();
      status = job.NextStatus(std::chrono::seconds(5));
      ASSERT_TRUE(status) << "did not stop in the background";
      ASSERT_TRUE(WIFSTOPPED(*status));
      EXPECT_EQ(WSTOPSIG(*status), SIGTTIN)
          << "stopped by " << sigabbrev_np(WSTOPSIG(*status))
          << ", not on its read";
      EXPECT_EQ(pty.LocalModes(), before) << "the modes changed from behind";
    }
    job.Continue();
    ASSERT_TRUE(job.AwaitKeyWait(std::chrono::seconds(5)))
        << "the wait did not go on in its key mode, or the key typed while "
           "stopped ended it: "
        << job.output();
    ASSERT_FALSE(job.NextStatus(std::chrono::milliseconds(300)))
        << "the key typed while stopped ended the wait";
  }

  const std::size_t waiting = job.output().size();
  job.Type('x');
  std::optional<int> status = job.NextStatus(std::chrono::seconds(5));
  ASSERT_TRUE(status) << "one key did not end the wait";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_EQ(job.output().substr(waiting), "\r\n" + kReset)
      << "the key was echoed";
  EXPECT_EQ(pty.LocalModes(), before) << "terminal modes not restored";
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopAtKeyPromptTest,
    testing::Values(
        StopCase{.name = "CtrlZThenFg", .typed = '\x1a', .stops = 1},
        StopCase{.name = "CtrlZThenFgTwice", .typed = '\x1a', .stops = 2},
        StopCase{.name = "SigstopThenCont", .typed = 0, .stops = 1},
        StopCase{.name = "SigstopThenContTwice", .typed = 0, .stops = 2},
        StopCase{.name = "CtrlZThenBgThenFg",
                 .typed = '\x1a',
                 .stops = 1,
                 .background = true}),
    CaseName());

// The kernel's stack of `pid`, where it sleeps; empty when it cannot be read.
std::string KernelStack(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stack");
  std::ostringstream stack;
  stack << in.rdbuf();
  return stack.str();
}

// Waits up to some seconds until `pid` sleeps in the kernel's `function`;
// tells what its stack was last.
testing::AssertionResult AwaitSleepingIn(pid_t pid,
                                         const std::string& function) {
  std::string stack;
  for (int tries = 0; tries < 1000; ++tries) {
    stack = KernelStack(pid);
    if (stack.find(function) != std::string::npos) {
      return testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return testing::AssertionFailure()
         << "not in " << function << "; its stack:\n"
         << stack;
}

// Ctrl-Z while the run waits for another's lease on ZIZI.ZOR to go: stopped
// there and continued, the run goes on waiting (the open is restarted, not
// failed as interrupted) and completes once the lease is let go.
TEST(LeaseWaitOnTerminalTest, AStopInTheWaitForALeaseResumesTheWait) {
  if (KernelStack(::getpid()).empty()) {
    GTEST_SKIP() << "no kernel stacks to read in /proc";
  }
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  Pty pty;
  pty.SendOutputAsItIs();
  // The lease is this process's, which is told nothing of the break (SIGIO
  // ignored) and lets the lease go on the test's word.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  ::sigaction(SIGIO, &ignore, &saved);
  const int leased =
      ::open(dir.PathOf("ZIZI.ZOR").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(leased, 0) << Errno("open");
  if (::fcntl(leased, F_SETLEASE, F_RDLCK) != 0) {
    GTEST_SKIP() << Errno("the lease is refused");
  }

  Job job(pty, dir.path(), {DemoprepBinary(), "."});
  ASSERT_TRUE(AwaitSleepingIn(job.pid(), "__break_lease"));
  job.Type('\x1a');
  std::optional<int> status = job.NextStatus(std::chrono::seconds(5));
  ASSERT_TRUE(status) << "did not stop";
  ASSERT_TRUE(WIFSTOPPED(*status)) << job.output();
  job.Continue();
  EXPECT_TRUE(AwaitSleepingIn(job.pid(), "__break_lease"))
      << "the wait did not go on";

  ::fcntl(leased, F_SETLEASE, F_UNLCK);
  ::close(leased);
  ::sigaction(SIGIO, &saved, nullptr);
  status = job.NextStatus(std::chrono::seconds(5));
  ASSERT_TRUE(status) << "the run did not end once the lease was let go";
  ASSERT_TRUE(WIFEXITED(*status)) << job.output();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << job.output();
}

// A signal that ends the run holds off every other the program handles
// until the process has ended: a Ctrl-Z that comes while the terminal is
// being handed back neither stops the run nor takes up the wait's modes
// again. The hand-back is held in its write to the screen, whose output is
// stopped, until the Ctrl-Z has come.
TEST(SignalInHandlerTest, AStopWhileAnEndingSignalIsTakenWaitsForTheEnd) {
  if (KernelStack(::getpid()).empty()) {
    GTEST_SKIP() << "no kernel stacks to read in /proc";
  }
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  Pty pty;
  pty.SendOutputAsItIs();
  const tcflag_t before = pty.LocalModes();
  Job job(pty, dir.path(), {DEMOPREP_FAULTY_BINARY, "close-fails-in-trap"});
  ASSERT_TRUE(job.AwaitKeyWait(std::chrono::seconds(5))) << job.output();

  // The terminal's output stopped (Ctrl-S, as the wait leaves IXON on): a
  // write to it waits until output is started again (Ctrl-Q). Stopped once a
  // write that does not wait is refused.
  const int probe = ::open(::ptsname(pty.controller()),
                           O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0) << Errno("open the terminal");
  job.Type('\x13');
  bool stopped = false;
  for (int tries = 0; tries < 1000 && !stopped; ++tries) {
    stopped = ::write(probe, "", 1) < 0 && errno == EAGAIN;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(probe);
  ASSERT_TRUE(stopped) << "Ctrl-S did not stop the output";

  ASSERT_EQ(::kill(job.pid(), SIGTERM), 0);
  ASSERT_TRUE(AwaitSleepingIn(job.pid(), "n_tty_write"));
  ASSERT_EQ(::kill(job.pid(), SIGTSTP), 0);
  job.Type('\x11');
  std::optional<int> status = job.NextStatus(std::chrono::seconds(5));
  ASSERT_TRUE(status) << "did not end";
  ASSERT_FALSE(WIFSTOPPED(*status)) << "stopped before its end";
  ASSERT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(WTERMSIG(*status), SIGTERM);
  EXPECT_TRUE(job.output().ends_with(kReset))
      << "ended with the run's attributes in force";
  EXPECT_EQ(pty.LocalModes(), before) << "terminal modes not restored";
}

}  // namespace
}  // namespace demoprep
