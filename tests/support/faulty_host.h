// FaultyHost: a Host for tests that forwards file calls to a real host and can
// make any one of them refuse, fail or move fewer bytes, or stop the "process"
// dead after a chosen call.
//
// Console calls are not forwarded unless `forwardConsole` is set: what the
// program writes is kept for the test to read, and whether standard input and
// output are terminals, the screen size and key presses are whatever the test
// sets.
#ifndef DEMOPREP_TESTS_SUPPORT_FAULTY_HOST_H_
#define DEMOPREP_TESTS_SUPPORT_FAULTY_HOST_H_

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"

namespace demoprep {

enum class HostCall {
  kOpen,
  kCreate,
  kIdentify,
  kClose,
  kReadAtOffset,
  kWriteAtOffset,
  kTruncate,
  kFlush,
  kBeginReplacement,
  kCommitReplacement,
  kDiscardReplacement
};

const char* HostCallName(HostCall call);
const char* HostErrorName(HostError error);

// Thrown by every file call after the one that StopAfter names; nothing the
// program does reaches the files from then on.
struct HostStopped : std::runtime_error {
  HostStopped() : std::runtime_error("host stopped") {}
};

struct Fault {
  Fault(HostError error = HostError::kOther,
        std::optional<std::size_t> transfer = std::nullopt)
      : error(error), transfer(transfer) {}
  // The call throws std::bad_alloc, as the host's own allocations would when
  // memory runs out.
  static Fault OutOfMemory() {
    Fault fault;
    fault.outOfMemory = true;
    return fault;
  }
  HostError error = HostError::kOther;
  // For ReadAtOffset and WriteAtOffset: the bytes that still move before the
  // fault.
  std::optional<std::size_t> transfer;
  bool outOfMemory = false;
};

class FaultyHost : public Host {
 public:
  explicit FaultyHost(Host& inner) : inner_(inner) {}
  ~FaultyHost() override;
  FaultyHost(const FaultyHost&) = delete;
  FaultyHost& operator=(const FaultyHost&) = delete;

  // The `number`-th file call (1-based, all kinds counted) meets `fault`.
  void FailCall(int number, Fault fault);
  // The `occurrence`-th call of `kind` (1-based) meets `fault`.
  void FailCall(HostCall kind, int occurrence, Fault fault);
  // File calls after the `number`-th throw HostStopped, but for Close and
  // the removal of a temporary (DiscardReplacement): the end of a process
  // gives its handles back, and leaves a temporary file where it is.
  void StopAfter(int number) { stopAfter_ = number; }

  const std::vector<HostCall>& calls() const { return calls_; }
  // How many bytes each WriteAtOffset asked to write, in order.
  const std::vector<std::size_t>& writeCounts() const { return writeCounts_; }
  // The `number`-th console write (1-based, screen and standard output
  // counted together) throws std::bad_alloc instead.
  void OutOfMemoryAtConsoleWrite(int number) { consoleOutOfMemory_ = number; }

  // Console, as the test sets and reads it.
  bool forwardConsole = false;
  bool outputIsTerminal = false;
  bool inputIsTerminal = false;
  ScreenSize geometry{25, 80};
  std::string screenBytes;
  std::string standardOutput;
  int keysAwaited = 0;
  std::vector<std::pair<int, int>> tonesStarted;
  int tonesStopped = 0;

  Opened Open(std::string_view name, Access access) override;
  HostError Create(std::string_view name) override;
  Identified Identify(std::string_view name) override;
  HostError Close(HostHandle handle) override;
  Transferred ReadAtOffset(HostHandle handle, std::int64_t offset, char* into,
                           std::size_t count) override;
  Transferred ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                               char* into, std::size_t count) override;
  Transferred WriteAtOffset(HostHandle handle, std::int64_t offset,
                            const char* from, std::size_t count) override;
  HostError Truncate(HostHandle handle, std::int64_t length) override;
  HostError Flush(HostHandle handle) override;
  // A refusal of kBeginReplacement makes the run write in place.
  std::unique_ptr<Replacement> BeginReplacement(std::string_view name,
                                                HostHandle original,
                                                FileIdentity identity) override;
  // The probes go to the real host as they are, uncounted.
  Probed ProbeOpen(std::string_view name, Access access) override;
  Probed ProbeCreate(std::string_view name) override;
  Probed ProbeReplacement(std::string_view name, HostHandle original,
                          FileIdentity identity) override;
  Room ProbeWrite(std::int64_t offset, std::size_t count,
                  std::int64_t length) override;

  bool StandardOutputIsTerminal() override;
  bool StandardInputIsTerminal() override;
  ScreenSize ScreenGeometry() override;
  void DrawScreen(const ScreenUpdate& update) override;
  void WriteStandardOutput(std::string_view bytes) override;
  void WaitForKey() override;
  void Pause(int milliseconds) override;
  void StartTone(int hertz, int milliseconds) override;
  void StopTone() override;

 private:
  class FaultyReplacement;
  bool stopped() const;
  template <typename Transfer>
  Transferred Move(HostCall kind, std::size_t count, Transfer transfer);
  // Counts the call and gives the fault it is to meet, if any.
  std::optional<Fault> Enter(HostCall kind);

  struct Rule {
    std::optional<HostCall> kind;
    int number;
    Fault fault;
  };

  Host& inner_;
  std::vector<Rule> rules_;
  // Counts a console write; throws when it is the one to run out of memory.
  void EnterConsoleWrite();

  std::vector<HostCall> calls_;
  std::vector<std::size_t> writeCounts_;
  std::optional<int> stopAfter_;
  // Temporaries left as a stopped process leaves them, until this host goes.
  std::vector<std::unique_ptr<Replacement>> abandoned_;
  std::optional<int> consoleOutOfMemory_;
  int consoleWrites_ = 0;
};

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_FAULTY_HOST_H_
