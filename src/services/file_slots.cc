#include "services/file_slots.h"

#include <algorithm>
#include <limits>

#include "services/failure.h"

namespace demoprep {

namespace {

// Faults of the device itself keep their own number whatever was being done.
bool IsDeviceFault(HostError error, std::uint16_t* number) {
  switch (error) {
    case HostError::kWriteFault:
      *number = kDeviceFault;
      return true;
    case HostError::kDeviceError:
      *number = kDeviceIoError;
      return true;
    case HostError::kDeviceUnavailable:
      *number = kDeviceUnavailable;
      return true;
    case HostError::kNotReady:
      *number = kDiskNotReady;
      return true;
    case HostError::kUnknownMedium:
      *number = kDiskMediaError;
      return true;
    default:
      return false;
  }
}

bool IsAccessRefusal(HostError error) {
  return error == HostError::kAccessDenied ||
         error == HostError::kSharingConflict;
}

std::uint16_t RefusalNumber(HostError lastRefusal) {
  return lastRefusal == HostError::kSharingConflict ? kPermissionDenied
                                                    : kPathFileAccessError;
}

// The accesses each mode asks for, strongest first.
struct AccessLadder {
  Access steps[3];
  int count;
};

AccessLadder LadderFor(OpenMode mode) {
  switch (mode) {
    case OpenMode::kInput:
      return {{Access::kRead}, 1};
    case OpenMode::kAppend:
      return {{Access::kReadWrite, Access::kWrite}, 2};
    case OpenMode::kBinary:
      return {{Access::kReadWrite, Access::kWrite, Access::kRead}, 3};
  }
  return {{Access::kRead}, 1};
}

struct Granted {
  Opened opened;
  Access access;
};

// Opens the existing file, or creates it first where the mode allows, asking
// for each access of the mode's ladder in turn.
Granted OpenOnHost(Host& host, std::string_view name, OpenMode mode) {
  const AccessLadder ladder = LadderFor(mode);
  bool created = false;
  int step = 0;
  for (;;) {
    Opened opened = host.Open(name, ladder.steps[step]);
    HostError error = opened.error;
    std::uint16_t number;
    if (error == HostError::kNone) {
      // An Append slot must be able to read and write; write alone will not do.
      if (mode == OpenMode::kAppend && step > 0) {
        host.Close(opened.handle);
        Raise(kPathFileAccessError);
      }
      return {opened, ladder.steps[step]};
    }
    if (error == HostError::kNotFound) {
      if (mode == OpenMode::kInput) Raise(kFileNotFound);
      // Created and still not there (a link to nowhere): give up.
      if (created) Raise(kPathFileAccessError);
      HostError made = host.Create(name);
      if (made == HostError::kDirectoryFull) Raise(kTooManyFiles);
      if (IsDeviceFault(made, &number)) Raise(number);
      if (made == HostError::kSharingConflict) Raise(kPermissionDenied);
      if (made == HostError::kPathNotFound) Raise(kPathNotFound);
      if (made != HostError::kNone) Raise(kPathFileAccessError);
      created = true;
      continue;
    }
    if (error == HostError::kPathNotFound) Raise(kPathNotFound);
    if (IsDeviceFault(error, &number)) Raise(number);
    if (IsAccessRefusal(error)) {
      if (++step < ladder.count) continue;
      Raise(RefusalNumber(error));
    }
    Raise(mode == OpenMode::kInput ? kFileNotFound : kPathFileAccessError);
  }
}

// An Append open reads the last 128 bytes of the file (all of it when
// shorter), where appending would look for an end-of-file marker. Nothing is
// ever written through an Append slot, so only a refusal of that read matters:
// the handle is given back and the open fails.
void ReadAppendTail(Host& host, HostHandle handle, std::int64_t length) {
  if (length == 0) return;
  const std::int64_t tailStart = std::max<std::int64_t>(0, length - 128);
  char tail[128];
  Transferred got = host.ReadAtOffset(
      handle, tailStart, tail, static_cast<std::size_t>(length - tailStart));
  if (got.error != HostError::kNone) {
    host.Close(handle);
    RaiseTransferFailure(got.error);
  }
}

}  // namespace

std::uint16_t TransferFailureNumber(HostError error) {
  std::uint16_t number;
  if (IsDeviceFault(error, &number)) return number;
  return RefusalNumber(error);
}

void RaiseTransferFailure(HostError error) {
  Raise(TransferFailureNumber(error));
}

FileSlots::~FileSlots() {
  for (auto& [slot, entry] : slots_) host_.Close(entry.handle);
}

void FileSlots::OpenFile(std::string_view name, FileSlot slot, OpenMode mode) {
  if (name.empty()) Raise(kBadFileNameOrNumber);
  if (name.find_first_of("*?") != std::string_view::npos) Raise(kBadFileName);
  if (slot < 1 || slot > 255) Raise(kBadFileNameOrNumber);
  if (slots_.count(slot) != 0) Raise(kFileAlreadyOpen);
  if (mode == OpenMode::kAppend) {
    Identified existing = host_.Identify(name);
    if (existing.error == HostError::kNone) {
      for (const auto& [other, entry] : slots_) {
        if (entry.identity == existing.identity) Raise(kFileAlreadyOpen);
      }
    }
  }

  Granted granted = OpenOnHost(host_, name, mode);
  if (mode == OpenMode::kAppend) {
    ReadAppendTail(host_, granted.opened.handle, granted.opened.length);
  }
  SlotEntry& entry = slots_[slot];
  entry.mode = mode;
  entry.name = std::string(name);
  entry.handle = granted.opened.handle;
  entry.identity = granted.opened.identity;
  entry.access = granted.access;
}

std::int32_t FileSlots::FileLength(FileSlot slot) {
  SlotEntry* entry = Find(slot);
  if (entry == nullptr) Raise(kBadFileNameOrNumber);
  Measured measured = host_.Length(entry->handle);
  if (measured.error != HostError::kNone) RaiseTransferFailure(measured.error);
  // A file past what 32 bits count is told as the largest length, never as a
  // wrapped one that could look empty.
  return static_cast<std::int32_t>(std::min<std::int64_t>(
      measured.length, std::numeric_limits<std::int32_t>::max()));
}

void FileSlots::CloseSlot(FileSlot slot) {
  auto found = slots_.find(slot);
  if (found == slots_.end()) return;
  HostHandle handle = found->second.handle;
  slots_.erase(found);  // freed even when the host refuses the close
  HostError error = host_.Close(handle);
  if (error != HostError::kNone) RaiseTransferFailure(error);
}

void FileSlots::CloseAll() {
  while (!slots_.empty()) CloseSlot(slots_.begin()->first);
}

SlotEntry* FileSlots::Find(FileSlot slot) {
  auto found = slots_.find(slot);
  return found == slots_.end() ? nullptr : &found->second;
}

}  // namespace demoprep
