/*
 * Answers a run's file calls from a model kept in memory over the real files. A name leads through
 * nodeOfName_ to a node, which holds an identity, a length and the writes kept so far; a handle
 * joins a node, the use it is noted under and, for a file on disk, a real handle to read through.
 * Writes and cuts alter the node alone, and later reads lay the node's writes over the disk's
 * bytes. Calls also move lastUse_, and a new refusal overwrites lastRefusal_, so whoever wants to
 * know where a run stopped must read both before making further calls.
 */
#include "prep/dry_run_host.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace demoprep {

namespace {

// Files the run would make have no identity on disk yet; theirs are drawn
// from a device number no disk has.
constexpr std::uint64_t kMadeDevice = std::numeric_limits<std::uint64_t>::max();

std::intptr_t KeyOf(HostHandle handle) {
  return static_cast<std::intptr_t>(handle);
}

}  // namespace

// Made files and temporaries have no reader, so nothing is closed for them. The close goes
// straight to inner_, because this class's own Close erases from the map being walked here.
DryRunHost::~DryRunHost() {
  for (auto& [key, handle] : handles_) {
    if (handle.reader) inner_.Close(*handle.reader);
  }
}

// Gives an index into uses_, which stays good because entries are only ever added. The match is on
// the name exactly as the run spells it, and emplace both sets lastUse_ and returns it.
std::size_t DryRunHost::NoteUse(std::string_view name) {
  for (std::size_t i = 0; i < uses_.size(); ++i) {
    if (uses_[i].name == name) return lastUse_.emplace(i);
  }
  FileUse use;
  use.name = std::string(name);
  use.entry = probes_.EntryOf(name);
  uses_.push_back(std::move(use));
  return lastUse_.emplace(uses_.size() - 1);
}

// Two names for one file share a node, so a write through one is seen through the other. For a
// node already known, `length` is ignored: the length kept here may have moved on from the disk's.
std::size_t DryRunHost::NodeFor(FileIdentity identity, std::int64_t length) {
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].identity == identity) return i;
  }
  Node node;
  node.identity = identity;
  node.length = node.onDisk = node.fromDisk = length;
  nodes_.push_back(std::move(node));
  return nodes_.size() - 1;
}

// The lengths stay zero and `made` makes changed() true, so Read serves such a node from memory
// and never asks for a reader.
std::size_t DryRunHost::MakeNode() {
  Node node;
  node.identity = FileIdentity(kMadeDevice, nextMade_++);
  node.made = true;
  nodes_.push_back(std::move(node));
  return nodes_.size() - 1;
}

// Numbers are counted up and not given out twice, so a handle used after its close is not found,
// rather than reaching another file.
HostHandle DryRunHost::HandOut(Handle handle) {
  const std::intptr_t key = nextHandle_++;
  handles_.emplace(key, handle);
  return static_cast<HostHandle>(key);
}

// The reference points into a std::map, so it survives HandOut adding entries and ends only when
// this handle is erased.
DryRunHost::Handle& DryRunHost::Find(HostHandle handle) {
  auto found = handles_.find(KeyOf(handle));
  if (found == handles_.end()) {
    throw DryRunFault("the run used a handle the dry run never gave");
  }
  lastUse_ = found->second.use;
  return found->second;
}

void DryRunHost::NoteOpened(std::size_t use, std::int64_t length,
                            Access access) {
  FileUse& file = uses_[use];
  // Only the first open counts: a file opened at 120 bytes, then replaced by one of 80 and opened
  // again, still has 120 here. One the run created keeps 0.
  if (!file.opened && !file.created) file.lengthAtStart = length;
  file.opened = true;
  if (access != Access::kRead) file.mayWrite = true;
}

void DryRunHost::Refuse(std::size_t use, RefusedCall call, HostError error,
                        std::string reason, Access access) {
  Refusal refusal;
  refusal.name = uses_[use].name;
  refusal.call = call;
  refusal.access = access;
  refusal.error = error;
  refusal.reason = std::move(reason);
  lastRefusal_ = std::move(refusal);
}

void DryRunHost::NoteEstimate(std::size_t use, RefusedCall call,
                              Estimate estimate) {
  if (estimate == Estimate::kUnreported) uses_[use].sizeUnreported = true;
  if (estimate == Estimate::kTooClose && !doubt_) doubt_ = Doubt{use, call};
}

