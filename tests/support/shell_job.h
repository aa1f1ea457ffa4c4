// A program run as the one job of a small shell on a pseudo-terminal, as a
// user runs it, for the tests of the key prompt, signals and job control.
//
// The shell leads a session of its own with the terminal as its controlling
// terminal, and runs the program in the foreground in a process group of its
// own: only a process group with a parent in its session outside it stops on
// SIGTSTP. The shell reports each change of the job's state, and on the
// test's word gives a stopped job the terminal back and continues it, as `fg`
// does, or continues it leaving the terminal to itself, as `bg` does. The Job
// holds the shell; whatever is still running when it goes is killed. The Pty
// must outlive the Job.
#ifndef DEMOPREP_TESTS_SUPPORT_SHELL_JOB_H_
#define DEMOPREP_TESTS_SUPPORT_SHELL_JOB_H_

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty.h"

namespace demoprep {

// How the job is started.
struct JobSetup {
  std::string program;          // the program's path
  std::string argument;         // its one argument
  bool inputIsTerminal = true;  // otherwise /dev/null
  bool outputClosed = false;    // started as `program >&-`
};

class Job {
 public:
  // Starts the job in `directory` with every signal at its default and no
  // core dumps; throws std::runtime_error when the shell does not start it.
  Job(const Pty& pty, const std::string& directory, const JobSetup& setup);
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  pid_t pid() const { return job_; }
  // Everything the program wrote to the terminal so far.
  const std::string& output() const { return output_; }

  // Reads the terminal until the key prompt has shown and the terminal has
  // stopped echoing (the wait for the key has begun), the job has changed
  // state, or `limit` has passed. Tells whether the wait has begun.
  bool AwaitKeyWait(std::chrono::milliseconds limit);
  // Reads the terminal until it has shown `text`, the job has changed state,
  // or `limit` has passed. Tells whether the text came.
  bool AwaitOutput(std::string_view text, std::chrono::milliseconds limit);
  // The job's next wait status, with all the terminal showed up to then;
  // nullopt when none came within `limit`.
  std::optional<int> NextStatus(std::chrono::milliseconds limit);
  void Type(char key);
  // `fg`.
  void Continue();
  // `bg`: continued with the terminal left to the shell.
  void ContinueInBackground();

 private:
  // Takes what the terminal and the shell have to say, waiting up to
  // `milliseconds` for it; tells whether there was anything.
  bool Pump(int milliseconds);
  // The shell, in the child.
  [[noreturn]] void RunShell(const std::string& directory,
                             const JobSetup& setup, int events, int commands);

  const Pty& pty_;
  pid_t shell_ = -1;
  pid_t job_ = -1;
  int events_ = -1;    // from the shell: the job's pid, then its wait statuses
  int commands_ = -1;  // to the shell: 'c' continues the stopped job, 'b' in
                       // the background
  std::vector<int> statuses_;
  std::string output_;
};

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_SHELL_JOB_H_
