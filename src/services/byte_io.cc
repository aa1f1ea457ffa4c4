#include "services/byte_io.h"

#include <algorithm>
#include <limits>
#include <string>

#include "services/failure.h"

namespace demoprep {

namespace {

constexpr std::int64_t kLastPosition = std::numeric_limits<std::int32_t>::max();

// Room held in the string space for the length of a read.
class Reservation {
 public:
  Reservation(StringSpace& space, std::size_t bytes)
      : space_(space), bytes_(bytes) {
    space_.Reserve(bytes_);
  }
  ~Reservation() { space_.Release(bytes_); }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

 private:
  StringSpace& space_;
  std::size_t bytes_;
};

// Takes the next byte of an Input slot's stream into `byte`; false at the end,
// which is the physical end or a 0x1A byte (left in place, so every later read
// meets it too).
bool NextStreamByte(Host& host, SlotEntry& entry, char* byte) {
  if (entry.bufferNext == entry.buffer.size()) {
    char block[FileSlots::kInputBlock];
    Transferred got =
        host.ReadSomeAt(entry.handle, entry.position, block, sizeof block);
    if (got.error != HostError::kNone) RaiseTransferFailure(got.error);
    if (got.count == 0) return false;
    entry.buffer.assign(block, got.count);
    entry.bufferNext = 0;
    entry.position += static_cast<std::int64_t>(got.count);
  }
  if (entry.buffer[entry.bufferNext] == '\x1a') return false;
  *byte = entry.buffer[entry.bufferNext++];
  return true;
}

// Holds a replacement's temporary file until it is committed; otherwise it
// is removed, whatever ended the write.
class PendingReplacement {
 public:
  PendingReplacement(Host& host, HostHandle temporary)
      : host_(host), temporary_(temporary) {}
  ~PendingReplacement() {
    if (temporary_ >= 0) host_.DiscardReplacement(temporary_);
  }
  PendingReplacement(const PendingReplacement&) = delete;
  PendingReplacement& operator=(const PendingReplacement&) = delete;

  // The temporary is the file now; it is no longer this object's to remove.
  void Committed() { temporary_ = -1; }