Opened DryRunHost::Open(std::string_view name, Access access) {
  const std::size_t use = NoteUse(name);
  auto known = nodeOfName_.find(name);
  if (known != nodeOfName_.end() && nodes_[known->second].made) {
    return OpenMade(use, known->second, access);
  }

  // The open itself, with the run's access: it meets what the run's would.
  // The handle is kept to read through; nothing is ever written through it.
  Opened opened = inner_.Open(name, access);
  if (opened.error != HostError::kNone) {
    Probed probed = probes_.ProbeOpen(name, access);
    // A link to a file that the run would have made by now finds it.
    if (opened.error == HostError::kNotFound && !probed.pointsTo.empty()) {
      // Say X is a link to Y and the run has created Y: the disk finds nothing at X, but Y has a
      // made node here. X itself gets no entry in nodeOfName_, so a later open of X comes this way
      // again.
      auto made = nodeOfName_.find(probed.pointsTo);
      if (made != nodeOfName_.end() && nodes_[made->second].made) {
        return OpenMade(use, made->second, access);
      }
    }
    // The open's own words, as the run's would be told, with what the
    // probe found beside them.
    Refuse(use, RefusedCall::kOpen, opened.error, inner_.RefusalReason(),
           access);
    AddProbed(*lastRefusal_, probed);
    // Kept for later: a read or write refused because the handle in use has too little access
    // gives this as its reason.
    uses_[use].openRefusal = ReasonWords(*lastRefusal_);
    return opened;
  }
  const std::size_t node = NodeFor(opened.identity, opened.length);
  nodeOfName_[std::string(name)] = node;
  NoteOpened(use, opened.length, access);
  // The length is the node's, not the disk's: after a kept write that grows a file from 100 to 130
  // bytes, a second open must say 130 while the real host still says 100.
  return {HostError::kNone, HandOut({use, node, opened.handle, access, false}),
          opened.identity, nodes_[node].length};
}

Opened DryRunHost::OpenMade(std::size_t use, std::size_t node, Access access) {
  NoteOpened(use, nodes_[node].length, access);
  return {HostError::kNone, HandOut({use, node, std::nullopt, access, false}),
          nodes_[node].identity, nodes_[node].length};
}

HostError DryRunHost::Create(std::string_view name) {
  const std::size_t use = NoteUse(name);
  auto known = nodeOfName_.find(name);
  // Made already, or there all along: a create makes nothing.
  if (known != nodeOfName_.end()) return HostError::kNone;
  Probed probed = probes_.ProbeCreate(name);
  if (probed.error != HostError::kNone) {
    Refuse(use, RefusedCall::kCreate, probed.error, "");
    AddProbed(*lastRefusal_, probed);
    return probed.error;
  }
  // The file is on disk already. It gets no node here, so the next Open of it goes to the real
  // host.
  if (!probed.entry.empty()) return HostError::kNone;
  NoteEstimate(use, RefusedCall::kCreate, probed.estimate);
  nodeOfName_[std::string(name)] = MakeNode();
  uses_[use].created = true;
  uses_[use].entry = std::string(name);
  return HostError::kNone;
}

Identified DryRunHost::Identify(std::string_view name) {
  NoteUse(name);
  auto known = nodeOfName_.find(name);
  if (known != nodeOfName_.end() && nodes_[known->second].made) {
    return {HostError::kNone, nodes_[known->second].identity};
  }
  return inner_.Identify(name);
}

// An unknown handle is kept in fault_ instead of thrown as Find does; DryRun looks at it once the
// run is over.
HostError DryRunHost::Close(HostHandle handle) {
  auto found = handles_.find(KeyOf(handle));
  if (found == handles_.end()) {
    fault_ = "the run closed a handle the dry run never gave";
    return HostError::kOther;
  }
  // Copied because the erase ends the entry. The erase comes before the real close, so the
  // destructor cannot close the same reader again even if this close is refused.
  const Handle closing = found->second;
  handles_.erase(found);
  lastUse_ = closing.use;
  if (!closing.reader) return HostError::kNone;
  HostError closed = inner_.Close(*closing.reader);
  if (closed != HostError::kNone) {
    Refuse(closing.use, RefusedCall::kClose, closed, inner_.RefusalReason());
  }
  return closed;
}

Transferred DryRunHost::ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                                         char* into, std::size_t count) {
  return Read(handle, offset, into, count, true);
}

// What a new open would read is the file as it would be.
Transferred DryRunHost::ReadAnewAtOffset(std::string_view /*name*/,
                                         HostHandle handle, std::int64_t offset,
                                         char* into, std::size_t count) {
  return Read(handle, offset, into, count, false);
}

