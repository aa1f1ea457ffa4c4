/*
 * Each file call passes through Enter, which records it in calls_ and looks for a rule that
 * FailCall registered for it. With no rule the call goes on to the inner host; with one, the
 * caller gets the fault's error, and the inner call is skipped, cut short or still made, depending
 * on the operation. Reads and writes share Move, which handles partial transfers. BeginReplacement
 * wraps the inner replacement so that its calls join the same count and rules. Rules and the stop
 * point count from the first call recorded, so they are best set before the code under test runs.
 */
#include "support/faulty_files.h"

#include <algorithm>
#include <new>

namespace demoprep {

const char* HostCallName(HostCall call) {
  switch (call) {
    case HostCall::kOpen:
      return "Open";
    case HostCall::kCreate:
      return "Create";
    case HostCall::kIdentify:
      return "Identify";
    case HostCall::kClose:
      return "Close";
    case HostCall::kReadAtOffset:
      return "ReadAtOffset";
    case HostCall::kReadAnewAtOffset:
      return "ReadAnewAtOffset";
    case HostCall::kWriteAtOffset:
      return "WriteAtOffset";
    case HostCall::kTruncate:
      return "Truncate";
    case HostCall::kFlush:
      return "Flush";
    case HostCall::kBeginReplacement:
      return "BeginReplacement";
    case HostCall::kCommitReplacement:
      return "CommitReplacement";
    case HostCall::kDiscardReplacement:
      return "DiscardReplacement";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new enumerator lacks a name.
  return "?";
}

const char* HostErrorName(HostError error) {
  switch (error) {
    case HostError::kNone:
      return "none";
    case HostError::kNotFound:
      return "not found";
    case HostError::kPathNotFound:
      return "path not found";
    case HostError::kAccessDenied:
      return "access denied";
    case HostError::kSharingConflict:
      return "sharing conflict";
    case HostError::kDirectoryFull:
      return "directory full";
    case HostError::kDeviceFull:
      return "device full";
    case HostError::kWriteFault:
      return "write fault";
    case HostError::kDeviceError:
      return "device error";
    case HostError::kDeviceUnavailable:
      return "device unavailable";
    case HostError::kNotReady:
      return "not ready";
    case HostError::kUnknownMedium:
      return "unknown medium";
    case HostError::kOther:
      return "other";
    case HostError::kNoLongerEmpty:
      return "no longer empty";
  }
  return "?";
}

// An empty kind makes Enter compare the number with the overall count instead of the count of one
// kind.
void FaultyFiles::FailCall(int number, Fault fault) {
  rules_.push_back({std::nullopt, number, fault});
}

void FaultyFiles::FailCall(HostCall kind, int occurrence, Fault fault) {
  rules_.push_back({kind, occurrence, fault});
}

// With StopAfter(3), the third call still goes through, because only two are recorded when Enter
// asks; from then on this holds. StopAfter(0) stops the very first call.
bool FaultyFiles::stopped() const {
  return stopAfter_ && static_cast<int>(calls_.size()) >= *stopAfter_;
}

std::optional<Fault> FaultyFiles::Enter(HostCall kind) {
  // Thrown before the call is recorded, so calls() ends with the last call that was let through.
  if (stopped()) throw HostStopped();
  calls_.push_back(kind);
  // Cleared on each counted call, so that words from an earlier fault are not given for a later
  // refusal.
  faultReason_.reset();
  const int overall = static_cast<int>(calls_.size());
  // The current call is already in calls_, so the count is 1-based: after Open, Write, Write, the
  // second write has ofKind 2 and overall 3.
  const int ofKind =
      static_cast<int>(std::count(calls_.begin(), calls_.end(), kind));
  // Rules are tried in the order they were added and the first match wins. A rule is not used up,
  // but its number can match only once as the counts grow.
  for (const Rule& rule : rules_) {
    if (rule.kind ? (*rule.kind == kind && rule.number == ofKind)
                  : rule.number == overall) {
      // Leaves faultReason_ empty, so RefusalReason then asks the inner host.
      if (rule.fault.outOfMemory) throw std::bad_alloc();
      faultReason_ = rule.fault.reason;
      return rule.fault;
    }
  }
  return std::nullopt;
}

Opened FaultyFiles::Open(std::string_view name, Access access) {
  // A faulted call never reaches the inner host, so a faulted Create makes no file and a faulted
  // Truncate or Flush leaves the file alone.
  if (auto fault = Enter(HostCall::kOpen)) return {fault->error};
  return inner_.Open(name, access);
}

HostError FaultyFiles::Create(std::string_view name) {
  if (auto fault = Enter(HostCall::kCreate)) return fault->error;
  return inner_.Create(name);
}

Identified FaultyFiles::Identify(std::string_view name) {
  if (auto fault = Enter(HostCall::kIdentify)) return {fault->error};
  return inner_.Identify(name);
}

HostError FaultyFiles::Close(HostHandle handle) {
  // A stopped process's handles are given back all the same, and closing one
  // changes no file; so a close never throws, also while unwinding.
  if (stopped()) return inner_.Close(handle);
  std::optional<Fault> fault = Enter(HostCall::kClose);
  // The real handle is closed even when a fault is due, so a simulated failure leaks nothing; the
  // fault's error then replaces the real result.
  HostError closed = inner_.Close(handle);
  return fault ? fault->error : closed;
}

// A transfer that meets a fault still moves the bytes the fault lets through,
// then reports the fault's error.
template <typename Transfer>
Transferred FaultyFiles::Move(HostCall kind, std::size_t count,
                              Transfer transfer) {
  if (auto fault = Enter(kind)) {
    // The full count is claimed without calling the transfer; for a read, the buffer stays as it
    // was.
    if (fault->dropped) return {HostError::kNone, count};
    // With count 100, a fault that lets 40 through moves 40, and one that lets 200 through moves
    // all 100 but still reports its error. Without a set transfer nothing moves.
    std::size_t moved = std::min(count, fault->transfer.value_or(0));
    Transferred done{};
    if (moved > 0) done = transfer(moved);
    // The count is what the inner host really moved, which may be less than asked; its own error
    // gives way to the fault's.
    return {fault->error, done.count};
  }
  return transfer(count);
}

Transferred FaultyFiles::ReadSomeAtOffset(HostHandle handle,
                                          std::int64_t offset, char* into,
                                          std::size_t count) {
  return Move(HostCall::kReadAtOffset, count, [&](std::size_t n) {
    return inner_.ReadSomeAtOffset(handle, offset, into, n);
  });
}

Transferred FaultyFiles::ReadAnewAtOffset(std::string_view name,
                                          HostHandle handle,
                                          std::int64_t offset, char* into,
                                          std::size_t count) {
  return Move(HostCall::kReadAnewAtOffset, count, [&](std::size_t n) {
    return inner_.ReadAnewAtOffset(name, handle, offset, into, n);
  });
}

Transferred FaultyFiles::WriteAtOffset(HostHandle handle, std::int64_t offset,
                                       const char* from, std::size_t count) {
  // Recorded before Move, which may throw, and as the size requested rather than moved. The check
  // keeps one entry for each write in calls_.
  if (!stopped()) writeCounts_.push_back(count);
  return Move(HostCall::kWriteAtOffset, count, [&](std::size_t n) {
    return inner_.WriteAtOffset(handle, offset, from, n);
  });
}

HostError FaultyFiles::Truncate(HostHandle handle, std::int64_t length) {
  if (auto fault = Enter(HostCall::kTruncate)) return fault->error;
  return inner_.Truncate(handle, length);
}

HostError FaultyFiles::Flush(HostHandle handle) {
  if (auto fault = Enter(HostCall::kFlush)) return fault->error;
  return inner_.Flush(handle);
}

// The real host's replacement, its calls counted and faulted like the
// host's own: a write as WriteAtOffset, a flush as Flush, the commit as
// CommitReplacement and the removal of an uncommitted temporary as
// DiscardReplacement.
class FaultyFiles::FaultyReplacement : public Replacement {
 public:
  // Keeps a reference to the host, so a replacement must be destroyed before the FaultyFiles that
  // made it.
  FaultyReplacement(FaultyFiles& host, std::unique_ptr<Replacement> inner)
      : host_(host), inner_(std::move(inner)) {}
  // Never throws: it runs while a stopped run unwinds. A stopped process
  // cannot remove its temporary, and a faulty removal leaves it too: the
  // temporary is then kept as it is until the host goes.
  ~FaultyReplacement() override {
    // Empty after a successful commit: there is no temporary to remove and no discard is counted.
    if (!inner_) return;
    // The stop is tested first because Enter would throw HostStopped. If neither condition holds,
    // inner_ is destroyed as a member right after this body.
    if (host_.stopped() || host_.Enter(HostCall::kDiscardReplacement)) {
      host_.abandoned_.push_back(std::move(inner_));
    }
  }
  FaultyReplacement(const FaultyReplacement&) = delete;
  FaultyReplacement& operator=(const FaultyReplacement&) = delete;

  Transferred Write(std::int64_t offset, const char* from,
                    std::size_t count) override {
    if (!host_.stopped()) host_.writeCounts_.push_back(count);
    return host_.Move(HostCall::kWriteAtOffset, count, [&](std::size_t n) {
      return inner_->Write(offset, from, n);
    });
  }
  HostError Flush() override {
    if (auto fault = host_.Enter(HostCall::kFlush)) return fault->error;
    return inner_->Flush();
  }
  Opened Commit() override {
    std::optional<Fault> fault = host_.Enter(HostCall::kCommitReplacement);
    // An ordinary fault keeps the commit from happening, and inner_ stays, so the destructor later
    // counts a discard.
    if (fault && !fault->afterTheCall) return {fault->error};
    Opened committed = inner_->Commit();
    if (committed.handle != kNoHandle) inner_.reset();
    // A fault after the call reports its error along with the valid handle; if the real commit
    // failed, its own error stands.
    if (fault && committed.handle != kNoHandle) committed.error = fault->error;
    return committed;
  }
  std::string RefusalReason() override {
    // Set even when the fault was given no words, so the inner replacement's reason is not shown
    // for a simulated failure.
    if (host_.faultReason_) return *host_.faultReason_;
    return inner_ ? inner_->RefusalReason() : std::string();
  }

 private:
  FaultyFiles& host_;
  std::unique_ptr<Replacement> inner_;
};

FaultyFiles::~FaultyFiles() = default;

std::string FaultyFiles::RefusalReason() {
  return faultReason_ ? *faultReason_ : inner_.RefusalReason();
}

std::unique_ptr<Replacement> FaultyFiles::BeginReplacement(
    std::string_view name, HostHandle original, FileIdentity identity) {
  // Any fault refuses, whatever its error, since a null result carries none; RefusalReason gives
  // its words.
  if (Enter(HostCall::kBeginReplacement)) return nullptr;
  std::unique_ptr<Replacement> inner =
      inner_.BeginReplacement(name, original, identity);
  if (!inner) return nullptr;
  return std::make_unique<FaultyReplacement>(*this, std::move(inner));
}

}  // namespace demoprep