 private:
  Host& host_;
  HostHandle temporary_;
};

// The failure of a write that moved `put` of `size` bytes: the host's
// refusal, or a full disk when it just stopped short.
std::uint16_t WriteFailure(const Transferred& put) {
  return put.error != HostError::kNone ? TransferFailureNumber(put.error)
                                       : kDiskFull;
}

// A full disk closes the slot before it is raised.
[[noreturn]] void RaiseWriteFailure(FileSlots& files, FileSlot slot,
                                    std::uint16_t number) {
  if (number == kDiskFull) files.CloseSlot(slot);
  Raise(number);
}

// Makes `bytes` the whole content of the empty file under `slot` by writing
// them into a temporary file, flushing it to the device and renaming it over
// the file, so that the file is empty or complete whatever stops the process.
// False, with nothing done, when the host cannot replace the file (the name
// is a symbolic link, the directory takes no new file): it is then written in
// place.
bool WriteAsReplacement(FileSlots& files, FileSlot slot, SlotEntry& entry,
                        const ByteString& bytes) {
  Host& host = files.host();
  Opened made = host.BeginReplacement(entry.name, entry.identity);
  if (made.error != HostError::kNone) return false;
  PendingReplacement pending(host, made.handle);

  const std::size_t size = bytes.size();
  Transferred put = host.WriteAt(made.handle, 0, bytes.view().data(), size);
  if (put.error != HostError::kNone || put.count < size) {
    RaiseWriteFailure(files, slot, WriteFailure(put));
  }
  HostError flushed = host.Flush(made.handle);
  if (flushed == HostError::kDirectoryFull) {
    RaiseWriteFailure(files, slot, kDiskFull);
  }
  if (flushed != HostError::kNone) RaiseTransferFailure(flushed);
  HostError committed = host.CommitReplacement(made.handle);
  if (committed != HostError::kNone) RaiseTransferFailure(committed);
  pending.Committed();

  // The slot holds the new file from here on; the old, empty one goes.
  const HostHandle old = entry.handle;
  entry.handle = made.handle;
  entry.identity = made.identity;
  entry.access = Access::kReadWrite;
  entry.position = static_cast<std::int64_t>(size);
  HostError closed = host.Close(old);
  if (closed != HostError::kNone) RaiseTransferFailure(closed);
  return true;
}

// Puts back the bytes that a failed write of `written` bytes at `offset`
// changed, and cuts what it added past the file's old end. Gives 0, or the
// failure that the take-back met itself: the file is then left changed.
std::uint16_t TakeBack(Host& host, HostHandle handle, std::int64_t offset,
                       const std::string& saved, std::size_t written,
                       std::int64_t oldLength) {
  const std::size_t changed = std::min(written, saved.size());
  if (changed > 0) {
    Transferred back = host.WriteAt(handle, offset, saved.data(), changed);
    if (back.error != HostError::kNone || back.count < changed) {
      return WriteFailure(back);
    }
  }
  if (written > 0 && offset + static_cast<std::int64_t>(written) > oldLength) {
    HostError cut = host.Truncate(handle, oldLength);
    if (cut != HostError::kNone) return TransferFailureNumber(cut);
  }
  return 0;
}

// Writes `bytes` at `offset` of the slot's file itself. A write that fails or
// stops short is taken back before its failure is raised.
void WriteInPlace(FileSlots& files, FileSlot slot, SlotEntry& entry,
                  std::int64_t offset, const ByteString& bytes,
                  std::int64_t oldLength) {
  Host& host = files.host();
  const std::size_t size = bytes.size();
  // Keep what the write is about to cover, so that a failed write can be taken
  // back. A write-only slot cannot read it; its overwritten bytes stay lost.
  const auto covered = static_cast<std::size_t>(std::clamp<std::int64_t>(
      oldLength - offset, 0, static_cast<std::int64_t>(size)));
  std::string saved;
  if (covered > 0 && entry.access != Access::kWrite) {
    saved.resize(covered);
    Transferred got = host.ReadAt(entry.handle, offset, saved.data(), covered);
    if (got.error != HostError::kNone) RaiseTransferFailure(got.error);
    saved.resize(got.count);
  }

  Transferred put =
      host.WriteAt(entry.handle, offset, bytes.view().data(), size);
  if (put.error == HostError::kNone && put.count == size) {
    entry.position = offset + static_cast<std::int64_t>(size);
    return;
  }
  std::uint16_t failure = WriteFailure(put);
  if (std::uint16_t undone =
          TakeBack(host, entry.handle, offset, saved, put.count, oldLength)) {
    failure = undone;
  }
  RaiseWriteFailure(files, slot, failure);
}

}  // namespace

ByteString ReadBytes(FileSlots& files, FileSlot slot, std::int16_t count) {
  SlotEntry* entry = files.Find(slot);
  if (entry == nullptr) Raise(kBadFileNameOrNumber);
  if (entry->mode == OpenMode::kAppend) Raise(kInputPastEnd);
  if (count < 0) Raise(kIllegalFunctionCall);
  if (count == 0) return ByteString();
  const auto wanted = static_cast<std::size_t>(count);

  if (entry->mode == OpenMode::kInput) {
    std::string taken;
    {
      Reservation room(files.space(), wanted);
      taken.reserve(wanted);
      char byte;
      while (taken.size() < wanted) {
        if (!NextStreamByte(files.host(), *entry, &byte)) {
          Raise(kInputPastEnd, "has fewer than " + std::to_string(count) +
                                   " bytes ahead of its end or of a 0x1A byte");
        }
        taken.push_back(byte);
      }
    }
    return ByteString(taken, &files.space());
  }

  if (entry->position + count > kLastPosition) Raise(kBadRecordNumber);
  std::string taken(wanted, '\0');
  {
    Reservation room(files.space(), wanted);
    Transferred got = files.host().ReadAt(entry->handle, entry->position,
                                          taken.data(), wanted);
    if (got.error != HostError::kNone) RaiseTransferFailure(got.error);
    entry->position += static_cast<std::int64_t>(got.count);
    if (got.count < wanted) {
      // A short result is a new string, made while the room is still held.
      taken.resize(got.count);
      return ByteString(taken, &files.space());
    }
  }
  return ByteString(taken, &files.space());
}

void WriteAt(FileSlots& files, FileSlot slot, std::int32_t position,
             const ByteString& bytes) {
  if (position < 1) Raise(kBadRecordNumber);
  SlotEntry* entry = files.Find(slot);
  if (entry == nullptr) Raise(kBadFileNameOrNumber);
  if (entry->mode != OpenMode::kBinary) Raise(kBadFileMode);
  if (bytes.empty()) return;
  const std::int64_t offset = position - 1;
  if (offset + static_cast<std::int64_t>(bytes.size()) > kLastPosition) {
    Raise(kBadRecordNumber);
  }
  Measured before = files.host().Length(entry->handle);
  if (before.error != HostError::kNone) RaiseTransferFailure(before.error);
  // A file that may be written and is written whole from nothing is
  // replaced; a read-only one is left to the in-place write to refuse.
  if (before.length == 0 && offset == 0 && entry->access != Access::kRead &&
      WriteAsReplacement(files, slot, *entry, bytes)) {
    return;
  }
  WriteInPlace(files, slot, *entry, offset, bytes, before.length);
}

}  // namespace demoprep
