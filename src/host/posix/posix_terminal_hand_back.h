// TerminalHandBack: what hands the terminal back as the program found it
// when a signal stops or ends the process, on POSIX.
//
// There is one per process, TerminalHandBack::OfProcess(), made before any
// code runs (it needs no constructor to run) and never destroyed: the
// signal handlers read it at any moment of the process's life. Install()
// puts the handlers in place, once per process; the console calls it at
// its first write to the screen and at the key wait. From then on every
// signal that ends the process, and SIGTSTP, first resets the screen's
// attributes and, during the key wait, puts the terminal's modes back; the
// signal then takes its default course. Not handled: SIGKILL and SIGSTOP,
// which cannot be caught; SIGTTIN and SIGTTOU, which stop a process that
// touches the terminal from the background, when the terminal is the
// shell's; and SIGPIPE and SIGXFSZ, which the program ignores from its start
// (PosixProcess::Start). A key wait that was stopped sets its
// modes again when continued. A signal the program was started ignoring, or
// that someone else handles, is left as it was.
//
// The handlers only read what it holds; the screen changes in one store,
// the modes and the key wait's flag only with the handled signals blocked.
#ifndef DEMOPREP_HOST_POSIX_POSIX_TERMINAL_HAND_BACK_H_
#define DEMOPREP_HOST_POSIX_POSIX_TERMINAL_HAND_BACK_H_

#include <signal.h>
#include <termios.h>

namespace demoprep {

class TerminalHandBack {
 public:
  static TerminalHandBack& OfProcess();

  // Installs the handlers; later calls do nothing.
  void Install();

  // The screen, a descriptor, is written to from now on; its attributes are
  // reset when a signal ends or stops the process.
  void ScreenWritten(int screen) { screen_ = screen; }
  // The screen is closed: nothing is written to it any more.
  void ScreenClosed(int screen);
  int screen() const { return screen_; }

  // The key wait changes the modes of standard input from `found` to `key`.
  // Call it with the handled signals blocked (see BlockHandled) as the
  // modes change, and LeaveKeyMode when they are put back.
  void EnterKeyMode(const termios& found, const termios& key);
  void LeaveKeyMode() { inKeyMode_ = 0; }
  const termios& foundModes() const { return foundModes_; }

  // The signals the handlers take, for sigprocmask.
  static sigset_t HandledSignals();

  // What the handlers do. Async-signal-safe.
  void HandBack() const;
  void ResumeKeyMode() const;

  TerminalHandBack(const TerminalHandBack&) = delete;
  TerminalHandBack& operator=(const TerminalHandBack&) = delete;

 private:
  constexpr TerminalHandBack() = default;

  static TerminalHandBack process_;

  volatile sig_atomic_t screen_ = -1;    // the screen, once written to
  volatile sig_atomic_t inKeyMode_ = 0;  // the key wait changed the modes
  termios foundModes_{};                 // the modes the key wait found
  termios keyModes_{};                   // the modes it waits in
  bool installed_ = false;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_POSIX_POSIX_TERMINAL_HAND_BACK_H_
