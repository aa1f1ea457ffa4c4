// WindowsConsole: the console and the tone of a Windows machine, as the
// console service uses them.
//
// The screen is standard output when that is a console, otherwise the
// console itself (CONOUT$), otherwise nothing: a redirected run still clears
// the user's screen but puts none of it into its output. It is chosen at the
// first need, and this object owns it: the handle (closed when this opened
// it) and the pen the text is written in now; its mode and text attributes
// as found are kept by the process's ConsoleHandBack, which puts them back.
// Where the console takes virtual terminal sequences, a screen update goes to
// it as the same bytes a POSIX terminal gets; elsewhere it is carried out with
// the console's own calls, whose text attributes are the program's text-mode
// attributes bit for bit.
//
// The screen's mode and attributes, and during the key wait the input's
// mode, are put back when this goes, and, through the process's
// ConsoleHandBack, before Ctrl+C, Ctrl+Break or a closed console window end
// the process.
//
// The tone is Beep, which blocks its caller for the tone's length and cannot
// be cut short: it sounds from a thread of its own, which the run never
// waits for, so that it ends with the tone or with the process, whichever is
// first.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_H_

#include <string_view>

#include "host/console_host.h"
#include "host/windows/windows_process.h"

namespace demoprep {

class WindowsConsole : public ConsoleHost {
 public:
  WindowsConsole() = default;
  ~WindowsConsole() override;
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;

  bool StandardOutputIsTerminal() override;
  bool StandardInputIsTerminal() override;
  ScreenSize ScreenGeometry() override;
  void DrawScreen(const ScreenUpdate& update) override;
  void WriteStandardOutput(std::string_view bytes) override;
  void WaitForKey() override;
  void Pause(int milliseconds) override;
  void StartTone(int hertz, int milliseconds) override;
  void StopTone() override;

  // A console made for this run alone (the program was started from
  // Explorer, a folder dropped on it, say) closes with the program: there
  // the end of the run says what happened and waits for a key, so that the
  // report can be read. `processes` counts the console's processes, as
  // GetConsoleProcessList does (0 when there is no console).
  void HoldConsoleIfAlone(int status, unsigned long (*processes)() =
                                          WindowsProcess::ConsoleProcesses);

 private:
  // The screen, chosen at the first need; null when there is none.
  void* ScreenHandle();
  // Puts the screen's modes back and closes it when this opened it.
  void ReleaseScreen();

  bool screenChosen_ = false;
  void* screen_ = nullptr;
  bool ownsScreen_ = false;
  bool terminalSequences_ = false;  // it takes virtual terminal sequences
  unsigned short pen_ = 0x07;       // the attributes text is written in now
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_H_
