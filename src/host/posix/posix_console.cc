#include "host/posix/posix_console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#if defined(__linux__)
#include <linux/kd.h>
#endif

#include "host/ansi_terminal.h"
#include "host/posix/posix_terminal_hand_back.h"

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

}  // namespace

PosixConsole::~PosixConsole() {
  if (!ownsScreen_) return;
  TerminalHandBack::OfProcess().ScreenClosed(screen_);
  ::close(screen_);
}

bool PosixConsole::StandardOutputIsTerminal() {
  return ScreenDescriptor() == 1;
}

bool PosixConsole::StandardInputIsTerminal() { return ::isatty(0) == 1; }

int PosixConsole::ScreenDescriptor() {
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

ScreenSize PosixConsole::ScreenGeometry() { return SizeOf(ScreenDescriptor()); }

void PosixConsole::DrawScreen(const ScreenUpdate& update) {
  const int fd = ScreenDescriptor();
  if (fd < 0) return;
  // From the first change to the screen on, a run that is stopped or killed
  // by a signal leaves the terminal's attributes as it found them.
  TerminalHandBack& handBack = TerminalHandBack::OfProcess();
  if (handBack.screen() != fd) {
    handBack.ScreenWritten(fd);
    handBack.Install();
  }
  WriteAll(fd, RenderTerminalBytes(update));
}

void PosixConsole::WriteStandardOutput(std::string_view bytes) {
  WriteAll(1, bytes);
}

void PosixConsole::WaitForKey() {
  termios modes;
  if (::tcgetattr(0, &modes) != 0)
    return;  // not a terminal: no key to wait for
  TerminalHandBack& handBack = TerminalHandBack::OfProcess();
  handBack.Install();
  termios single = modes;
  single.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  single.c_cc[VMIN] = 1;
  single.c_cc[VTIME] = 0;

  // The handlers see the modes and the flag change together.
  const sigset_t handled = TerminalHandBack::HandledSignals();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &handled, &previous);
  handBack.EnterKeyMode(modes, single);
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
  ::tcsetattr(0, TCSANOW, &modes);
  handBack.LeaveKeyMode();
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void PosixConsole::Pause(int milliseconds) {
  if (milliseconds <= 0) return;
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void PosixConsole::StartTone(int hertz, int milliseconds) {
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

void PosixConsole::StopTone() {
  if (!toneOnConsole_) return;
  toneOnConsole_ = false;
#if defined(KDMKTONE)
  ::ioctl(screen_, KDMKTONE, 0UL);
#endif
}

}  // namespace demoprep
