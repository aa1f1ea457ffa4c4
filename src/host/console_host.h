// ConsoleHost: the terminal and the tone of the machine, as the console
// service uses them.
//
// The screen is the terminal the user looks at: standard output when that is
// a terminal, otherwise the controlling terminal, otherwise nothing. Writes
// that the host refuses are ignored: the console has no failure to tell.
#ifndef DEMOPREP_HOST_CONSOLE_HOST_H_
#define DEMOPREP_HOST_CONSOLE_HOST_H_

#include <string_view>

#include "host/screen_update.h"

namespace demoprep {

struct ScreenSize {
  int rows = 0;  // 0 when the host cannot tell
  int columns = 0;
};

class ConsoleHost {
 public:
  virtual ~ConsoleHost() = default;

  virtual bool StandardOutputIsTerminal() = 0;
  virtual bool StandardInputIsTerminal() = 0;
  virtual ScreenSize ScreenGeometry() = 0;
  virtual void DrawScreen(const ScreenUpdate& update) = 0;
  virtual void WriteStandardOutput(std::string_view bytes) = 0;
  // Waits for one key press on standard input: typed-ahead keys are discarded
  // first and the key is not echoed; the terminal's modes are put back after.
  virtual void WaitForKey() = 0;
  virtual void Pause(int milliseconds) = 0;

  // Tone: starts without waiting; StopTone silences it at once.
  virtual void StartTone(int hertz, int milliseconds) = 0;
  virtual void StopTone() = 0;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_CONSOLE_HOST_H_
