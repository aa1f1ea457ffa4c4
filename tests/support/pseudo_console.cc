// The pseudo console's calls are declared for Windows 10 1809 and later.
#undef _WIN32_WINNT
// Both macros are set ahead of the first include, because windows.h, which
// support/pseudo_console.h brings in, reads them to decide what it declares.
#define _WIN32_WINNT 0x0A00
#undef NTDDI_VERSION
#define NTDDI_VERSION 0x0A000006

#include "support/pseudo_console.h"

#include <chrono>
#include <filesystem>

#include "host/windows/windows_text.h"
#include "support/scratch.h"

namespace demoprep {

namespace {

using Clock = std::chrono::steady_clock;

// Polls `reached` until it holds or `seconds` have passed.
template <typename Reached>
bool Await(int seconds, Reached reached) {
  // The steady clock keeps a change of the system's time from stretching or cutting the wait. The
  // condition is tested before the deadline, so it gets at least one try even with 0 seconds.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (reached()) return true;
    if (Clock::now() >= end) return false;
    ::Sleep(10);
  }
}

std::string ErrorOf(const char* call, DWORD error) {
  return std::string(call) + " failed with error " + std::to_string(error);
}

// A process started in `console`, with the standard handles given (none:
// not set).
bool StartIn(void* console, std::wstring commandLine, const wchar_t* folder,
             HANDLE input, HANDLE output, PROCESS_INFORMATION* started) {
  // The first call, with no list, is there to report the size that a list of one attribute needs;
  // the second one sets the list up in the buffer.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> list(size);
  auto* attributes =
      reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return false;
  }
  HPCON pseudo = static_cast<HPCON>(console);
  STARTUPINFOEXW info{};
  // The size must be that of the extended structure, and EXTENDED_STARTUPINFO_PRESENT must be
  // passed below, or the attribute list is not looked at.
  info.StartupInfo.cb = sizeof info;
  info.lpAttributeList = attributes;
  // This attribute takes the HPCON itself as its value, not a pointer to it.
  bool made = ::UpdateProcThreadAttribute(
                  attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, pseudo,
                  sizeof pseudo, nullptr, nullptr) != 0;
  // The handles are passed on by value, so the process must also inherit them: the same test on
  // `input` turns inheritance on in CreateProcessW. Without handles the process starts with none
  // set and none inherited.
  if (made && input != nullptr) {
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = input;
    info.StartupInfo.hStdOutput = output;
    info.StartupInfo.hStdError = output;
  }
  // CreateProcessW may write into the command line, which is why `commandLine` is a copy of the
  // caller's and is passed through data().
  made = made &&
         ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr,
                          input != nullptr, EXTENDED_STARTUPINFO_PRESENT,
                          nullptr, folder, &info.StartupInfo, started) != 0;
  ::DeleteProcThreadAttributeList(attributes);
  return made;
}

std::wstring Quoted(const std::string& word) {
  return L"\"" + WideOf(word) + L"\"";
}

// A program's path as CreateProcess takes it.
std::wstring ProgramPath(const std::string& path) {
  // The absolute path holds whatever folder the process is started in. The quotes matter as no
  // separate application name is passed: a path with a blank would otherwise be split at it.
  return L"\"" + std::filesystem::absolute(NativePath(path)).wstring() + L"\"";
}

}  // namespace

