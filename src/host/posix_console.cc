// The console half of PosixHost.
//
// The screen is standard output when that is a terminal, otherwise the
// controlling terminal (/dev/tty), otherwise nothing: a redirected run still
// clears the user's screen but puts none of those bytes into its output. The
// tone is the Linux console's kernel-timed tone where the screen is a virtual
// console, and the terminal's bell anywhere else.
//
// The terminal is left as it was found. From the first write to the screen
// on, every signal that stops the process or ends it (but SIGKILL, which
// cannot be caught) first resets the screen's attributes and, during the key
// wait, puts the terminal's modes back; the signal then takes its default
// course. A key wait that was stopped sets its modes again when continued.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#if defined(__linux__)
#include <linux/kd.h>
#endif

#include "host/ansi_terminal.h"
#include "host/posix_host.h"

namespace demoprep {

namespace {

// Writes all of `bytes` to `fd`, going on after interruptions and partial
// writes and giving up at the first refusal (a reader that went away, say:
// the process ignores SIGPIPE from its start).
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

ScreenSize SizeOf(int fd) {
  winsize size{};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_row, size.ws_col};
}

// What the signal handlers need to hand the terminal back. They only read
// it; the screen changes in one store, the modes and the flag only with the
// handled signals blocked.
volatile sig_atomic_t screenWritten = -1;  // the screen, once written to
volatile sig_atomic_t inKeyMode = 0;       // WaitForKey changed the modes
termios foundModes;                        // the modes WaitForKey found
termios keyModes;                          // the modes it waits in

// The signals whose default ends the process, but for SIGKILL, which cannot
// be caught, and SIGPIPE, which the program ignores.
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

sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : DeathSignals()) sigaddset(&set, number);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  return set;
}

// Whether the terminal's modes are the program's to change: not while its
// process group is in the background, when they belong to the shell (and a
// job that touched them would be stopped for it). A terminal that is not the
// controlling one has no foreground to ask about. Async-signal-safe.
bool InForeground() {
  const pid_t group = ::tcgetpgrp(0);
  return group < 0 || group == ::getpgrp();
}

// The terminal as the program found it: default attributes, and the modes
// from before the key wait. Async-signal-safe.
void HandBackTerminal() {
  const int screen = screenWritten;
  if (screen >= 0) {
    [[maybe_unused]] ssize_t ignored =
        ::write(screen, kTerminalReset.data(), kTerminalReset.size());
  }
  if (inKeyMode && InForeground()) ::tcsetattr(0, TCSANOW, &foundModes);
}

// Back to waiting for one key after a stop: what was typed in between went to
// whoever had the terminal, so the wait starts afresh. In the background the
// wait is left to stop when it reads, as a background job's does, and takes
// up its modes when continued in the foreground. Async-signal-safe.
void ResumeKeyMode() {
  if (!inKeyMode || !InForeground()) return;
  ::tcflush(0, TCIFLUSH);
  ::tcsetattr(0, TCSANOW, &keyModes);
}

// A signal that ends the process: the terminal is handed back, then the
// signal does what it would have done without us (the handler was reset on
// entry, and the raised signal arrives once the handler returns).
void HandBackAndDie(int number) {
  const int savedErrno = errno;
  HandBackTerminal();
  ::raise(number);
  errno = savedErrno;
}

// SIGTSTP (Ctrl-Z): the terminal is handed back and the process stops as it
// would without us; once continued, the key wait takes up its modes again. In
// an orphaned process group the stop is discarded and the wait just goes on.
void HandBackAndStop(int number) {
  const int savedErrno = errno;
  HandBackTerminal();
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
  ResumeKeyMode();
  errno = savedErrno;
}

// SIGCONT after any stop (SIGSTOP too, or a stop for reading from the
// terminal in the background): a shell puts its own modes back when its job
// stops, so the key wait sets its own again.
void OnContinue(int) {
  const int savedErrno = errno;
  ResumeKeyMode();
  errno = savedErrno;
}

