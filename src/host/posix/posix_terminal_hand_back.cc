#include "host/posix/posix_terminal_hand_back.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "host/ansi_terminal.h"

namespace demoprep {

namespace {

// The signals whose default ends the process, but for SIGKILL, which cannot
// be caught, and SIGPIPE, which the program ignores. SIGXFSZ is ignored too,
// and Install leaves a signal that is ignored alone.
const std::vector<int>& DeathSignals() {
  static const std::vector<int> numbers = [] {
    std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP,
                             SIGABRT, SIGBUS,  SIGFPE,    SIGUSR1, SIGSEGV,
                             SIGUSR2, SIGALRM, SIGTERM,   SIGXCPU, SIGXFSZ,
                             SIGSYS,  SIGPROF, SIGVTALRM, SIGPOLL};
#if defined(SIGSTKFLT)
    list.push_back(SIGSTKFLT);
#endif
#if defined(SIGPWR)
    list.push_back(SIGPWR);
#endif
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) {
      list.push_back(number);
    }
    return list;
  }();
  return numbers;
}

// Whether the terminal's modes are the program's to change: not while its
// process group is in the background, when they belong to the shell (and a
// job that touched them would be stopped for it). A terminal that is not the
// controlling one has no foreground to ask about. Async-signal-safe.
bool InForeground() {
  const pid_t group = ::tcgetpgrp(0);
  return group < 0 || group == ::getpgrp();
}

// A signal that ends the process: the terminal is handed back, then the
// signal does what it would have done without us (the handler was reset on
// entry, and the raised signal arrives once the handler returns).
void HandBackAndDie(int number) {
  const int savedErrno = errno;
  TerminalHandBack::OfProcess().HandBack();
  ::raise(number);
  errno = savedErrno;
}

// SIGTSTP (Ctrl-Z): the terminal is handed back and the process stops as it
// would without us; once continued, the key wait takes up its modes again. In
// an orphaned process group the stop is discarded and the wait just goes on.
void HandBackAndStop(int number) {
  const int savedErrno = errno;
  TerminalHandBack::OfProcess().HandBack();
  struct sigaction stop {};
  struct sigaction ours {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(number, &stop, &ours);
  sigset_t only;
  sigset_t previous;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, &previous);
  ::raise(number);  // stopped here until SIGCONT
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  ::sigaction(number, &ours, nullptr);
  TerminalHandBack::OfProcess().ResumeKeyMode();
  errno = savedErrno;
}

// SIGCONT after any stop (SIGSTOP too, or a stop for reading from the
// terminal in the background): a shell puts its own modes back when its job
// stops, so the key wait sets its own again.
void OnContinue(int) {
  const int savedErrno = errno;
  TerminalHandBack::OfProcess().ResumeKeyMode();
  errno = savedErrno;
}

}  // namespace

constinit TerminalHandBack TerminalHandBack::process_;

TerminalHandBack& TerminalHandBack::OfProcess() { return process_; }

sigset_t TerminalHandBack::HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : DeathSignals()) sigaddset(&set, number);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

void TerminalHandBack::Install() {
  if (installed_) return;
  installed_ = true;
  auto install = [](int number, void (*handler)(int), int flags) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) != 0 ||
        current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO) != 0) {
      return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = flags;
    action.sa_mask = HandledSignals();
    ::sigaction(number, &action, nullptr);
  };
  for (int number : DeathSignals()) {
    install(number, HandBackAndDie, SA_RESETHAND);
  }
  install(SIGTSTP, HandBackAndStop, SA_RESTART);
  install(SIGCONT, OnContinue, SA_RESTART);
}

void TerminalHandBack::ScreenClosed(int screen) {
  if (screen_ == screen) screen_ = -1;
}

void TerminalHandBack::EnterKeyMode(const termios& found, const termios& key) {
  foundModes_ = found;
  keyModes_ = key;
  inKeyMode_ = 1;
}

// The terminal as the program found it: default attributes, and the modes
// from before the key wait.
void TerminalHandBack::HandBack() const {
  const int screen = screen_;
  if (screen >= 0) {
    [[maybe_unused]] ssize_t ignored =
        ::write(screen, kTerminalReset.data(), kTerminalReset.size());
  }
  if (inKeyMode_ && InForeground()) ::tcsetattr(0, TCSANOW, &foundModes_);
}

// Back to waiting for one key after a stop: what was typed in between went to
// whoever had the terminal, so the wait starts afresh. In the background the
// wait is left to stop when it reads, as a background job's does, and takes
// up its modes when continued in the foreground.
void TerminalHandBack::ResumeKeyMode() const {
  if (!inKeyMode_ || !InForeground()) return;
  ::tcflush(0, TCIFLUSH);
  ::tcsetattr(0, TCSANOW, &keyModes_);
}

}  // namespace demoprep
