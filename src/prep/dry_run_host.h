// DryRunHost: the files under which a run goes as far as it would, changing
// nothing.
//
// It stands between the run and the real host's files. Reads go through to
// them as they are. A call that would create or change a file (an open that
// asks to write, Create, a write, a cut, a replacement) is first put to the
// real host's probes, which tell what the call would meet without making
// it, and is then kept here instead of made: this host holds the files as
// the run would have left them (a file it would have created, the bytes it
// would have written), so that the calls after it see what they would see in
// a real run. The run's own steps and rules decide what it does; this host
// only answers for the machine. An open that may write is made on the real
// host for reading only, and only when the run could read through it.
//
// A run under this host has no console. A call it cannot follow (a handle
// it never gave) raises DryRunFault, or, for a close, is kept in fault().
//
// Along the way it notes what the run would do with each file it names, in
// the order it first names them, and the last call the host would refuse:
// what the dry run's report is made from. The handles it gives are its own.
#ifndef DEMOPREP_PREP_DRY_RUN_HOST_H_
#define DEMOPREP_PREP_DRY_RUN_HOST_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/file_host.h"
#include "host/file_probes.h"
#include "prep/refusal_words.h"

namespace demoprep {

// The dry run could not follow the run: its own fault, not the run's.
struct DryRunFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the run would do with one of the files it names.
struct FileUse {
  std::string name;   // as the run names it
  std::string entry;  // as it is spelt on disk; empty while there is none
  bool opened = false;
  std::int64_t lengthAtStart = 0;  // when opened and not created by the run
  bool created = false;            // the run would create it, empty
  bool read = false;
  bool mayWrite = false;  // opened with write access
  // Its content would be made anew (replaced), or bytes written where it is.
  bool replaced = false;
  bool writtenInPlace = false;
  bool replacementRefused = false;  // so a write would go where it is
  std::string inPlaceBecause;       // the words for why
  std::int64_t writeOffset = 0;     // of the last write that would stay
  std::size_t writeCount = 0;
  std::string openRefusal;  // the reason the last refused open was given
  // Its device reports no size, which was counted as unlimited.
  bool sizeUnreported = false;
  bool changed() const { return created || replaced || writtenInPlace; }
};

// A call let through on an estimate too close to tell, on the file `use`.
struct Doubt {
  std::size_t use = 0;
  RefusedCall call = RefusedCall::kCreate;
};

class DryRunHost : public FileHost {
 public:
  // `inner` and `probes` are the real host's, and must outlive this host.
  DryRunHost(FileHost& inner, FileProbes& probes)
      : inner_(inner), probes_(probes) {}
  // Handles still held are given back to the real host.
  ~DryRunHost() override;
  DryRunHost(const DryRunHost&) = delete;
  DryRunHost& operator=(const DryRunHost&) = delete;

  const std::vector<FileUse>& uses() const { return uses_; }
  // The last refusal the run would meet.
  const std::optional<Refusal>& lastRefusal() const { return lastRefusal_; }
  // The first call let through on an estimate too close to tell, if any: a
  // run that would otherwise complete may stop there.
  const std::optional<Doubt>& doubt() const { return doubt_; }
  // The file the run made its last file call on.
  std::optional<std::size_t> lastUse() const { return lastUse_; }
  // What this host could not follow, or empty.
  const std::string& fault() const { return fault_; }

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
  std::unique_ptr<Replacement> BeginReplacement(std::string_view name,
                                                HostHandle original,
                                                FileIdentity identity) override;

 private:
  class Pending;
  // A handle on a file the run made, which is nowhere on disk.
  Opened OpenMade(std::size_t use, std::size_t node, Access access);
  // What committing or discarding the temporary under `temporary` would do.
  Opened CommitTemporary(HostHandle temporary);
  void DiscardTemporary(HostHandle temporary);

  // A file as the run would leave it: the bytes on disk, under the writes the
  // run would make.
  struct Node {
    FileIdentity identity;
    bool made = false;          // made by the run; nothing of it is on disk
    std::int64_t length = 0;    // as it would be now
    std::int64_t onDisk = 0;    // its length on disk when first opened
    std::int64_t fromDisk = 0;  // bytes below this come from disk unless
                                // written; those above are zeros
    std::vector<std::pair<std::int64_t, std::string>> writes;  // in order
    bool changed() const { return made || !writes.empty() || length != onDisk; }
  };
  // A handle given to the run.
  struct Handle {
    std::size_t use = 0;  // a temporary's is the file it replaces
    std::size_t node = 0;
    // The real host's, opened as the run's would be; only ever read from.
    std::optional<HostHandle> reader;
    Access access = Access::kRead;
    bool temporary = false;
  };

  // The file the run names `name`, noted the first time it is named with
  // its spelling on disk; it becomes the last file used.
  std::size_t NoteUse(std::string_view name);
  std::size_t NodeFor(FileIdentity identity, std::int64_t length);
  std::size_t MakeNode();
  HostHandle HandOut(Handle handle);
  Handle& Find(HostHandle handle);
  void NoteOpened(std::size_t use, std::int64_t length, Access access);
  void Refuse(std::size_t use, RefusedCall call, HostError error,
              std::string reason, Access access = Access::kRead);
  Transferred Read(HostHandle handle, std::int64_t offset, char* into,
                   std::size_t count, bool some);
  // Notes how the call on `use` was let through.
  void NoteEstimate(std::size_t use, RefusedCall call, Estimate estimate);

  FileHost& inner_;
  FileProbes& probes_;
  std::vector<FileUse> uses_;
  std::vector<Node> nodes_;
  // The file each name of the run finds now, once it was opened or made.
  std::map<std::string, std::size_t, std::less<>> nodeOfName_;
  std::map<std::intptr_t, Handle> handles_;
  std::intptr_t nextHandle_ = 1;
  std::uint64_t nextMade_ = 1;
  std::optional<Refusal> lastRefusal_;
  std::optional<Doubt> doubt_;
  std::optional<std::size_t> lastUse_;
  std::string fault_;
};

}  // namespace demoprep

#endif  // DEMOPREP_PREP_DRY_RUN_HOST_H_
