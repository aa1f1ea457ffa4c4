// The console half of PosixHost.
//
// The screen is standard output when that is a terminal, otherwise the
// controlling terminal (/dev/tty), otherwise nothing: a redirected run still
// clears the user's screen but puts none of those bytes into its output. The
// tone is the Linux console's kernel-timed tone where the screen is a virtual
// console, and the terminal's bell anywhere else.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#if defined(__linux__)
#include <linux/kd.h>
#endif

#include "services/posix_host.h"

namespace demoprep {

namespace {

// Writes all of `bytes` to `fd`, going on after interruptions and partial
// writes and giving up at the first refusal. A reader that went away must not
// kill the program: from the first write on, SIGPIPE is ignored and the write
// just fails.
void WriteAll(int fd, std::string_view bytes) {
  [[maybe_unused]] static const bool pipeIgnored = [] {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
  }();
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

// The terminal's modes while WaitForKey waits, for the signal handlers that
// put them back when the wait is broken off.
termios savedModes;
volatile sig_atomic_t modesChanged = 0;

// SIGINT, SIGTERM and SIGHUP during the wait: the terminal gets its modes back
// and the signal then does what it would have done without us (the handler is
// reset on entry, and the raised signal arrives once the handler returns).
void RestoreModesAndRaise(int number) {
  const int savedErrno = errno;
  if (modesChanged) ::tcsetattr(0, TCSANOW, &savedModes);
  ::raise(number);
  errno = savedErrno;
}

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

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

void PosixHost::WriteScreen(std::string_view bytes) {
  const int fd = ScreenDescriptor();
  if (fd >= 0) WriteAll(fd, bytes);
}

void PosixHost::WriteStandardOutput(std::string_view bytes) {
  WriteAll(1, bytes);
}

void PosixHost::WaitForKey() {
  termios modes;
  if (::tcgetattr(0, &modes) != 0)
    return;  // not a terminal: no key to wait for
  savedModes = modes;

  struct sigaction onBreak {};
  onBreak.sa_handler = RestoreModesAndRaise;
  onBreak.sa_flags = SA_RESETHAND;
  sigemptyset(&onBreak.sa_mask);
  for (int number : kBreakSignals) sigaddset(&onBreak.sa_mask, number);
  struct sigaction previous[std::size(kBreakSignals)];
  bool replaced[std::size(kBreakSignals)] = {};
  for (std::size_t i = 0; i < std::size(kBreakSignals); ++i) {
    // A signal the program was started ignoring stays ignored.
    if (::sigaction(kBreakSignals[i], nullptr, &previous[i]) == 0 &&
        previous[i].sa_handler != SIG_IGN) {
      replaced[i] = ::sigaction(kBreakSignals[i], &onBreak, nullptr) == 0;
    }
  }

  ::tcflush(0, TCIFLUSH);
  termios single = modes;
  single.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  single.c_cc[VMIN] = 1;
  single.c_cc[VTIME] = 0;
  modesChanged = 1;
  if (::tcsetattr(0, TCSANOW, &single) == 0) {
    char key;
    while (::read(0, &key, 1) < 0 && errno == EINTR) {
    }
  }
  ::tcsetattr(0, TCSANOW, &savedModes);
  modesChanged = 0;

  for (std::size_t i = 0; i < std::size(kBreakSignals); ++i) {
    if (replaced[i]) ::sigaction(kBreakSignals[i], &previous[i], nullptr);
  }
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
