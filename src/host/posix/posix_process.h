// PosixProcess: the steps of a POSIX program's start and end that belong to
// the process as a whole rather than to one of the host's parts.
#ifndef DEMOPREP_HOST_POSIX_POSIX_PROCESS_H_
#define DEMOPREP_HOST_POSIX_POSIX_PROCESS_H_

#include <cstdio>
#include <string>

namespace demoprep {

class PosixProcess {
 public:
  // The program's first step, before even an answer is written: the
  // signals that a write can raise (SIGPIPE, SIGXFSZ) are ignored, so that
  // such a write fails like any other refused one.
  static void Start();
  // The start of a run or an answer, before any part of the host is made:
  // standard descriptors that are closed are opened on /dev/null. Gives the
  // stream the answers and the dry run's report go to, standard output.
  static std::FILE* Prepare();
  // Makes `directory` the current one, as if the program had been started
  // there; the system's words when it cannot, or empty.
  static std::string EnterDirectory(const std::string& directory);
  // Whether standard error is the terminal.
  static bool StandardErrorIsTerminal();
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_POSIX_POSIX_PROCESS_H_
