/*
 * Opens a pseudo-terminal pair, starts a child on its terminal end and collects the child's wait
 * status or output within a time limit. StartOnTerminal needs a living Pty, because the child
 * takes over its terminal descriptor. The pid it returns goes to either WaitForChild or
 * ReadUntilGone: both reap the child, so a second wait would find nothing. Mode changes go through
 * the terminal end kept open here, and both the test and the child see them.
 */
#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace demoprep {

void PrintTo(const Geometry& size, std::ostream* out) {
  *out << size.columns << "x" << size.rows;
}

Pty::Pty(std::optional<Geometry> size) {
  controller_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controller_ < 0 || ::grantpt(controller_) != 0 ||
      ::unlockpt(controller_) != 0) {
    if (controller_ >= 0) ::close(controller_);
    throw std::runtime_error("no pseudo-terminal");
  }
  // O_NOCTTY keeps this from becoming the test process's own controlling terminal, which would
  // stop a child from claiming it in StartOnTerminal.
  terminal_ = ::open(::ptsname(controller_), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal_ < 0) {
    ::close(controller_);
    throw std::runtime_error("cannot open the terminal");
  }
  if (size) {
    winsize window{};
    window.ws_row = static_cast<unsigned short>(size->rows);
    window.ws_col = static_cast<unsigned short>(size->columns);
    ::ioctl(terminal_, TIOCSWINSZ, &window);
  }
}

Pty::~Pty() {
  ::close(terminal_);
  ::close(controller_);
}

termios Pty::Modes() const {
  termios modes{};
  ::tcgetattr(terminal_, &modes);
  return modes;
}

tcflag_t Pty::LocalModes() const { return Modes().c_lflag; }

void Pty::SetLocalModes(tcflag_t local) const {
  termios modes = Modes();
  modes.c_lflag = local;
  ::tcsetattr(terminal_, TCSANOW, &modes);
}

void Pty::SendOutputAsItIs() const {
  termios modes{};
  if (::tcgetattr(terminal_, &modes) != 0) {
    throw std::runtime_error("tcgetattr");
  }
  modes.c_oflag &= static_cast<tcflag_t>(~OPOST);
  if (::tcsetattr(terminal_, TCSANOW, &modes) != 0) {
    throw std::runtime_error("tcsetattr");
  }
}

bool Pty::AwaitEchoOff() const {
  for (int tries = 0; tries < 2000; ++tries) {
    // 2000 tries with 5 ms between them make about ten seconds before giving up.
    if ((LocalModes() & ECHO) == 0) return true;
    ::usleep(5000);
  }
  return false;
}

pid_t StartOnTerminal(const Pty& pty, const std::function<void()>& child) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setsid();
    // Only a session leader without a controlling terminal may claim one, which is what setsid has
    // just made of the child.
    if (::ioctl(pty.terminal(), TIOCSCTTY, 0) != 0) ::_exit(124);
    // The copies made by dup2 lack close-on-exec, so 0 to 2 survive an exec while the Pty's own
    // descriptors close.
    for (int fd = 0; fd <= 2; ++fd) ::dup2(pty.terminal(), fd);
    child();
    ::_exit(0);
  }
  return pid;
}

int WaitForChild(pid_t child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return status;
    ::usleep(5000);
  }
  ::kill(child, SIGKILL);
  // The child may have ended just before the kill; its real status is then what comes back.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

ChildExit ReadUntilGone(const Pty& pty, pid_t child,
                        const std::function<void(std::string_view)>& shown,
                        std::chrono::milliseconds limit) {
  // The terminal end stays open here, so reads never see it hang up: the
  // child is gone once it has been reaped and a read finds nothing more.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ChildExit run;
  bool exited = false;
  for (;;) {
    // Once the child is reaped its pid may belong to another process, so the deadline no longer
    // leads to a kill.
    if (!exited && std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      ::kill(child, SIGKILL);
      while (::waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    pollfd wait{pty.controller(), POLLIN, 0};
    if (::poll(&wait, 1, 50) > 0) {
      char block[4096];
      ssize_t got = ::read(pty.controller(), block, sizeof block);
      if (got > 0) {
        shown(std::string_view(block, static_cast<std::size_t>(got)));
        continue;
      }
    }
    // Leaving only here, one quiet poll after the reaping, lets output written just before the
    // exit still be read.
    if (exited) break;
    exited = ::waitpid(child, &run.status, WNOHANG) == child;
  }
  return run;
}

}  // namespace demoprep
