#include "services/console.h"

#include <cmath>

namespace demoprep {

namespace {

constexpr int kDefaultRows = 25;
constexpr int kDefaultColumns = 80;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kKeyPrompt = "Hit any key to return to system";
// Long enough for keys still arriving from a hurried user to be discarded
// with the ones typed ahead, short enough not to be noticed.
constexpr int kPromptPauseMilliseconds = 250;
constexpr double kTicksPerSecond = 18.2;

Screen ScreenOf(ConsoleHost& host) {
  ScreenSize size = host.ScreenGeometry();
  return Screen(size.rows > 0 ? size.rows : kDefaultRows,
                size.columns > 0 ? size.columns : kDefaultColumns);
}

}  // namespace

Console::Console(ConsoleHost& host)
    : host_(host),
      screen_(ScreenOf(host)),
      toScreen_(host.StandardOutputIsTerminal()),
      keyPrompt_(toScreen_ && host.StandardInputIsTerminal()) {}

void Console::ClearScreen() { host_.DrawScreen(screen_.Clear()); }

void Console::PrintLine(const ByteString& text) {
  if (toScreen_) {
    host_.DrawScreen(screen_.PrintLine(text.view()));
    return;
  }
  // Standard output is a file or a pipe: the bytes go as they are, with no
  // wrapping. Every line before ended with a line end, so none is needed to
  // start this one.
  host_.WriteStandardOutput(text.view());
  host_.WriteStandardOutput(kLineEnd);
}

void Console::PlayTone(std::int16_t hertz, float ticks) {
  const double milliseconds = std::round(ticks * 1000.0 / kTicksPerSecond);
  if (hertz <= 0 || !(milliseconds >= 1.0)) return;  // nothing to sound
  host_.StartTone(
      hertz, milliseconds > 60000.0 ? 60000 : static_cast<int>(milliseconds));
}

void Console::SilenceTone() { host_.StopTone(); }

void Console::WriteRaw(std::string_view bytes) {
  host_.WriteStandardOutput(bytes);
}

void Console::ShowKeyPrompt() {
  if (!keyPrompt_) return;
  host_.WriteStandardOutput(kLineEnd);
  host_.WriteStandardOutput(kKeyPrompt);
  host_.Pause(kPromptPauseMilliseconds);
  host_.WaitForKey();
  host_.WriteStandardOutput(kLineEnd);
}

void Console::Finish() {
  ScreenUpdate reset;
  reset.ResetAttributes();
  host_.DrawScreen(reset);
}

}  // namespace demoprep
