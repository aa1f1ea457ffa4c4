#include "prep/run_witness.h"

#include <new>
#include <utility>

#include "prep/run_frame.h"

namespace demoprep {

namespace {

std::intptr_t KeyOf(HostHandle handle) {
  return static_cast<std::intptr_t>(handle);
}

}  // namespace

// The run's replacement, its writes watched like the file's own.
class RunWitness::Watched : public Replacement {
 public:
  // Owns the inner replacement but only refers to the witness, so it must not outlive it.
  Watched(RunWitness& witness, std::string name,
          std::unique_ptr<Replacement> inner)
      : witness_(witness), name_(std::move(name)), inner_(std::move(inner)) {}

  Transferred Write(std::int64_t offset, const char* from,
                    std::size_t count) override {
    Transferred put = inner_->Write(offset, from, count);
    witness_.NoteWrite(name_, put, offset, count, 0, inner_.get());
    return put;
  }
  HostError Flush() override {
    HostError flushed = inner_->Flush();
    witness_.NoteRefusal(name_, RefusedCall::kWrite, Access::kReadWrite,
                         flushed, inner_.get());
    return flushed;
  }
  // A refused commit is written in place instead, and what that meets is
  // the cause, if any. A directory that could not be flushed after the new
  // file took its place is told like a failed flush.
  Opened Commit() override {
    Opened committed = inner_->Commit();
    if (committed.handle != kNoHandle) {
      witness_.files_[KeyOf(committed.handle)] = {name_, committed.length,
                                                  Access::kReadWrite};
      witness_.NoteRefusal(name_, RefusedCall::kWrite, Access::kReadWrite,
                           committed.error, inner_.get());
    }
    return committed;
  }

 private:
  RunWitness& witness_;
  std::string name_;
  std::unique_ptr<Replacement> inner_;
};

std::string RunWitness::ReasonFrom(Replacement* made) {
  return made != nullptr ? made->RefusalReason() : inner_.RefusalReason();
}

void RunWitness::NoteRefusal(const std::string& name, RefusedCall call,
                             Access access, HostError error,
                             Replacement* made) {
  if (error != HostError::kNone) {
    refused_ = Refusal{.name = name,
                       .call = call,
                       .access = access,
                       .error = error,
                       .reason = ReasonFrom(made)};
  }
}

// An unknown handle leaves the last name standing. The result refers to lastName_ itself, which
// the next call may change, so a caller that needs it for longer takes a copy.
const std::string& RunWitness::NameOf(HostHandle handle) {
  auto found = files_.find(KeyOf(handle));
  if (found != files_.end()) lastName_ = found->second.name;
  return lastName_;
}

void RunWitness::NoteWrite(const std::string& name, const Transferred& put,
                           std::int64_t offset, std::size_t count,
                           std::int64_t length, Replacement* made) {
  if (put.error == HostError::kNone && put.count == count) return;
  refused_ = Refusal{.name = name,
                     .call = RefusedCall::kWrite,
                     .access = Access::kReadWrite,
                     .error = put.error,
                     .reason = ReasonFrom(made),
                     .offset = offset,
                     .count = count,
                     .length = length};
}

std::string RunWitness::Cause(const Failure& first) {
  // A failure that says what was wrong with the file tells it; otherwise
  // the last refusal does, when it was on the file of the last call.
  if (!first.detail().empty()) {
    return lastName_ + ": " + std::string(first.detail());
  }
  std::string shown = lastName_;
  std::optional<Refusal> refusal = RefusalOfStop(refused_, lastName_);
  if (refusal) {
    Refusal& told = *refusal;
    switch (told.call) {
      case RefusedCall::kOpen: {
        const Probed probed = probes_.ProbeOpen(told.name, told.access);
        if (!probed.entry.empty()) shown = probed.entry;
        AddProbed(told, probed);
        break;
      }
      case RefusedCall::kCreate:
        AddProbed(told, probes_.ProbeCreate(told.name));
        break;
      case RefusedCall::kWrite:
        // A host that keeps no words of its own: what stops such a write.
        if (told.reason.empty() && told.error == HostError::kNone) {
          told.reason =
              probes_.ProbeWrite(told.offset, told.count, told.length).reason;
        }
        break;
      case RefusedCall::kRead:
      case RefusedCall::kClose:
        break;
    }
  }
  const StopWords stop = WordsForStop(first, refusal);
  return (shown.empty() ? std::string() : shown + ": ") +
         (stop.missing ? "missing" : stop.words);
}

Opened RunWitness::Open(std::string_view name, Access access) {
  // Set before the call, so that a refused open is told under its own name.
  lastName_ = std::string(name);
  Opened opened = inner_.Open(name, access);
  NoteRefusal(lastName_, RefusedCall::kOpen, access, opened.error);
  if (opened.error == HostError::kNone) {
    files_[KeyOf(opened.handle)] = {lastName_, opened.length, access};
  }
  return opened;
}

HostError RunWitness::Create(std::string_view name) {
  lastName_ = std::string(name);
  HostError made = inner_.Create(name);
  NoteRefusal(lastName_, RefusedCall::kCreate, Access::kReadWrite, made);
  // The open that found nothing under the name was the run asking whether
  // to create it: no cause once it is created.
  if (made == HostError::kNone && refused_ && refused_->name == lastName_ &&
      refused_->call == RefusedCall::kOpen &&
      refused_->error == HostError::kNotFound) {
    refused_.reset();
  }
  return made;
}

// Leaves the noted name and refusal as they are.
Identified RunWitness::Identify(std::string_view name) {
  return inner_.Identify(name);
}

HostError RunWitness::Close(HostHandle handle) {
  // Copied while the entry is still there, since the next line erases it. The entry goes even if
  // the close is refused, so a handle value used again cannot find the old name.
  const std::string name = NameOf(handle);
  files_.erase(KeyOf(handle));
  HostError closed = inner_.Close(handle);
  NoteRefusal(name, RefusedCall::kClose, Access::kRead, closed);
  return closed;
}

Transferred RunWitness::ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                                         char* into, std::size_t count) {
  Transferred got = inner_.ReadSomeAtOffset(handle, offset, into, count);
  NoteRefusal(NameOf(handle), RefusedCall::kRead, Access::kRead, got.error);
  return got;
}