// Serves an unchanged file straight from the real host, where `some` picks the call; otherwise
// builds the bytes here. Example: a file of 10 bytes with 4 written at 12 has length 16. A read of
// 100 at offset 8 gives 8 bytes: 2 from disk, 2 zeros, then the 4 written. An offset at or past
// the end gives 0.
Transferred DryRunHost::Read(HostHandle handle, std::int64_t offset, char* into,
                             std::size_t count, bool some) {
  Handle& held = Find(handle);
  FileUse& use = uses_[held.use];
  // As the real host refuses a read through a handle opened to write only.
  if (held.access == Access::kWrite) {
    Refuse(held.use, RefusedCall::kRead, HostError::kOther, use.openRefusal);
    return {HostError::kOther, 0};
  }
  use.read = true;
  const Node& node = nodes_[held.node];
  if (!node.changed() && held.reader) {
    Transferred got =
        some ? inner_.ReadSomeAtOffset(*held.reader, offset, into, count)
             : inner_.ReadAtOffset(*held.reader, offset, into, count);
    if (got.error != HostError::kNone) {
      Refuse(held.use, RefusedCall::kRead, got.error, inner_.RefusalReason());
    }
    return got;
  }

  // The file as it would be: bytes from disk, zeros past what the disk
  // gives, and the writes over both.
  const auto available = static_cast<std::size_t>(std::clamp<std::int64_t>(
      node.length - offset, 0, static_cast<std::int64_t>(count)));
  const auto fromDisk = static_cast<std::size_t>(std::clamp<std::int64_t>(
      node.fromDisk - offset, 0, static_cast<std::int64_t>(available)));
  std::size_t got = 0;
  if (fromDisk > 0) {
    if (!held.reader) throw DryRunFault("a file on disk has no reader");
    Transferred disk =
        inner_.ReadAtOffset(*held.reader, offset, into, fromDisk);
    if (disk.error != HostError::kNone) {
      Refuse(held.use, RefusedCall::kRead, disk.error, inner_.RefusalReason());
      return {disk.error, 0};
    }
    got = disk.count;
  }
  // Starts at what the disk gave, not at what was asked, so a short disk read leaves no byte of
  // the answer unset.
  std::memset(into + got, 0, available - got);
  const std::int64_t end = offset + static_cast<std::int64_t>(available);
  // Writes may overlap; going through them in the order they were made lets the later one win.
  for (const auto& [at, bytes] : node.writes) {
    const std::int64_t from = std::max(at, offset);
    const std::int64_t to =
        std::min(at + static_cast<std::int64_t>(bytes.size()), end);
    if (from < to) {
      std::memcpy(into + (from - offset), bytes.data() + (from - at),
                  static_cast<std::size_t>(to - from));
    }
  }
  return {HostError::kNone, available};
}

Transferred DryRunHost::WriteAtOffset(HostHandle handle, std::int64_t offset,
                                      const char* from, std::size_t count) {
  Handle& held = Find(handle);
  FileUse& use = uses_[held.use];
  // As the real host refuses a write through a handle opened to read only.
  if (held.access == Access::kRead) {
    Refuse(held.use, RefusedCall::kWrite, HostError::kOther, use.openRefusal);
    return {HostError::kOther, 0};
  }
  Node& node = nodes_[held.node];
  const Room room = probes_.ProbeWrite(offset, count, node.length);
  NoteEstimate(held.use, RefusedCall::kWrite, room.estimate);
  // A write that does not fit is cut short, not failed: with room for 300 of 512 bytes, 300 are
  // kept, a refusal is noted and the caller gets no error but a count of 300.
  const std::size_t moved = std::min(room.fits, count);
  if (moved > 0) {
    node.writes.emplace_back(offset, std::string(from, moved));
    node.length =
        std::max(node.length, offset + static_cast<std::int64_t>(moved));
  }
  // A temporary's writes are not noted as made in place; CommitTemporary notes them as a whole.
  if (moved < count) {
    Refuse(held.use, RefusedCall::kWrite, HostError::kNone, room.reason);
  } else if (!held.temporary &&
             !(lastRefusal_ && lastRefusal_->name == use.name &&
               lastRefusal_->call == RefusedCall::kWrite)) {
    // A write after a refused one on the same file takes that one back.
    use.writtenInPlace = true;
    use.writeOffset = offset;
    use.writeCount = count;
  }
  return {HostError::kNone, moved};
}

