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
        if (!NextStreamByte(files.host(), *entry, &byte)) Raise(kInputPastEnd);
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
  const std::size_t size = bytes.size();
  if (offset + static_cast<std::int64_t>(size) > kLastPosition) {
    Raise(kBadRecordNumber);
  }
  Host& host = files.host();

  // Keep what the write is about to cover, so that a failed write can be taken
  // back. A write-only slot cannot read it; its overwritten bytes stay lost.
  Measured before = host.Length(entry->handle);
  if (before.error != HostError::kNone) RaiseTransferFailure(before.error);
  const auto covered = static_cast<std::size_t>(std::clamp<std::int64_t>(
      before.length - offset, 0, static_cast<std::int64_t>(size)));
  std::string saved;
  if (covered > 0 && entry->access != Access::kWrite) {
    saved.resize(covered);
    Transferred got = host.ReadAt(entry->handle, offset, saved.data(), covered);
    if (got.error != HostError::kNone) RaiseTransferFailure(got.error);
    saved.resize(got.count);
  }

  Transferred put =
      host.WriteAt(entry->handle, offset, bytes.view().data(), size);
  entry->position = offset + static_cast<std::int64_t>(size);
  if (put.error == HostError::kNone && put.count == size) return;

  if (put.count > 0) {
    host.WriteAt(entry->handle, offset, saved.data(), saved.size());
    if (before.length < offset + static_cast<std::int64_t>(size)) {
      host.Truncate(entry->handle, before.length);
    }
  }
  if (put.error != HostError::kNone) RaiseTransferFailure(put.error);
  files.CloseSlot(slot);
  Raise(kDiskFull);
}

}  // namespace demoprep
