// The built program run on a new pseudo-terminal, its controlling terminal
// and its standard input, output and error, as a user starts it from a
// shell: every byte it sends to the terminal, how it ended, and whether it
// left the terminal's modes as it found them. POSIX only.
#ifndef DEMOPREP_TESTS_SUPPORT_TERMINAL_RUN_H_
#define DEMOPREP_TESTS_SUPPORT_TERMINAL_RUN_H_

#include <sys/resource.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty.h"

namespace demoprep {

// How RunOnTerminal starts the program, where it differs from the usual.
struct TerminalSetup {
  std::vector<std::string> arguments = {};  // after the program's name
  std::optional<Geometry> size = {};        // the system's default otherwise
  std::optional<rlim_t> addressSpace = {};  // RLIMIT_AS; unlimited otherwise
  // Given each piece of what the terminal shows as it comes, if set.
  std::function<void(std::string_view)> shown = {};
};

struct TerminalRun {
  int exitStatus = -1;  // -1: did not exit normally, or not in time
  bool timedOut = false;
  std::string shown;  // every byte the terminal got, as it came
  bool modesKept = false;
};

// Runs the program in `directory` until it has gone, for 20 seconds at the
// most (it is then killed).
TerminalRun RunOnTerminal(const std::string& directory,
                          const TerminalSetup& setup = {});

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_TERMINAL_RUN_H_
