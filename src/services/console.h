// Console: the only way the program talks to the user.
//
// The screen is a text screen of R rows and W columns, read from the host at
// start (25 by 80 when the host cannot tell). Every cell written or cleared is
// light grey on black. Lines scroll within rows 1 to R-1; the bottom row never
// scrolls and is never printed into. PrintLine writes to the screen when
// standard output is the terminal and to standard output otherwise, decided
// once at start; ClearScreen always acts on the screen. The console also owns
// the tone and the key prompt. The host is borrowed and must outlive the
// console.
#ifndef DEMOPREP_SERVICES_CONSOLE_H_
#define DEMOPREP_SERVICES_CONSOLE_H_

#include <cstdint>
#include <string_view>

#include "host/console_host.h"
#include "services/byte_string.h"
#include "services/screen.h"

namespace demoprep {

class Console {
 public:
  // Takes the geometry and decides where output goes; changes nothing.
  explicit Console(ConsoleHost& host);

  void ClearScreen();
  void PrintLine(const ByteString& text);
  // Starts a tone of `hertz` for `ticks` of the 18.2 Hz clock; never waits.
  void PlayTone(std::int16_t hertz, float ticks);
  void SilenceTone();
  // Writes bytes to standard output as they are (it follows a redirection).
  void WriteRaw(std::string_view bytes);
  // Line end, "Hit any key to return to system", a short pause, one key
  // (typed-ahead keys discarded, not echoed), line end. Only when standard
  // input and standard output are both terminals; otherwise nothing.
  void ShowKeyPrompt();
  // Hands the terminal back: its attributes reset to the terminal's defaults,
  // nothing on the screen changed.
  void Finish();

  const Screen& screen() const { return screen_; }

 private:
  ConsoleHost& host_;
  Screen screen_;
  bool toScreen_;   // PrintLine goes to the screen
  bool keyPrompt_;  // standard input and output are both terminals
};

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_CONSOLE_H_
