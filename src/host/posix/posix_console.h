// PosixConsole: the terminal and the tone of a POSIX machine.
//
// The screen is standard output when that is a terminal, otherwise the
// controlling terminal (/dev/tty), otherwise nothing: a redirected run still
// clears the user's screen but puts none of those bytes into its output. The
// tone is the Linux console's kernel-timed tone where the screen is a virtual
// console, and the terminal's bell anywhere else.
//
// The terminal is left as it was found: the console hands it to the
// process's TerminalHandBack (posix_terminal_hand_back.h) from its first
// write to the screen and during the key wait. It owns the descriptor of a
// screen it opened itself, closed when it goes.
#ifndef DEMOPREP_HOST_POSIX_POSIX_CONSOLE_H_
#define DEMOPREP_HOST_POSIX_POSIX_CONSOLE_H_

#include <string_view>

#include "host/console_host.h"

namespace demoprep {

class PosixConsole : public ConsoleHost {
 public:
  PosixConsole() = default;
  ~PosixConsole() override;
  PosixConsole(const PosixConsole&) = delete;
  PosixConsole& operator=(const PosixConsole&) = delete;

  bool StandardOutputIsTerminal() override;
  bool StandardInputIsTerminal() override;
  ScreenSize ScreenGeometry() override;
  void DrawScreen(const ScreenUpdate& update) override;
  void WriteStandardOutput(std::string_view bytes) override;
  void WaitForKey() override;
  void Pause(int milliseconds) override;
  void StartTone(int hertz, int milliseconds) override;
  void StopTone() override;

 private:
  // Where screen output goes, chosen at the first need: standard output when
  // it is a terminal, else the controlling terminal; -1 when there is none.
  int ScreenDescriptor();

  bool screenChosen_ = false;
  int screen_ = -1;
  bool ownsScreen_ = false;
  bool toneOnConsole_ = false;  // the tone sounds on a Linux virtual console
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_POSIX_POSIX_CONSOLE_H_
