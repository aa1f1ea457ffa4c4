#include "services/slot_entry.h"

#include <algorithm>

#include "services/failure.h"

namespace demoprep {

std::optional<std::uint16_t> DeviceFaultNumber(HostError error) {
  switch (error) {
    case HostError::kWriteFault:
      return kDeviceFault;
    case HostError::kDeviceError:
      return kDeviceIoError;
    case HostError::kDeviceUnavailable:
      return kDeviceUnavailable;
    case HostError::kNotReady:
      return kDiskNotReady;
    case HostError::kUnknownMedium:
      return kDiskMediaError;
    default:
      return std::nullopt;
  }
}

std::uint16_t RefusalNumber(HostError error) {
  return error == HostError::kSharingConflict ? kPermissionDenied
                                              : kPathFileAccessError;
}

std::uint16_t TransferFailureNumber(HostError error) {
  // For example, kNotReady yields kDiskNotReady, while kSharingConflict has no device number and
  // falls through to kPermissionDenied.
  return DeviceFaultNumber(error).value_or(RefusalNumber(error));
}

void RaiseTransferFailure(HostError error) {
  Raise(TransferFailureNumber(error));
}

Reservation::Reservation(StringSpace& space, std::size_t bytes)
    : space_(space), bytes_(bytes) {
  // If this throws, the destructor does not run, so space that was never granted is not released.
  space_.Reserve(bytes_);
}

Reservation::~Reservation() { space_.Release(bytes_); }

SlotEntry::SlotEntry(FileHost& host, StringSpace& space, const Opened& opened,
                     Access access)
    : host_(host),
      space_(space),
      handle_(opened.handle),
      identity_(opened.identity),
      access_(access),
      length_(opened.length) {}

SlotEntry::~SlotEntry() {
  if (open()) (void)host_.Close(handle_);  // nothing to tell at this point
}

void SlotEntry::Write(std::int64_t, const ByteString&, const ByteString*) {
  Raise(kBadFileMode);
}

std::int32_t SlotEntry::Length() {
  // Never a wrapped length that could look empty.
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(length_, kLastPosition));
}

void SlotEntry::Close() {
  const HostHandle handle = handle_;
  // Cleared before the host is asked, so that a refusal raised below leaves no handle for the
  // destructor to close a second time.
  handle_ = kNoHandle;
  HostError error = host_.Close(handle);
  if (error != HostError::kNone) RaiseTransferFailure(error);
}

}  // namespace demoprep
