#include "services/binary_slot.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "services/failure.h"

namespace demoprep {

namespace {

// The failure of a write that moved `put` of the bytes asked: the host's
// refusal, or a full disk when it just stopped short.
std::uint16_t WriteFailure(const Transferred& put) {
  return put.error != HostError::kNone ? TransferFailureNumber(put.error)
                                       : kDiskFull;
}

// The failure of a flush, or 0 when the bytes are on the device: a device
// found full is a full disk.
std::uint16_t FlushFailureNumber(HostError flushed) {
  if (flushed == HostError::kNone) return 0;
  return flushed == HostError::kDeviceFull ? kDiskFull
                                           : TransferFailureNumber(flushed);
}

}  // namespace

BinarySlot::BinarySlot(FileHost& host, StringSpace& space, const Opened& opened,
                       Access access, std::string name)
    : SlotEntry(host, space, opened, access), name_(std::move(name)) {}

ByteString BinarySlot::Read(std::int16_t count) {
  if (count < 0) Raise(kIllegalFunctionCall);
  if (count == 0) return ByteString();
  if (position_ + count > kLastPosition) Raise(kBadRecordNumber);
  const auto wanted = static_cast<std::size_t>(count);
  std::string taken(wanted, '\0');
  {
    Reservation room(space_, wanted);
    Transferred got =
        host_.ReadAtOffset(handle_, position_, taken.data(), wanted);
    if (got.error != HostError::kNone) RaiseTransferFailure(got.error);
    position_ += static_cast<std::int64_t>(got.count);
    if (got.count < wanted) {
      // A short result is a new string, made while the room is still held.
      taken.resize(got.count);
      return ByteString(taken, &space_);
    }
  }
  return ByteString(taken, &space_);
}

void BinarySlot::Write(std::int64_t offset, const ByteString& bytes,
                       const ByteString* covered) {
  if (bytes.empty()) return;
  if (offset + static_cast<std::int64_t>(bytes.size()) > kLastPosition) {
    Raise(kBadRecordNumber);
  }
  // A file that may be written and is written whole from nothing is
  // replaced; a read-only one is left to the in-place write to refuse.
  if (length_ == 0 && offset == 0 && access_ != Access::kRead &&
      WriteAsReplacement(bytes)) {
    return;
  }
  WriteInPlace(offset, bytes, covered);
}

bool BinarySlot::WriteAsReplacement(const ByteString& bytes) {
  // The temporary goes with `replacement` unless it was committed.
  std::unique_ptr<Replacement> replacement =
      host_.BeginReplacement(name_, handle_, identity_);
  if (!replacement) return false;

  const std::size_t size = bytes.size();
  Transferred put = replacement->Write(0, bytes.view().data(), size);
  if (put.error != HostError::kNone || put.count < size) {
    RaiseWriteFailure(WriteFailure(put));
  }
  RaiseFlushFailure(replacement->Flush());
  Opened made = replacement->Commit();
  // A file another process wrote into since it was found empty is now its
  // writer's, left as a file found with content is.
  if (made.error == HostError::kNoLongerEmpty) return true;
  // A commit refused otherwise leaves the old file in place, to be written
  // there.
  if (made.handle == kNoHandle) return false;

  // The slot holds the new file from here on; the old, empty one goes.
  const HostHandle old = std::exchange(handle_, made.handle);
  identity_ = made.identity;
  access_ = Access::kReadWrite;
  position_ = length_ = static_cast<std::int64_t>(size);
  HostError closed = host_.Close(old);
  // New content whose name may not be on the device, or that does not read
  // back, is cut again: the run reports, and the file is empty, as it was
  // found.
  auto cutBack = [this] {
    if (host_.Truncate(handle_, 0) == HostError::kNone) position_ = length_ = 0;
  };
  if (FlushFailureNumber(made.error) != 0) {
    cutBack();
    RaiseFlushFailure(made.error);
  }
  if (closed != HostError::kNone) RaiseTransferFailure(closed);
  bool lost = false;
  if (std::uint16_t failure = ReadBackFailure(0, bytes, &lost)) {
    cutBack();
    RaiseWriteFailure(failure, lost);
  }
  return true;
}

std::uint16_t BinarySlot::ReadBackFailure(std::int64_t offset,
                                          const ByteString& bytes, bool* lost) {
  const std::size_t size = bytes.size();
  std::string back(size, '\0');
  Transferred got =
      host_.ReadAnewAtOffset(name_, handle_, offset, back.data(), size);
  // A file this user may write but not read (mode 200) cannot be looked at:
  // its flushed write is all there is to go by.
  if (got.error == HostError::kAccessDenied ||
      got.error == HostError::kSharingConflict) {
    return 0;
  }
  if (got.error != HostError::kNone) return TransferFailureNumber(got.error);
  back.resize(got.count);
  // Bytes that did not stay were lost by the device on their way.
  *lost = back != bytes.view();
  return *lost ? kDeviceFault : 0;
}

void BinarySlot::WriteInPlace(std::int64_t offset, const ByteString& bytes,
                              const ByteString* covered) {
  const std::int64_t oldLength = length_;
  const std::size_t size = bytes.size();
  // Keep what the write is about to cover, so that a failed write can be
  // taken back: as the caller read it, or read now through a handle of its
  // own, since a driver may drop a write through a handle it has read from.
  // A write-only slot cannot read it; its overwritten bytes stay lost.
  const auto kept = static_cast<std::size_t>(std::clamp<std::int64_t>(
      oldLength - offset, 0, static_cast<std::int64_t>(size)));
  std::string saved;
  if (covered != nullptr) {
    saved = covered->view().substr(0, kept);
  } else if (kept > 0 && access_ != Access::kWrite) {
    saved.resize(kept);
    Transferred got =
        host_.ReadAnewAtOffset(name_, handle_, offset, saved.data(), kept);
    if (got.error != HostError::kNone) RaiseTransferFailure(got.error);
    saved.resize(got.count);
  }

  Transferred put =
      host_.WriteAtOffset(handle_, offset, bytes.view().data(), size);
  std::uint16_t failure = 0;
  bool lost = false;
  if (put.error != HostError::kNone || put.count < size) {
    failure = WriteFailure(put);
  } else {
    // The write counts once it is on the device and reads back; one that
    // cannot be put there is taken back like one that failed.
    failure = FlushFailureNumber(host_.Flush(handle_));
    if (failure == 0) failure = ReadBackFailure(offset, bytes, &lost);
  }
  if (failure == 0) {
    position_ = offset + static_cast<std::int64_t>(size);
    length_ = std::max(length_, position_);
    return;
  }
  if (std::uint16_t undone = TakeBack(offset, saved, put.count, oldLength)) {
    RaiseWriteFailure(undone);
  }
  RaiseWriteFailure(failure, lost);
}

std::uint16_t BinarySlot::TakeBack(std::int64_t offset,
                                   const std::string& saved,
                                   std::size_t written,
                                   std::int64_t oldLength) {
  const std::size_t changed = std::min(written, saved.size());
  if (changed > 0) {
    Transferred back =
        host_.WriteAtOffset(handle_, offset, saved.data(), changed);
    if (back.error != HostError::kNone || back.count < changed) {
      return WriteFailure(back);
    }
  }
  if (written > 0 && offset + static_cast<std::int64_t>(written) > oldLength) {
    HostError cut = host_.Truncate(handle_, oldLength);
    if (cut != HostError::kNone) return TransferFailureNumber(cut);
  }
  return 0;
}

void BinarySlot::RaiseFlushFailure(HostError flushed) {
  if (std::uint16_t number = FlushFailureNumber(flushed)) {
    RaiseWriteFailure(number);
  }
}

void BinarySlot::RaiseWriteFailure(std::uint16_t number, bool lost) {
  if (number == kDiskFull) Close();
  if (lost) Raise(number, "does not read back as written");
  Raise(number);
}

}  // namespace demoprep
