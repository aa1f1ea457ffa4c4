#include "support/lease.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace demoprep {

namespace {

int leased = -1;
int told = -1;

void OnBreak(int) {
  ::fcntl(leased, F_SETLEASE, F_UNLCK);
  (void)!::write(told, "b", 1);
  ::_exit(0);
}

// In the child, until the break or for at most 6 s: a program that does not
// wait for the break still finishes then, within a test's bound.
[[noreturn]] void Hold(const char* path, int type, int report) {
  told = report;
  leased = ::open(path, O_RDONLY | O_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = OnBreak;
  ::sigaction(SIGIO, &action, nullptr);
  if (leased < 0 || ::fcntl(leased, F_SETLEASE, type) != 0) {
    const char* reason = std::strerror(errno);
    (void)!::write(report, "e", 1);
    (void)!::write(report, reason, std::strlen(reason));
    ::_exit(1);
  }
  (void)!::write(report, "h", 1);
  ::alarm(6);
  for (;;) ::pause();
}

}  // namespace

LeaseHolder::LeaseHolder(const std::string& path, int type) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    refusal_ = Errno("pipe");
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) Hold(path.c_str(), type, report[1]);
  if (pid_ < 0) {
    refusal_ = Errno("fork");
    ::close(report[0]);
    ::close(report[1]);
    return;
  }
  ::close(report[1]);
  report_ = report[0];
  // 'h' once the lease is held, 'e' and the reason when it is refused.
  const std::string first = Receive(std::chrono::seconds(5));
  if (first.empty()) {
    refusal_ = "the lease holder did not answer";
  } else if (first[0] == 'e') {
    refusal_ = "the lease is refused: " + first.substr(1);
  }
}

LeaseHolder::~LeaseHolder() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (report_ >= 0) ::close(report_);
}

bool LeaseHolder::GaveUp() { return Receive(std::chrono::seconds(1)) == "b"; }

std::string LeaseHolder::Receive(std::chrono::milliseconds wait) {
  pollfd ready{report_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return "";
  char block[256];
  const ssize_t got = ::read(report_, block, sizeof block);
  return got > 0 ? std::string(block, static_cast<std::size_t>(got)) : "";
}

}  // namespace demoprep
