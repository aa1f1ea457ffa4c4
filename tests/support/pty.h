// Pseudo-terminals for the tests that put a process on a terminal: the pair
// of ends, a child started in a session of its own on the terminal end, and
// waiting for a child or reading what it shows, each within a time limit.
//
// The test owns both ends for the life of the Pty: the controller end, where
// it reads what the terminal shows and types keys, and the terminal end, which
// a child takes as its controlling terminal and whose modes the test reads
// before and after the child's run.
#ifndef DEMOPREP_TESTS_SUPPORT_PTY_H_
#define DEMOPREP_TESTS_SUPPORT_PTY_H_

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

namespace demoprep {

// A terminal's size in rows and columns.
struct Geometry {
  int rows = 0;
  int columns = 0;
};

// "80x25".
void PrintTo(const Geometry& size, std::ostream* out);

class Pty {
 public:
  // A new pseudo-terminal, of `size` when given; throws std::runtime_error
  // when there is none to be had.
  explicit Pty(std::optional<Geometry> size = std::nullopt);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int controller() const { return controller_; }
  int terminal() const { return terminal_; }

  termios Modes() const;
  tcflag_t LocalModes() const;
  void SetLocalModes(tcflag_t local) const;
  // The terminal passes output on exactly as written: no line-end
  // translation.
  void SendOutputAsItIs() const;
  // Waits until the terminal's echo is off; false when it is still on after
  // some seconds.
  bool AwaitEchoOff() const;

 private:
  int controller_ = -1;
  int terminal_ = -1;
};

// Forks a child that leads a session of its own with the terminal of `pty`
// as its controlling terminal and its standard input, output and error, and
// there runs `child`, which ends with an exec or _exit (the child exits with
// 0 should it return). The child exits with 124 when it cannot take the
// terminal.
pid_t StartOnTerminal(const Pty& pty, const std::function<void()>& child);

// The child's wait status; a child still there after `limit` is killed (and
// then reports SIGKILL).
int WaitForChild(pid_t child,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));

struct ChildExit {
  int status = 0;         // the child's wait status
  bool timedOut = false;  // it was killed for taking too long
};

// Passes everything the terminal of `pty` shows to `shown` until `child` has
// gone and nothing is left to read, or `limit` has passed: the child is then
// killed.
ChildExit ReadUntilGone(const Pty& pty, pid_t child,
                        const std::function<void(std::string_view)>& shown,
                        std::chrono::milliseconds limit);

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_PTY_H_
