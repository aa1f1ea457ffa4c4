// FakeConsole: a console for tests that keeps what the program writes for
// the test to read; whether standard input and output are terminals, the
// screen size and the key presses are whatever the test sets.
#ifndef DEMOPREP_TESTS_SUPPORT_FAKE_CONSOLE_H_
#define DEMOPREP_TESTS_SUPPORT_FAKE_CONSOLE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/console_host.h"

namespace demoprep {

class FakeConsole : public ConsoleHost {
 public:
  // The `number`-th console write (1-based, screen and standard output
  // counted together) throws std::bad_alloc instead.
  void OutOfMemoryAtConsoleWrite(int number) { outOfMemoryAt_ = number; }

  bool outputIsTerminal = false;
  bool inputIsTerminal = false;
  ScreenSize geometry{25, 80};
  std::string screenBytes;  // as a terminal would get them
  std::string standardOutput;
  int keysAwaited = 0;
  // Each pause and key wait as it came, with how many bytes standard output
  // held then: the order a user at the console meets them in.
  struct Wait {
    bool forKey;
    int milliseconds;  // of a pause
    std::size_t outputBefore;
    friend bool operator==(const Wait&, const Wait&) = default;
  };
  std::vector<Wait> waits;
  std::vector<std::pair<int, int>> tonesStarted;  // hertz, milliseconds
  int tonesStopped = 0;

  bool StandardOutputIsTerminal() override { return outputIsTerminal; }
  bool StandardInputIsTerminal() override { return inputIsTerminal; }
  ScreenSize ScreenGeometry() override { return geometry; }
  void DrawScreen(const ScreenUpdate& update) override;
  void WriteStandardOutput(std::string_view bytes) override;
  void WaitForKey() override {
    ++keysAwaited;
    waits.push_back({true, 0, standardOutput.size()});
  }
  void Pause(int milliseconds) override {
    waits.push_back({false, milliseconds, standardOutput.size()});
  }
  void StartTone(int hertz, int milliseconds) override {
    tonesStarted.emplace_back(hertz, milliseconds);
  }
  void StopTone() override { ++tonesStopped; }

 private:
  // Counts a write; throws when it is the one to run out of memory.
  void EnterWrite();

  std::optional<int> outOfMemoryAt_;
  int writes_ = 0;
};

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_FAKE_CONSOLE_H_