// Builds the pipes, the console, the drain, the anchor and the two console handles in that order,
// each step needing the ones before it. A step that fails leaves its reason in failure_, which
// ready() tests, and the members not reached keep the initial values that the destructor checks
// for.
PseudoConsole::PseudoConsole(short columns, short rows, bool shared) {
  HANDLE inputRead = nullptr;
  HANDLE outputWrite = nullptr;
  if (!::CreatePipe(&inputRead, &inputWrite_, nullptr, 0) ||
      !::CreatePipe(&outputRead_, &outputWrite, nullptr, 0)) {
    failure_ = ErrorOf("CreatePipe", ::GetLastError());
    return;
  }
  HPCON pseudo = nullptr;
  const HRESULT made = ::CreatePseudoConsole(COORD{columns, rows}, inputRead,
                                             outputWrite, 0, &pseudo);
  // The console keeps its own copies of its ends of the pipes.
  ::CloseHandle(inputRead);
  ::CloseHandle(outputWrite);
  if (FAILED(made)) {
    failure_ = "CreatePseudoConsole failed with " + std::to_string(made);
    return;
  }
  console_ = pseudo;
  // What the console sends towards a terminal is read and dropped, so that
  // it never blocks on a full pipe; the screen is read from its buffer.
  drain_ = std::thread([pipe = outputRead_] {
    char bytes[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, bytes, sizeof bytes, &got, nullptr) && got > 0) {
    }
  });

  // Handles of the console's input and screen buffer, inherited by the
  // program: they are opened while attached to the console through the
  // anchor, and go on working once the test has let go of the console.
  PROCESS_INFORMATION& anchor = anchor_;
  // The anchor gets no standard handles, since the console's handles can be opened only after the
  // test has attached to the console through it.
  if (!StartIn(console_, ProgramPath(DEMOPREP_CONSOLE_ANCHOR), nullptr, nullptr,
               nullptr, &anchor)) {
    failure_ = ErrorOf("CreateProcess of the anchor", ::GetLastError());
    return;
  }
  ::FreeConsole();
  // The anchor is attached once its start-up has run.
  const bool attached = Await(30, [&] {
    // A process can be attached to one console at a time, so the test has let go of its own before
    // this. An anchor that has ended stops the polling too, instead of using up the 30 seconds.
    return ::AttachConsole(anchor.dwProcessId) != 0 ||
           ::WaitForSingleObject(anchor.hProcess, 0) == WAIT_OBJECT_0;
  });
  DWORD attachError = ::GetLastError();
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  // CONIN$ and CONOUT$ name the console the test is attached to at this moment, so both must be
  // opened before the FreeConsole below. `inherited` lets Start hand them to the program.
  input_ = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                         OPEN_EXISTING, 0, nullptr);
  screen_ = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                          OPEN_EXISTING, 0, nullptr);
  // Kept at once, because FreeConsole and EndAnchor may replace the last error.
  const DWORD openError = ::GetLastError();
  ::FreeConsole();
  if (!shared) EndAnchor();
  if (!attached) {
    failure_ = ErrorOf("AttachConsole", attachError);
  } else if (input_ == INVALID_HANDLE_VALUE ||
             screen_ == INVALID_HANDLE_VALUE) {
    failure_ = ErrorOf("CreateFile of CONIN$ or CONOUT$", openError);
  }
}

// Returns with the anchor gone, not just told to go. Clearing anchor_ makes a second call do
// nothing, as when the destructor follows a constructor that has already ended it.
void PseudoConsole::EndAnchor() {
  if (anchor_.hProcess == nullptr) return;
  ::TerminateProcess(anchor_.hProcess, 0);
  ::WaitForSingleObject(anchor_.hProcess, INFINITE);
  ::CloseHandle(anchor_.hThread);
  ::CloseHandle(anchor_.hProcess);
  anchor_ = {};
}

// The processes go first, then the handles on the console, then the console itself. The drain can
// be joined only after that, and outputRead_ is closed last of all that concerns it, since the
// drain reads from it until it ends.
PseudoConsole::~PseudoConsole() {
  EndAnchor();
  if (program_.hProcess != nullptr) {
    if (::WaitForSingleObject(program_.hProcess, 0) != WAIT_OBJECT_0) {
      ::TerminateProcess(program_.hProcess, 1);
    }
    ::WaitForSingleObject(program_.hProcess, INFINITE);
    ::CloseHandle(program_.hThread);
    ::CloseHandle(program_.hProcess);
  }
  if (input_ != INVALID_HANDLE_VALUE) ::CloseHandle(input_);
  if (screen_ != INVALID_HANDLE_VALUE) ::CloseHandle(screen_);
  // Closing the console closes its end of the output pipe, which ends the
  // drain.
  if (console_ != nullptr) ::ClosePseudoConsole(static_cast<HPCON>(console_));
  if (drain_.joinable()) drain_.join();
  if (outputRead_ != nullptr) ::CloseHandle(outputRead_);
  if (inputWrite_ != nullptr) ::CloseHandle(inputWrite_);
}

// Relies on the console and handles the constructor made, so ready() should hold first. The
// process is kept in program_, which the waits, Interrupt and the destructor use.
bool PseudoConsole::Start(const std::string& directory,
                          const std::vector<std::string>& arguments) {
  std::wstring line = ProgramPath(DemoprepBinary());
  for (const std::string& word : arguments) line += L" " + Quoted(word);
  const std::wstring folder = NativePath(directory).wstring();
  return StartIn(console_, line, folder.c_str(), input_, screen_, &program_);
}

