/*
 * Drives a Windows console for the program: picks a screen once, carries screen updates out on it,
 * waits for a key and sounds tones. A screen update goes out either as rendered terminal bytes or
 * as one console call per operation, and the first drawing settles which. What was found on the
 * screen is recorded with the process-wide ConsoleHandBack before anything is changed, and the key
 * wait does the same for the input mode. Plain output bypasses the chosen screen and goes to
 * whatever standard output is.
 */
#include "host/windows/windows_console.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "host/ansi_terminal.h"
#include "host/windows/windows_console_bytes.h"
#include "host/windows/windows_console_hand_back.h"

namespace demoprep {

namespace {

// GetConsoleMode succeeds only on a console handle, so it serves as the test; `mode` holds a value
// only when this returns true.
bool IsConsole(HANDLE handle, DWORD* mode) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetConsoleMode(handle, mode);
}

// These keys send key-down records of their own. Were they to end the wait, pressing Ctrl would
// end it before the C of Ctrl+C arrived.
bool IsModifierKey(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// Beep's range of frequencies.
constexpr int kLowestTone = 37;
constexpr int kHighestTone = 32767;

}  // namespace

// The choice is marked as made before it is tried, so a failure is not retried: `screen_` stays
// null and later calls return null, as they also do after ReleaseScreen.
void* WindowsConsole::ScreenHandle() {
  if (!screenChosen_) {
    screenChosen_ = true;
    DWORD mode = 0;
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (!IsConsole(out, &mode)) {
      // With no console at all (a detached process) this open fails, and
      // the screen is nowhere.
      out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
      if (out != INVALID_HANDLE_VALUE && !IsConsole(out, &mode)) {
        ::CloseHandle(out);
        out = INVALID_HANDLE_VALUE;
      }
      ownsScreen_ = out != INVALID_HANDLE_VALUE;
    }
    if (out != INVALID_HANDLE_VALUE) {
      screen_ = out;
      CONSOLE_SCREEN_BUFFER_INFO info;
      // When the query fails, the pen keeps its default 0x07, and that is what gets recorded as
      // found.
      if (::GetConsoleScreenBufferInfo(out, &info)) pen_ = info.wAttributes;
      ConsoleHandBack::OfProcess().FoundScreen(pen_, mode);
    }
  }
  return screen_;
}

WindowsConsole::~WindowsConsole() { ReleaseScreen(); }

// The hand-back comes before CloseHandle because it needs the handle still open. Clearing
// `screen_` makes a second call do nothing.
void WindowsConsole::ReleaseScreen() {
  if (screen_ == nullptr) return;
  ConsoleHandBack::OfProcess().ReleaseScreen(screen_);
  if (ownsScreen_) ::CloseHandle(screen_);
  screen_ = nullptr;
  ownsScreen_ = false;
}

bool WindowsConsole::StandardOutputIsTerminal() {
  DWORD mode;
  return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

bool WindowsConsole::StandardInputIsTerminal() {
  DWORD mode;
  return IsConsole(::GetStdHandle(STD_INPUT_HANDLE), &mode);
}

ScreenSize WindowsConsole::ScreenGeometry() {
  const HANDLE screen = ScreenHandle();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen == nullptr || !::GetConsoleScreenBufferInfo(screen, &info)) {
    return {};
  }
  // The window's edges are inclusive, hence the 1: Top 10 and Bottom 34 are 25 rows.
  return {info.srWindow.Bottom - info.srWindow.Top + 1,
          info.srWindow.Right - info.srWindow.Left + 1};
}

void WindowsConsole::DrawScreen(const ScreenUpdate& update) {
  const HANDLE console = ScreenHandle();
  if (console == nullptr) return;
  ConsoleHandBack& handBack = ConsoleHandBack::OfProcess();
  if (!handBack.HoldsScreen(console)) {
    // The first change to the screen: from here on it is handed back as it
    // was found, also when a console event ends the run.
    const unsigned long found = handBack.foundScreenMode();
    // Stays false when the bit was already set or the console refuses it; a refusal also leaves
    // `terminalSequences_` false, which selects the console calls below.
    bool modeChanged = false;
    if ((found & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      terminalSequences_ = true;
    } else if (::SetConsoleMode(console,
                                found | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      terminalSequences_ = true;
      modeChanged = true;
    }
    handBack.HoldScreen(console, terminalSequences_, modeChanged);
    handBack.Install();
  }
  if (terminalSequences_) {
    WriteAll(console, RenderTerminalBytes(update));
    return;
  }

  // The console's own calls, in the visible window of its buffer.
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(console, &info)) return;
  const SMALL_RECT window = info.srWindow;
  const int columns = window.Right - window.Left + 1;
  const DWORD width = static_cast<DWORD>(columns);
  // Filling leaves the cursor where it is and takes its colours from `pen_`, so a pen set earlier
  // in the update colours the erased cells.
  auto eraseRow = [&](SHORT row) {
    const COORD start{window.Left, row};
    DWORD done;
    ::FillConsoleOutputCharacterW(console, L' ', width, start, &done);
    ::FillConsoleOutputAttribute(console, pen_, width, start, &done);
  };
  for (const ScreenOperation& operation : update.operations()) {
    switch (operation.kind) {
      case ScreenOperation::Kind::kSetPen:
        pen_ = operation.attribute;
        ::SetConsoleTextAttribute(console, pen_);
        break;
      case ScreenOperation::Kind::kEraseScreen:
        for (SHORT row = window.Top; row <= window.Bottom; ++row) {
          eraseRow(row);
        }
        break;
      case ScreenOperation::Kind::kEraseRow:
        // Asked again because text and moves earlier in this update may have moved the cursor
        // since `info` was read.
        if (::GetConsoleScreenBufferInfo(console, &info)) {
          eraseRow(info.dwCursorPosition.Y);
        }
        break;
      // From 1-based window positions to 0-based buffer ones: with the window's Top at 100, row 5
      // is buffer row 104.
      case ScreenOperation::Kind::kMoveCursor:
        ::SetConsoleCursorPosition(
            console,
            COORD{static_cast<SHORT>(window.Left + operation.column - 1),
                  static_cast<SHORT>(window.Top + operation.row - 1)});
        break;
      case ScreenOperation::Kind::kWriteText:
        WriteAll(console, operation.text);
        break;
      case ScreenOperation::Kind::kResetAttributes:
        // `pen_` is reset too, so that later erasing uses the found colours as well.
        pen_ = handBack.foundAttributes();
        ::SetConsoleTextAttribute(console, pen_);
        break;
    }
  }
}

void WindowsConsole::WriteStandardOutput(std::string_view bytes) {
  // WriteFile passes the bytes as they are, whatever the C runtime's mode.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  WriteAll(out, bytes);
}

void WindowsConsole::WaitForKey() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (!IsConsole(input, &mode)) return;  // not a console: no key to wait for
  ConsoleHandBack& handBack = ConsoleHandBack::OfProcess();
  // Held before the mode changes, so that a console event during the wait can put the found mode
  // back.
  handBack.HoldInput(input, mode);
  handBack.Install();
  // Keys one at a time, not echoed; Ctrl+C still ends the run.
  ::SetConsoleMode(input, mode & ~static_cast<DWORD>(
                                     ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                     ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT));
  ::FlushConsoleInputBuffer(input);
  // Only a key pressed after the flush counts; key releases and other events are read and dropped.
  // A failed read ends the wait instead of looping forever.
  for (;;) {
    INPUT_RECORD record;
    DWORD got = 0;
    if (!::ReadConsoleInputW(input, &record, 1, &got)) break;
    if (got == 1 && record.EventType == KEY_EVENT &&
        record.Event.KeyEvent.bKeyDown &&
        !IsModifierKey(record.Event.KeyEvent.wVirtualKeyCode)) {
      break;
    }
  }
  ::SetConsoleMode(input, mode);
  // Let go only after the mode is back, so the input is held for as long as it is altered.
  handBack.LetGoOfInput();
}

void WindowsConsole::HoldConsoleIfAlone(int status,
                                        unsigned long (*processes)()) {
  if (processes() != 1) return;  // a shell's console stays open after us
  const HANDLE screen = ScreenHandle();
  if (screen == nullptr) return;
  const std::string_view told =
      status == 0
          ? "\r\nThe demonstration is ready. Press a key to close this "
            "window.\r\n"
          : "\r\nThe demonstration could not be made ready (see above). "
            "Press a key to close this window.\r\n";
  DWORD written = 0;
  ::WriteFile(screen, told.data(), static_cast<DWORD>(told.size()), &written,
              nullptr);
  // Returns at once when standard input is not a console.
  WaitForKey();
}

void WindowsConsole::Pause(int milliseconds) {
  // The check also keeps negatives from the cast: -1 would become 0xFFFFFFFF, which Sleep takes as
  // INFINITE.
  if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds));
}

void WindowsConsole::StartTone(int hertz, int milliseconds) {
  if (hertz <= 0 || milliseconds <= 0) return;
  // Tones outside Beep's range sound at its nearest end: 20 hertz becomes 37.
  const DWORD frequency =
      static_cast<DWORD>(std::clamp(hertz, kLowestTone, kHighestTone));
  const DWORD length = static_cast<DWORD>(milliseconds);
  try {
    // The values are captured by copy since the thread outlives this call. It is detached because
    // destroying a joinable std::thread calls std::terminate.
    std::thread([frequency, length] { ::Beep(frequency, length); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the run goes on without its tone.
  }
}

// Beep cannot be cut short; the tone's thread ends with the tone.
void WindowsConsole::StopTone() {}

}  // namespace demoprep
