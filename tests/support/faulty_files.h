// FaultyFiles: files for tests that forward every call to a real host's and
// can make any one of them refuse, fail or move fewer bytes, or stop the
// "process" dead after a chosen call. The real files must outlive them.
#ifndef DEMOPREP_TESTS_SUPPORT_FAULTY_FILES_H_
#define DEMOPREP_TESTS_SUPPORT_FAULTY_FILES_H_

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/file_host.h"

namespace demoprep {

enum class HostCall {
  kOpen,
  kCreate,
  kIdentify,
  kClose,
  kReadAtOffset,
  kReadAnewAtOffset,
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
  // A write that answers that every byte moved and moves none, as a driver
  // that loses it does.
  static Fault Dropped() {
    Fault fault(HostError::kNone);
    fault.dropped = true;
    return fault;
  }
  // The same fault, for which the host gives `words` as the system's own.
  Fault Because(std::string words) const {
    Fault fault = *this;
    fault.reason = std::move(words);
    return fault;
  }
  // The same fault, met once the call was made: a commit that put the new
  // file in place and then could not flush the directory.
  Fault AfterTheCall() const {
    Fault fault = *this;
    fault.afterTheCall = true;
    return fault;
  }
  HostError error = HostError::kOther;
  // For ReadAtOffset and WriteAtOffset: the bytes that still move before the
  // fault.
  std::optional<std::size_t> transfer;
  bool outOfMemory = false;
  bool dropped = false;
  std::string reason;  // what RefusalReason gives after it
  bool afterTheCall = false;
};

class FaultyFiles : public FileHost {
 public:
  explicit FaultyFiles(FileHost& inner) : inner_(inner) {}
  ~FaultyFiles() override;
  FaultyFiles(const FaultyFiles&) = delete;
  FaultyFiles& operator=(const FaultyFiles&) = delete;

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

  Opened Open(std::string_view name, Access access) override;
  HostError Create(std::string_view name) override;
  Identified Identify(std::string_view name) override;
  HostError Close(HostHandle handle) override;
  Transferred ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                               char* into, std::size_t count) override;
  Transferred ReadAnewAtOffset(std::string_view name, HostHandle handle,
                               std::int64_t offset, char* into,
                               std::size_t count) override;
  Transferred WriteAtOffset(HostHandle handle, std::int64_t offset,
                            const char* from, std::size_t count) override;
  HostError Truncate(HostHandle handle, std::int64_t length) override;
  HostError Flush(HostHandle handle) override;
  // A refusal of kBeginReplacement makes the run write in place.
  std::unique_ptr<Replacement> BeginReplacement(std::string_view name,
                                                HostHandle original,
                                                FileIdentity identity) override;
  // The words of the fault the last call met, or else the real host's.
  std::string RefusalReason() override;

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

  FileHost& inner_;
  std::vector<Rule> rules_;

  std::vector<HostCall> calls_;
  std::vector<std::size_t> writeCounts_;
  std::optional<int> stopAfter_;
  // The words of the fault the last call met; nullopt when it met none.
  std::optional<std::string> faultReason_;
  // Temporaries left as a stopped process leaves them, until this host goes.
  std::vector<std::unique_ptr<Replacement>> abandoned_;
};

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_FAULTY_FILES_H_