void PseudoConsole::Type(const std::string& bytes) {
  DWORD written = 0;
  ::WriteFile(inputWrite_, bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

// Each key becomes one record and nothing is added: a full key stroke takes two entries, one with
// `down` true and one with it false. They are written in one call, in the order given.
void PseudoConsole::Press(const std::vector<Key>& keys) {
  std::vector<INPUT_RECORD> records;
  for (const Key& key : keys) {
    INPUT_RECORD record{};
    record.EventType = KEY_EVENT;
    record.Event.KeyEvent.bKeyDown = key.down;
    record.Event.KeyEvent.wRepeatCount = 1;
    record.Event.KeyEvent.wVirtualKeyCode = key.virtualKey;
    // Key carries no scan code, so it is derived from the virtual key.
    record.Event.KeyEvent.wVirtualScanCode =
        static_cast<WORD>(::MapVirtualKeyW(key.virtualKey, MAPVK_VK_TO_VSC));
    record.Event.KeyEvent.uChar.UnicodeChar = key.character;
    record.Event.KeyEvent.dwControlKeyState = key.controlKeys;
    records.push_back(record);
  }
  DWORD written = 0;
  ::WriteConsoleInputW(input_, records.data(),
                       static_cast<DWORD>(records.size()), &written);
}

bool PseudoConsole::Interrupt() {
  // Attached for the time of the call, the test itself ignoring the event.
  if (!::AttachConsole(program_.dwProcessId)) return false;
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  // Group 0 means every process on the caller's console, which is why the test attaches first and
  // why it must ignore the event itself.
  const bool sent = ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
  ::FreeConsole();
  return sent;
}

// The wait also stops when the program ends, so the screen is looked at once more to decide: text
// shown just before the end still counts, and an end without it gives false.
bool PseudoConsole::WaitForScreen(const std::string& text, int seconds) {
  return Await(seconds,
               [&] {
                 return Screen().find(text) != std::string::npos || Ended();
               }) &&
         Screen().find(text) != std::string::npos;
}

// An empty queue says that the events were taken out, not that the program has finished acting on
// them. If the program has ended the answer is false, even with the queue empty.
bool PseudoConsole::WaitForInputRead(int seconds) {
  return Await(seconds,
               [&] {
                 DWORD events = 1;
                 return (::GetNumberOfConsoleInputEvents(input_, &events) &&
                         events == 0) ||
                        Ended();
               }) &&
         !Ended();
}

// False before Start, when there is no process yet. The wait of 0 milliseconds just asks for the
// state.
bool PseudoConsole::Ended() const {
  return program_.hProcess != nullptr &&
         ::WaitForSingleObject(program_.hProcess, 0) == WAIT_OBJECT_0;
}

bool PseudoConsole::WaitForExit(DWORD milliseconds, DWORD* status) {
  if (::WaitForSingleObject(program_.hProcess, milliseconds) != WAIT_OBJECT_0) {
    return false;
  }
  if (status != nullptr) ::GetExitCodeProcess(program_.hProcess, status);
  return true;
}

std::vector<std::string> PseudoConsole::Rows() { return RowsOf(true); }

std::vector<std::string> PseudoConsole::RowsOf(bool trimmed) {
  std::vector<std::string> rows;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(screen_, &info)) return rows;
  const SMALL_RECT window = info.srWindow;
  // The window's edges are inclusive, hence the 1: from column 0 to column 79 is a width of 80.
  const DWORD width = static_cast<DWORD>(window.Right - window.Left + 1);
  for (SHORT row = window.Top; row <= window.Bottom; ++row) {
    std::wstring text(width, L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(screen_, text.data(), width,
                                  COORD{window.Left, row}, &read);
    // Cut to the cells really read; a failed call leaves `read` at 0 and so gives an empty row,
    // which keeps the later rows at their index.
    text.resize(read);
    while (trimmed && !text.empty() && text.back() == L' ') text.pop_back();
    rows.push_back(Utf8Of(text));
  }
  return rows;
}

std::string PseudoConsole::Screen() {
  std::string all;
  // The rows are joined untrimmed and without line ends, so a text that wraps is found whole: in a
  // window 10 wide, "     Hello" followed by "World     " contains "HelloWorld".
  for (const std::string& row : RowsOf(false)) all += row;
  return all;
}

DWORD PseudoConsole::InputMode() {
  // Stays 0 when the mode cannot be read.
  DWORD mode = 0;
  ::GetConsoleMode(input_, &mode);
  return mode;
}

DWORD PseudoConsole::ScreenMode() {
  DWORD mode = 0;
  ::GetConsoleMode(screen_, &mode);
  return mode;
}

WORD PseudoConsole::ScreenAttributes() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(screen_, &info);
  return info.wAttributes;
}

}  // namespace demoprep