Transferred RunWitness::ReadAnewAtOffset(std::string_view name,
                                         HostHandle handle, std::int64_t offset,
                                         char* into, std::size_t count) {
  Transferred got = inner_.ReadAnewAtOffset(name, handle, offset, into, count);
  NoteRefusal(NameOf(handle), RefusedCall::kRead, Access::kRead, got.error);
  return got;
}

Transferred RunWitness::WriteAtOffset(HostHandle handle, std::int64_t offset,
                                      const char* from, std::size_t count) {
  const std::string name = NameOf(handle);
  auto found = files_.find(KeyOf(handle));
  // This is the length noted at the open or commit, or 0 for an unknown handle; it is handed to
  // ProbeWrite if the write falls short.
  const std::int64_t length = found != files_.end() ? found->second.length : 0;
  Transferred put = inner_.WriteAtOffset(handle, offset, from, count);
  // A file that could only be opened for reading was refused writing at
  // its open already: that refusal is the cause.
  if (found == files_.end() || found->second.access != Access::kRead) {
    NoteWrite(name, put, offset, count, length);
  }
  return put;
}

HostError RunWitness::Truncate(HostHandle handle, std::int64_t length) {
  HostError cut = inner_.Truncate(handle, length);
  NoteRefusal(NameOf(handle), RefusedCall::kWrite, Access::kReadWrite, cut);
  return cut;
}

HostError RunWitness::Flush(HostHandle handle) {
  HostError flushed = inner_.Flush(handle);
  NoteRefusal(NameOf(handle), RefusedCall::kWrite, Access::kReadWrite, flushed);
  return flushed;
}

std::unique_ptr<Replacement> RunWitness::BeginReplacement(
    std::string_view name, HostHandle original, FileIdentity identity) {
  lastName_ = std::string(name);
  std::unique_ptr<Replacement> inner =
      inner_.BeginReplacement(name, original, identity);
  // Null has to stay null: wrapped, it would look like a usable replacement and fail at its first
  // write.
  if (!inner) return nullptr;
  return std::make_unique<Watched>(*this, lastName_, std::move(inner));
}

int RunTellingCause(FileHost& files, FileProbes& probes, ConsoleHost& console,
                    std::FILE* causes, bool (*isTerminal)()) {
  RunWitness witness(files, probes);
  // Made when the failure is met, while the calls before it are the last;
  // told once the report is.
  std::string cause;
  // RunProgram makes this call at most once and before it returns, so the references to the
  // witness and the cause hold.
  const int status = RunProgram(witness, console, [&](const Failure& first) {
    try {
      cause = witness.Cause(first);
    } catch (const std::bad_alloc&) {
      cause.clear();  // the report is told; a cause with no memory is not
    }
  });
  // The line is written only for a failed run with a cause to tell, and only when isTerminal
  // answers false.
  if (status != 0 && !cause.empty() && !isTerminal()) {
    std::fprintf(causes, "demoprep: %s\n", cause.c_str());
    std::fflush(causes);
  }
  return status;
}

}  // namespace demoprep