// Installs the handlers that hand the terminal back, once per process. A
// signal the program was started ignoring, or that someone else handles,
// is left as it was.
void GuardTerminal() {
  static bool guarded = false;
  if (guarded) return;
  guarded = true;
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

}  // namespace

void PosixHost::ReleaseScreen() {
  if (!ownsScreen_) return;
  if (screenWritten == screen_) screenWritten = -1;
  ::close(screen_);
  ownsScreen_ = false;
}

bool PosixHost::StandardOutputIsTerminal() { return ScreenDescriptor() == 1; }

bool PosixHost::StandardInputIsTerminal() { return ::isatty(0) == 1; }

int PosixHost::ScreenDescriptor() {
  if (!screenChosen_) {
    screenChosen_ = true;
    if (::isatty(1) == 1) {
      screen_ = 1;
    } else {
      // In a session without a controlling terminal this open fails, and the
      // screen is nowhere.
      screen_ = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
      ownsScreen_ = screen_ >= 0;
    }
  }
  return screen_;
}

ScreenSize PosixHost::ScreenGeometry() { return SizeOf(ScreenDescriptor()); }

void PosixHost::DrawScreen(const ScreenUpdate& update) {
  const int fd = ScreenDescriptor();
  if (fd < 0) return;
  // From the first change to the screen on, a run that is stopped or killed
  // by a signal leaves the terminal's attributes as it found them.
  if (screenWritten != fd) {
    screenWritten = fd;
    GuardTerminal();
  }
  WriteAll(fd, RenderTerminalBytes(update));
}

void PosixHost::WriteStandardOutput(std::string_view bytes) {
  WriteAll(1, bytes);
}

void PosixHost::WaitForKey() {
  termios modes;
  if (::tcgetattr(0, &modes) != 0)
    return;  // not a terminal: no key to wait for
  GuardTerminal();
  termios single = modes;
  single.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  single.c_cc[VMIN] = 1;
  single.c_cc[VTIME] = 0;

  // The handlers see the modes and the flag change together.
  const sigset_t handled = HandledSignals();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &handled, &previous);
  foundModes = modes;
  keyModes = single;
  inKeyMode = 1;
  ::tcflush(0, TCIFLUSH);
  const bool waiting = ::tcsetattr(0, TCSANOW, &single) == 0;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);

  if (waiting) {
    // A key is all its terminal sends for it at once: an arrow or a function
    // key is an escape sequence of several bytes, none of which may be left
    // for the shell to read after the program.
    char key[64];
    while (::read(0, key, sizeof key) < 0 && errno == EINTR) {
    }
    ::tcflush(0, TCIFLUSH);
  }

  ::sigprocmask(SIG_BLOCK, &handled, &previous);
  ::tcsetattr(0, TCSANOW, &foundModes);
  inKeyMode = 0;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void PosixHost::Pause(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void PosixHost::StartTone(int hertz, int milliseconds) {
  const int fd = ScreenDescriptor();
  if (fd < 0 || hertz <= 0 || milliseconds <= 0) return;
#if defined(KDMKTONE)
  // The console's timer counts at 1,193,180 Hz; the tone's period and its
  // length in milliseconds share one argument, 16 bits each.
  const unsigned long period = std::clamp(1193180L / hertz, 1L, 0xFFFFL);
  const unsigned long length =
      static_cast<unsigned long>(std::min(milliseconds, 0xFFFF));
  if (::ioctl(fd, KDMKTONE, (length << 16) | period) == 0) {
    toneOnConsole_ = true;
    return;
  }
#endif
  WriteAll(fd, "\a");
}

void PosixHost::StopTone() {
  if (!toneOnConsole_) return;
  toneOnConsole_ = false;
#if defined(KDMKTONE)
  ::ioctl(screen_, KDMKTONE, 0UL);
#endif
}

}  // namespace demoprep
