// ConsoleHandBack: the console as this process found it, to be handed back
// when a console event (Ctrl+C, Ctrl+Break, a closed console window) ends
// the process: the screen's text attributes and mode, and, during the key
// wait, the input's mode.
//
// There is one, for the process (ConsoleHandBack::OfProcess()), and it is
// the one keeper of the console's state as found: the WindowsConsole tells
// it what it finds, what to hand back as it changes the console, and
// installs its control handler at the first change, with Install. The
// handler runs on a thread the system starts for the event and reads only
// this object, whose fields are atomic: the screen's values are stored
// before the screen itself, which the handler reads first.
//
// Lifetime: it lives for the whole process. It is constant-initialised and
// has nothing to destroy, so the handler finds it whole whenever it runs,
// also while the process exits; the handler is therefore never removed.
// What the console no longer holds is let go of (LetGoOfScreen,
// LetGoOfInput), and the handler then leaves it alone.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_HAND_BACK_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_HAND_BACK_H_

#include <atomic>

namespace demoprep {

class ConsoleHandBack {
 public:
  static ConsoleHandBack& OfProcess();
  ConsoleHandBack(const ConsoleHandBack&) = delete;
  ConsoleHandBack& operator=(const ConsoleHandBack&) = delete;

  // Installs the control handler, once for the process; later calls do
  // nothing.
  void Install();

  // The screen's text attributes and mode as the console found them, before
  // any change.
  void FoundScreen(unsigned short attributes, unsigned long mode);
  unsigned short foundAttributes() const { return foundAttributes_; }
  unsigned long foundScreenMode() const { return foundScreenMode_; }
  // From the first change to `screen` on, it is handed back: reset by
  // virtual terminal sequences when it takes them, else to the attributes
  // found; and to the mode found when `modeChanged`.
  void HoldScreen(void* screen, bool terminalSequences, bool modeChanged);
  // Whether `screen` is the one held.
  bool HoldsScreen(void* screen) const;
  // `screen`, when it is the one held, gets the mode found back if it was
  // changed, and is no longer handed back.
  void ReleaseScreen(void* screen);
  // During the key wait, `input` is handed back in `foundMode`.
  void HoldInput(void* input, unsigned long foundMode);
  void LetGoOfInput();

  // Puts back what is held; what the control handler does.
  void HandBack() const;

 private:
  constexpr ConsoleHandBack() = default;

  static ConsoleHandBack process_;

  std::atomic<bool> installed_{false};
  std::atomic<void*> screen_{nullptr};  // none while null
  std::atomic<bool> terminalSequences_{false};
  std::atomic<unsigned short> foundAttributes_{0x07};
  std::atomic<unsigned long> foundScreenMode_{0};
  std::atomic<bool> screenModeChanged_{false};
  std::atomic<void*> input_{nullptr};
  std::atomic<unsigned long> foundInputMode_{0};
  std::atomic<bool> inKeyWait_{false};
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_HAND_BACK_H_
