/*
 * Starts the program on a new pseudo-terminal, gathers what it writes until it has gone, and
 * compares the terminal's modes from before the start with those after the end. In the child, exit
 * status 125 means the directory change failed, 126 the memory limit and 127 the exec.
 */
#include "support/terminal_run.h"

#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>

#include "support/emulation.h"
#include "support/scratch.h"

namespace demoprep {

namespace {

// Compared field by field, as termios may hold padding whose bytes mean nothing.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

}  // namespace

TerminalRun RunOnTerminal(const std::string& directory,
                          const TerminalSetup& setup) {
  const std::string& program = DemoprepBinary();
  Pty pty(setup.size);
  // Taken before the child starts, while the program cannot yet have changed them.
  const termios before = pty.Modes();
  const pid_t child = StartOnTerminal(pty, [&] {
    if (::chdir(directory.c_str()) != 0) ::_exit(125);
    if (setup.addressSpace) {
      // Sets the soft and the hard limit alike; both survive the exec.
      const rlimit limit{*setup.addressSpace, *setup.addressSpace};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
    ExecBuiltProgram(program, program, setup.arguments);
    ::_exit(127);
  });
  TerminalRun run;
  const ChildExit ended = ReadUntilGone(
      pty, child,
      [&](std::string_view bytes) {
        run.shown.append(bytes);
        if (setup.shown) setup.shown(bytes);
      },
      std::chrono::seconds(20));
  run.timedOut = ended.timedOut;
  run.modesKept = SameModes(before, pty.Modes());
  if (!ended.timedOut && WIFEXITED(ended.status)) {
    run.exitStatus = WEXITSTATUS(ended.status);
  }
  return run;
}

}  // namespace demoprep
