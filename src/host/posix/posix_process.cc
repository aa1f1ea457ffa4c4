#include "host/posix/posix_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "host/posix/posix_directory.h"

namespace demoprep {

std::string PosixProcess::EnterDirectory(const std::string& directory) {
  bool untrusted = false;
  const int fd = PosixDirectory::OpenTrustedDirectory(directory, &untrusted);
  if (fd < 0 && untrusted) return "Symbolic link of another user, not followed";
  if (fd < 0) return std::strerror(errno);
  const bool entered = ::fchdir(fd) == 0;
  const int number = errno;
  ::close(fd);
  return entered ? std::string() : std::string(std::strerror(number));
}

bool PosixProcess::StandardErrorIsTerminal() { return ::isatty(2) == 1; }

std::FILE* PosixProcess::Prepare() {
  // Standard input, output or error closed at start is opened on /dev/null,
  // before anything else opens a file or the terminal: otherwise the first
  // file opened would take its place, output meant for it (the runtime's own
  // messages on standard error, say) would land in that file, and a terminal
  // opened later would be taken for standard output.
  // One poll asks after all three: a closed one answers POLLNVAL.
  std::array<pollfd, 3> standard{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}};
  const bool polled = ::poll(standard.data(), standard.size(), 0) >= 0;
  for (int fd = 0; fd <= 2; ++fd) {
    const bool closed = polled ? (standard[fd].revents & POLLNVAL) != 0
                               : ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!closed) continue;
    // The lowest free descriptor is `fd` itself, as every one below it is
    // open by now. No close-on-exec: it stands for a standard descriptor.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return stdout;
}

void PosixProcess::Start() {
  // A reader of standard output or the terminal that went away makes a write
  // fail instead of killing the program. A write past the file size limit
  // fails with EFBIG, which the file writes take as a full device, instead
  // of killing the process in the middle of a write with nothing taken back.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace demoprep
