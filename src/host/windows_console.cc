// The console half of WindowsHost.
//
// The screen is standard output when that is a console, otherwise the
// console itself (CONOUT$), otherwise nothing: a redirected run still clears
// the user's screen but puts none of it into its output. Where the console
// takes virtual terminal sequences, a screen update goes to it as the same
// bytes a POSIX terminal gets; elsewhere it is carried out with the console's
// own calls, whose text attributes are the program's text-mode attributes
// bit for bit. The screen's mode and attributes, and during the key wait the
// input's mode, are put back when the host goes, and before Ctrl+C, Ctrl+Break
// or a closed console window end the process.
//
// The tone is Beep, which blocks its caller for the tone's length and cannot
// be cut short: it sounds from a thread of its own, which the run never waits
// for, so that it ends with the tone or with the process, whichever is first.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "host/ansi_terminal.h"
#include "host/windows_host.h"

namespace demoprep {

namespace {

// GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE on failure.
// GetConsoleMode fails for files and pipes, so one call both tests the handle and fetches its
// mode; `mode` is meaningful only when this returns true.
bool IsConsole(HANDLE handle, DWORD* mode) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetConsoleMode(handle, mode);
}

// Writes all of `bytes`, giving up at the first refusal.
void WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), std::size_t{1} << 20));
    if (!::WriteFile(handle, bytes.data(), chunk, &put, nullptr) || put == 0) {
      return;
    }
    bytes.remove_prefix(put);
  }
}

// What the console control handler needs to hand the console back. It runs
// on a thread of its own; the values are set before it is installed, or
// changed while it could only find them either way.
struct HandBack {
  HANDLE screen = INVALID_HANDLE_VALUE;
  bool terminalSequences = false;
  WORD foundAttributes = 0x07;
  DWORD foundScreenMode = 0;
  bool screenModeChanged = false;
  HANDLE input = INVALID_HANDLE_VALUE;
  DWORD foundInputMode = 0;
  volatile LONG inKeyMode = 0;
};
HandBack handBack;

void HandBackConsole() {
  if (handBack.screen != INVALID_HANDLE_VALUE) {
    if (handBack.terminalSequences) {
      WriteAll(handBack.screen, kTerminalReset);
    } else {
      ::SetConsoleTextAttribute(handBack.screen, handBack.foundAttributes);
    }
    if (handBack.screenModeChanged) {
      ::SetConsoleMode(handBack.screen, handBack.foundScreenMode);
    }
  }
  if (handBack.inKeyMode) {
    ::SetConsoleMode(handBack.input, handBack.foundInputMode);
  }
}

// The console is handed back, then the event takes its default course,
// which ends the process.
BOOL WINAPI OnConsoleEvent(DWORD) {
  HandBackConsole();
  return FALSE;
}

void GuardConsole() {
  static const bool guarded = ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  (void)guarded;
}

// These keys send key-down records of their own, so without this test pressing Shift or Alt alone
// would end the key wait.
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

void* WindowsHost::ScreenHandle() {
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
      foundScreenMode_ = mode;
      CONSOLE_SCREEN_BUFFER_INFO info;
      if (::GetConsoleScreenBufferInfo(out, &info)) {
        foundAttributes_ = info.wAttributes;
        pen_ = info.wAttributes;
      }
    }
  }
  return screen_;
}

void WindowsHost::ReleaseScreen() {
  if (screen_ == nullptr) return;
  if (modeChanged_) ::SetConsoleMode(screen_, foundScreenMode_);
  if (handBack.screen == screen_) {
    handBack.screen = INVALID_HANDLE_VALUE;
  }
  if (ownsScreen_) ::CloseHandle(screen_);
  screen_ = nullptr;
  ownsScreen_ = false;
}

bool WindowsHost::StandardOutputIsTerminal() {
  DWORD mode;
  return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

bool WindowsHost::StandardInputIsTerminal() {
  DWORD mode;
  return IsConsole(::GetStdHandle(STD_INPUT_HANDLE), &mode);
}

ScreenSize WindowsHost::ScreenGeometry() {
  const HANDLE screen = ScreenHandle();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (screen == nullptr || !::GetConsoleScreenBufferInfo(screen, &info)) {
    return {};
  }
  return {info.srWindow.Bottom - info.srWindow.Top + 1,
          info.srWindow.Right - info.srWindow.Left + 1};
}

void WindowsHost::DrawScreen(const ScreenUpdate& update) {
  const HANDLE console = ScreenHandle();
  if (console == nullptr) return;
  if (handBack.screen != console) {
    // The first change to the screen: from here on it is handed back as it
    // was found, also when a console event ends the run.
    if ((foundScreenMode_ & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
      terminalSequences_ = true;
    } else if (::SetConsoleMode(
                   console,
                   foundScreenMode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      terminalSequences_ = true;
      modeChanged_ = true;
    }
    handBack.terminalSequences = terminalSequences_;
    handBack.foundAttributes = foundAttributes_;
    handBack.foundScreenMode = foundScreenMode_;
    handBack.screenModeChanged = modeChanged_;
    handBack.screen = console;
    GuardConsole();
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
        if (::GetConsoleScreenBufferInfo(console, &info)) {
          eraseRow(info.dwCursorPosition.Y);
        }
        break;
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
        pen_ = foundAttributes_;
        ::SetConsoleTextAttribute(console, pen_);
        break;
    }
  }
}

void WindowsHost::WriteStandardOutput(std::string_view bytes) {
  // WriteFile passes the bytes as they are, whatever the C runtime's mode.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  WriteAll(out, bytes);
}

void WindowsHost::WaitForKey() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode;
  if (!IsConsole(input, &mode)) return;  // not a console: no key to wait for
  handBack.input = input;
  handBack.foundInputMode = mode;
  ::InterlockedExchange(&handBack.inKeyMode, 1);
  GuardConsole();
  // Keys one at a time, not echoed; Ctrl+C still ends the run.
  ::SetConsoleMode(input, mode & ~static_cast<DWORD>(
                                     ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                     ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT));
  ::FlushConsoleInputBuffer(input);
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
  ::InterlockedExchange(&handBack.inKeyMode, 0);
}

unsigned long WindowsHost::ConsoleProcesses() {
  DWORD list[2];
  return ::GetConsoleProcessList(list, 2);
}

void WindowsHost::HoldConsoleIfAlone(int status, unsigned long (*processes)()) {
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
  WaitForKey();
}

void WindowsHost::Pause(int milliseconds) {
  if (milliseconds > 0) ::Sleep(static_cast<DWORD>(milliseconds));
}

void WindowsHost::StartTone(int hertz, int milliseconds) {
  if (hertz <= 0 || milliseconds <= 0) return;
  const DWORD frequency =
      static_cast<DWORD>(std::clamp(hertz, kLowestTone, kHighestTone));
  const DWORD length = static_cast<DWORD>(milliseconds);
  try {
    std::thread([frequency, length] { ::Beep(frequency, length); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the run goes on without its tone.
  }
}

// Beep cannot be cut short; the tone's thread ends with the tone.
void WindowsHost::StopTone() {}

}  // namespace demoprep
