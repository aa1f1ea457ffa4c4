#include "support/lease.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace demoprep {

namespace {

int leased = -1;
int told = -1;
pid_t victim = -1;
char victimStat[64];    // its /proc/PID/stat, named before the break comes
char putInPlace[4096];  // renamed over the leased name at the break, if set
char leasedPath[4096];
timespec giveUpAfter{0, 0};

// Whether the victim has ended: gone, or a zombie its parent has not reaped
// yet, its files closed either way.
bool Ended() {
  const int fd = ::open(victimStat, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char stat[256] = {};
  const ssize_t got = ::read(fd, stat, sizeof stat - 1);
  ::close(fd);
  // "pid (name) state ...": the state follows the last parenthesis.
  const char* close = got > 0 ? std::strrchr(stat, ')') : nullptr;
  return close == nullptr || close[1] == '\0' || close[2] == 'Z' ||
         close[2] == 'X';
}

void OnBreak(int) {
  if (victim > 0 && ::kill(victim, SIGKILL) == 0) {
    for (int waited = 0; waited < 2000 && !Ended(); ++waited) {
      const timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  if (giveUpAfter.tv_sec != 0 || giveUpAfter.tv_nsec != 0) {
    timespec left = giveUpAfter;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  if (putInPlace[0] != '\0') (void)::rename(putInPlace, leasedPath);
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

LeaseHolder::LeaseHolder(const std::string& path, int type, pid_t endOnBreak) {
  Start(path, type, endOnBreak, {});
}

LeaseHolder::LeaseHolder(const std::string& path, int type,
                         const AtBreak& atBreak) {
  Start(path, type, -1, atBreak);
}

void LeaseHolder::Start(const std::string& path, int type, pid_t endOnBreak,
                        const AtBreak& atBreak) {
  delay_ = atBreak.giveUpAfter;
  std::snprintf(putInPlace, sizeof putInPlace, "%s",
                atBreak.putInPlace.c_str());
  std::snprintf(leasedPath, sizeof leasedPath, "%s", path.c_str());
  const auto ms = atBreak.giveUpAfter.count();
  giveUpAfter = {static_cast<time_t>(ms / 1000),
                 static_cast<long>(ms % 1000) * 1000000L};
  victim = endOnBreak;
  std::snprintf(victimStat, sizeof victimStat, "/proc/%d/stat",
                static_cast<int>(endOnBreak));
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

bool LeaseHolder::GaveUp() {
  return Receive(std::chrono::seconds(1) + delay_) == "b";
}

std::string LeaseHolder::Receive(std::chrono::milliseconds wait) {
  pollfd ready{report_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return "";
  char block[256];
  const ssize_t got = ::read(report_, block, sizeof block);
  return got > 0 ? std::string(block, static_cast<std::size_t>(got)) : "";
}

}  // namespace demoprep
