/*
 * Keeps in one static object what a console event must undo, and undoes it from the control
 * handler. FoundScreen has to come before HoldScreen, since HandBack and ReleaseScreen put its
 * values back. HoldInput and LetGoOfInput bracket the key wait.
 */
#include "host/windows/windows_console_hand_back.h"

#include <windows.h>

#include "host/ansi_terminal.h"
#include "host/windows/windows_console_bytes.h"

namespace demoprep {

namespace {

// The console is handed back, then the event takes its default course,
// which ends the process.
BOOL WINAPI OnConsoleEvent(DWORD) {
  ConsoleHandBack::OfProcess().HandBack();
  return FALSE;
}

}  // namespace

constinit ConsoleHandBack ConsoleHandBack::process_;

ConsoleHandBack& ConsoleHandBack::OfProcess() { return process_; }

void ConsoleHandBack::Install() {
  if (installed_.exchange(true)) return;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void ConsoleHandBack::FoundScreen(unsigned short attributes,
                                  unsigned long mode) {
  foundAttributes_ = attributes;
  foundScreenMode_ = mode;
}

void ConsoleHandBack::HoldScreen(void* screen, bool terminalSequences,
                                 bool modeChanged) {
  terminalSequences_ = terminalSequences;
  screenModeChanged_ = modeChanged;
  screen_ = screen;
}

bool ConsoleHandBack::HoldsScreen(void* screen) const {
  return screen_ == screen;
}

void ConsoleHandBack::ReleaseScreen(void* screen) {
  if (screen_ != screen) return;
  // The mode goes back while the screen is still held, so an event between this line and the next
  // restores it twice rather than not at all.
  if (screenModeChanged_) ::SetConsoleMode(screen, foundScreenMode_);
  screen_ = nullptr;
}

void ConsoleHandBack::HoldInput(void* input, unsigned long foundMode) {
  input_ = input;
  foundInputMode_ = foundMode;
  // Set last, so a handler that sees the flag also sees the handle and mode to restore.
  inKeyWait_ = true;
}

void ConsoleHandBack::LetGoOfInput() { inKeyWait_ = false; }

void ConsoleHandBack::HandBack() const {
  if (void* screen = screen_; screen != nullptr) {
    if (terminalSequences_) {
      WriteAll(screen, kTerminalReset);
    } else {
      ::SetConsoleTextAttribute(screen, foundAttributes_);
    }
    // Only after the reset is written, since the mode found may not interpret sequences.
    if (screenModeChanged_) ::SetConsoleMode(screen, foundScreenMode_);
  }
  if (inKeyWait_) ::SetConsoleMode(input_, foundInputMode_);
}

}  // namespace demoprep
