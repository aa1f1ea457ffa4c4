// PseudoConsole: demoprep.exe run in a console of its own, as from Explorer,
// with the test in the place of the user: it types keys, reads the screen
// and the console's modes while the program runs and after it ended.
//
// The console is a pseudo console of the given size. The program is its only
// process: the test holds handles of the console's input and screen buffer,
// got once through a short-lived anchor process it attached to, and is not
// attached itself. Keys go in either as bytes of the console's input
// (PseudoConsole::Type, the way a terminal sends them, Ctrl+C included) or as
// input records (PseudoConsole::Press), which can say what bytes cannot: a
// key let go, or Shift or Ctrl alone.
//
// Every wait is for a state the program reaches, bounded so that a program
// that never reaches it fails the test instead of hanging it.
#ifndef DEMOPREP_TESTS_SUPPORT_PSEUDO_CONSOLE_H_
#define DEMOPREP_TESTS_SUPPORT_PSEUDO_CONSOLE_H_

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace demoprep {

// A key as an input record: `down` or let go, its virtual key code and
// character (0 for none) and the control keys held.
struct Key {
  bool down;
  WORD virtualKey;
  wchar_t character;
  DWORD controlKeys = 0;
};

class PseudoConsole {
 public:
  // With `shared`, the anchor stays attached until the console goes, as a
  // shell would that started the program.
  PseudoConsole(short columns, short rows, bool shared = false);
  ~PseudoConsole();
  PseudoConsole(const PseudoConsole&) = delete;
  PseudoConsole& operator=(const PseudoConsole&) = delete;

  // Whether the console and its handles were made; what failed otherwise.
  bool ready() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }

  // Starts demoprep.exe in `directory` with its standard handles on the
  // console; false when it could not be started.
  bool Start(const std::string& directory,
             const std::vector<std::string>& arguments = {});

  void Type(const std::string& bytes);
  void Press(const std::vector<Key>& keys);
  // Ctrl+C for the console's processes, as the console sends it; false when
  // it could not be sent.
  bool Interrupt();

  // Waits until the screen shows `text`, at most `seconds` and not past the
  // program's end.
  bool WaitForScreen(const std::string& text, int seconds = 30);
  // Waits until the console's input holds no event, at most `seconds` and
  // not past the program's end.
  bool WaitForInputRead(int seconds = 30);
  // Waits for the program's end, at most `milliseconds`; its exit status.
  bool WaitForExit(DWORD milliseconds, DWORD* status = nullptr);

  // The visible window's rows, as text with trailing blanks removed.
  std::vector<std::string> Rows();
  // The whole window's text, one row after the other.
  std::string Screen();
  // The console's screen buffer, the test's own handle on it: the program
  // gets it as its standard output and error.
  HANDLE screen() const { return screen_; }
  DWORD InputMode();
  DWORD ScreenMode();
  WORD ScreenAttributes();

 private:
  std::vector<std::string> RowsOf(bool trimmed);
  bool Ended() const;
  void EndAnchor();

  std::string failure_;
  HANDLE inputWrite_ = nullptr;
  HANDLE outputRead_ = nullptr;
  void* console_ = nullptr;  // the HPCON
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE screen_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION program_{};
  PROCESS_INFORMATION anchor_{};
  std::thread drain_;
};

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_PSEUDO_CONSOLE_H_
