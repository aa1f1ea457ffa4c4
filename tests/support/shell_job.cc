/*
 * Ties the test process to a forked shell with two pipes: one brings the job's pid and then its
 * wait statuses, the other takes one-byte commands back. The three waiting calls loop over Pump,
 * which adds terminal bytes to one growing buffer and queues statuses, so what one call reads
 * stays there for the next. The shell reads a command only after reporting a stop; a byte sent
 * earlier would lie in the pipe and be spent on the next stop.
 */
#include "support/shell_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/demo_texts.h"
#include "support/emulation.h"

namespace demoprep {

Job::Job(const Pty& pty, const std::string& directory, const JobSetup& setup)
    : pty_(pty) {
  int events[2];
  int commands[2];
  // Close-on-exec, so that the program run as the job does not hold the pipes open past the
  // shell's end.
  if (::pipe2(events, O_CLOEXEC) != 0 || ::pipe2(commands, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipe");
  }
  shell_ = StartOnTerminal(
      pty, [&] { RunShell(directory, setup, events[1], commands[0]); });
  ::close(events[1]);
  ::close(commands[0]);
  events_ = events[0];
  commands_ = commands[1];
  pollfd wait{events_, POLLIN, 0};
  if (::poll(&wait, 1, 5000) != 1 ||
      ::read(events_, &job_, sizeof job_) != sizeof job_) {
    throw std::runtime_error("the shell did not start its job");
  }
}

Job::~Job() {
  ::kill(-job_, SIGKILL);
  ::kill(shell_, SIGKILL);
  while (::waitpid(shell_, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (events_ >= 0) ::close(events_);
  ::close(commands_);
}

bool Job::AwaitKeyWait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Pump(10);
    // Comes first because a stopped job is not waiting. The prompt stays in the buffer once shown,
    // so on a later wait only the ECHO flag tells.
    if (!statuses_.empty()) return false;
    if (output_.find(kKeyPrompt) != std::string::npos &&
        (pty_.LocalModes() & ECHO) == 0) {
      return true;
    }
  }
  return false;
}

bool Job::AwaitOutput(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    Pump(10);
    // Looked for before the statuses, so text shown just before the job ended still counts.
    if (output_.find(text) != std::string::npos) return true;
    if (!statuses_.empty()) return false;
  }
  return false;
}

std::optional<int> Job::NextStatus(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (statuses_.empty() && std::chrono::steady_clock::now() < deadline) {
    Pump(10);
  }
  if (statuses_.empty()) return std::nullopt;
  // A status can overtake the last terminal bytes, which come by another channel; pump until a
  // turn takes nothing.
  while (Pump(100)) {
  }
  const int status = statuses_.front();
  statuses_.erase(statuses_.begin());
  return status;
}

void Job::Type(char key) {
  if (::write(pty_.controller(), &key, 1) != 1) {
    throw std::runtime_error("no key");
  }
}

void Job::Continue() {
  if (::write(commands_, "c", 1) != 1) throw std::runtime_error("no shell");
}

void Job::ContinueInBackground() {
  if (::write(commands_, "b", 1) != 1) throw std::runtime_error("no shell");
}

bool Job::Pump(int milliseconds) {
  // A shell that has gone leaves its end of the events closed: poll then
  // skips it.
  pollfd wait[] = {{pty_.controller(), POLLIN, 0}, {events_, POLLIN, 0}};
  if (::poll(wait, 2, milliseconds) <= 0) return false;
  bool took = false;
  if ((wait[0].revents & POLLIN) != 0) {
    char block[4096];
    ssize_t got = ::read(pty_.controller(), block, sizeof block);
    if (got > 0) output_.append(block, static_cast<std::size_t>(got));
    took = got > 0;
  }
  // On a hang-up the read gives 0 bytes and the descriptor is dropped; otherwise poll would return
  // at once on every later turn.
  if ((wait[1].revents & (POLLIN | POLLHUP)) != 0) {
    int status = 0;
    if (::read(events_, &status, sizeof status) == sizeof status) {
      statuses_.push_back(status);
      took = true;
    } else {
      ::close(events_);
      events_ = -1;
    }
  }
  return took;
}

void Job::RunShell(const std::string& directory, const JobSetup& setup,
                   int events, int commands) {
  const int terminal = pty_.terminal();
  // A shell hands the terminal to its jobs and back without being stopped.
  for (int signal : {SIGTTOU, SIGTTIN, SIGTSTP}) ::signal(signal, SIG_IGN);
  pid_t job = ::fork();
  if (job < 0) ::_exit(123);
  // Job and shell both set the group and the foreground, so either may run first after the fork.
  // The job does so while SIGTTOU is still ignored: at its default, tcsetpgrp from a background
  // group would stop it.
  if (job == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(terminal, ::getpid());
    int input = setup.inputIsTerminal
                    ? terminal
                    : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(input, 0);
    ::dup2(terminal, 1);
    ::dup2(terminal, 2);
    if (setup.outputClosed) ::close(1);
    if (::chdir(directory.c_str()) != 0) ::_exit(125);
    // As a user's shell starts it, whatever this test process does.
    for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ExecBuiltProgram(setup.program, setup.program, {setup.argument});
    ::_exit(127);
  }
  ::setpgid(job, job);
  ::tcsetpgrp(terminal, job);
  if (::write(events, &job, sizeof job) != sizeof job) ::_exit(1);
  for (;;) {
    int status = 0;
    // WUNTRACED brings stops as well as the end; being continued yields no status.
    if (::waitpid(job, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      ::_exit(1);
    }
    if (::write(events, &status, sizeof status) != sizeof status) ::_exit(1);
    if (!WIFSTOPPED(status)) ::_exit(0);
    ::tcsetpgrp(terminal, ::getpgrp());
    char command;
    if (::read(commands, &command, 1) != 1) ::_exit(1);
    // The terminal goes over before SIGCONT, so the job wakes in the foreground. After 'b' a read
    // from it raises SIGTTIN, and that stop is the next status.
    if (command != 'b') ::tcsetpgrp(terminal, job);
    ::kill(-job, SIGCONT);
  }
}

}  // namespace demoprep