HostError DryRunHost::Truncate(HostHandle handle, std::int64_t length) {
  Handle& held = Find(handle);
  if (held.access == Access::kRead) return HostError::kOther;
  Node& node = nodes_[held.node];
  node.length = length;
  // Disk bytes once cut off must not come back. Cut 100 bytes to 40, then write 5 at 60: the
  // length is 65, and 40 to 59 read as zeros. A cut to a greater length leaves fromDisk alone, so
  // the added part is zeros too.
  node.fromDisk = std::min(node.fromDisk, length);
  // Kept writes are trimmed for the same reason. With a cut to 40, a write of 20 bytes at 30 keeps
  // its first 10, and one at 40 is dropped.
  for (auto write = node.writes.begin(); write != node.writes.end();) {
    if (write->first >= length) {
      write = node.writes.erase(write);
      continue;
    }
    const std::int64_t room = length - write->first;
    if (static_cast<std::int64_t>(write->second.size()) > room) {
      write->second.resize(static_cast<std::size_t>(room));
    }
    ++write;
  }
  return HostError::kNone;
}

HostError DryRunHost::Flush(HostHandle handle) {
  // Called for its effects: it throws on an unknown handle and makes this file the last one used.
  Find(handle);
  return HostError::kNone;
}

// The run's replacement as this host keeps it: the temporary is one of its
// handles, written and committed through the calls a file's would take.
class DryRunHost::Pending : public Replacement {
 public:
  Pending(DryRunHost& host, HostHandle handle) : host_(host), handle_(handle) {}
  // Dropping a replacement that was not committed forgets the temporary, so the name goes on
  // finding the old file. The host must outlive this object.
  ~Pending() override {
    if (handle_ != kNoHandle) host_.DiscardTemporary(handle_);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  Transferred Write(std::int64_t offset, const char* from,
                    std::size_t count) override {
    return host_.WriteAtOffset(handle_, offset, from, count);
  }
  HostError Flush() override { return host_.Flush(handle_); }
  Opened Commit() override {
    Opened committed = host_.CommitTemporary(handle_);
    // Once committed, the handle is the caller's, and the destructor must not discard it.
    if (committed.handle != kNoHandle) handle_ = kNoHandle;
    return committed;
  }

 private:
  DryRunHost& host_;
  HostHandle handle_;
};

std::unique_ptr<Replacement> DryRunHost::BeginReplacement(
    std::string_view name, HostHandle original, FileIdentity identity) {
  const std::optional<HostHandle> real = Find(original).reader;
  const std::size_t use = NoteUse(name);
  auto known = nodeOfName_.find(name);
  const bool made = known != nodeOfName_.end() && nodes_[known->second].made;
  // The name now finds another file than the one the caller holds. For a file on disk the probe is
  // given the identity instead.
  if (made && nodes_[known->second].identity != identity) return nullptr;
  // The run's own rule, asked of the real host; a file the run made is
  // nowhere on disk, and is asked of as one the run creates first.
  Probed probed =
      made ? probes_.ProbeReplacement(name, kNoHandle, FileIdentity{})
           : probes_.ProbeReplacement(name, real.value_or(kNoHandle), identity);
  if (probed.error != HostError::kNone) {
    // Noted on the use and not through Refuse, since the run is not stopped by this: the null
    // result sends its write into the file itself.
    uses_[use].replacementRefused = true;
    uses_[use].inPlaceBecause = ProbedWords(probed);
    return nullptr;
  }
  // Starts empty and is not yet under the name, so until the commit an open of the name still
  // finds the old file.
  const std::size_t node = MakeNode();
  return std::make_unique<Pending>(
      *this, HandOut({use, node, std::nullopt, Access::kReadWrite, true}));
}

Opened DryRunHost::CommitTemporary(HostHandle temporary) {
  Handle& held = Find(temporary);
  // The flag is cleared below, so a second commit of the same handle is refused.
  if (!held.temporary) return {HostError::kOther};
  // The name finds the new file; handles on the old one keep it.
  FileUse& use = uses_[held.use];
  nodeOfName_[use.name] = held.node;
  held.temporary = false;
  use.replaced = true;
  use.writeOffset = 0;
  const Node& node = nodes_[held.node];
  // The whole new file counts, not its last write: 512 bytes at 0 and then 188 at 512 give 700.
  use.writeCount = static_cast<std::size_t>(node.length);
  return {HostError::kNone, temporary, node.identity, node.length};
}

// Runs from Pending's destructor, where a throw would end the program, so an unknown handle is
// kept in fault_. The node stays in nodes_, as other entries are found by their index.
void DryRunHost::DiscardTemporary(HostHandle temporary) {
  auto found = handles_.find(KeyOf(temporary));
  if (found == handles_.end()) {
    fault_ = "the run discarded a handle the dry run never gave";
    return;
  }
  handles_.erase(found);
}

}  // namespace demoprep
