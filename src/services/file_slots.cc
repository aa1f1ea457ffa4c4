#include "services/file_slots.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "services/append_slot.h"
#include "services/binary_slot.h"
#include "services/failure.h"
#include "services/input_slot.h"

namespace demoprep {

namespace {

// Only these two errors move OpenOnHost on to a weaker access; others end the open or lead to a
// create.
bool IsAccessRefusal(HostError error) {
  return error == HostError::kAccessDenied ||
         error == HostError::kSharingConflict;
}

// The accesses each mode asks for, strongest first.
struct AccessLadder {
  Access steps[3];
  int count;
};

AccessLadder LadderFor(OpenMode mode, SlotUse use) {
  if (mode == OpenMode::kBinary && use == SlotUse::kReadOnly) {
    return {{Access::kRead}, 1};
  }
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
Granted OpenOnHost(FileHost& host, std::string_view name, OpenMode mode,
                   SlotUse use) {
  const AccessLadder ladder = LadderFor(mode, use);
  bool created = false;
  int step = 0;
  for (;;) {
    Opened opened = host.Open(name, ladder.steps[step]);
    HostError error = opened.error;
    if (error == HostError::kNone) {
      // An Append slot must be able to read and write; write alone will not do.
      if (mode == OpenMode::kAppend && step > 0) {
        (void)host.Close(opened.handle);  // the refusal is what counts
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
      if (auto fault = DeviceFaultNumber(made)) Raise(*fault);
      if (made == HostError::kSharingConflict) Raise(kPermissionDenied);
      if (made == HostError::kPathNotFound) Raise(kPathNotFound);
      if (made != HostError::kNone) Raise(kPathFileAccessError);
      created = true;
      continue;
    }
    if (error == HostError::kPathNotFound) Raise(kPathNotFound);
    if (auto fault = DeviceFaultNumber(error)) Raise(*fault);
    if (IsAccessRefusal(error)) {
      if (++step < ladder.count) continue;
      Raise(RefusalNumber(error));
    }
    Raise(mode == OpenMode::kInput ? kFileNotFound : kPathFileAccessError);
  }
}

}  // namespace

void FileSlots::OpenFile(std::string_view name, FileSlot slot, OpenMode mode,
                         SlotUse use) {
  if (name.empty()) Raise(kBadFileNameOrNumber);
  if (name.find_first_of("*?") != std::string_view::npos) Raise(kBadFileName);
  if (slot < 1 || slot > 255) Raise(kBadFileNameOrNumber);
  if (IsOpen(slot)) Raise(kFileAlreadyOpen);
  // With no slot open there is nothing to compare the file with.
  if (mode == OpenMode::kAppend && AnyOpen()) {
    Identified existing = host_.Identify(name);
    if (existing.error == HostError::kNone) {
      for (const auto& [other, entry] : slots_) {
        if (entry->open() && entry->identity() == existing.identity) {
          Raise(kFileAlreadyOpen);
        }
      }
    }
  }

  Granted granted = OpenOnHost(host_, name, mode, use);
  std::unique_ptr<SlotEntry> entry;
  switch (mode) {
    case OpenMode::kInput:
      entry = std::make_unique<InputSlot>(host_, space_, granted.opened,
                                          granted.access);
      break;
    case OpenMode::kAppend:
      entry = std::make_unique<AppendSlot>(host_, space_, granted.opened,
                                           granted.access);
      break;
    case OpenMode::kBinary:
      entry = std::make_unique<BinarySlot>(host_, space_, granted.opened,
                                           granted.access, std::string(name));
      break;
  }
  slots_[slot] = std::move(entry);
}

std::int32_t FileSlots::FileLength(FileSlot slot) {
  return Entry(slot).Length();
}

void FileSlots::CloseSlot(FileSlot slot) {
  auto found = slots_.find(slot);
  if (found == slots_.end()) return;
  std::unique_ptr<SlotEntry> entry = std::move(found->second);
  slots_.erase(found);  // freed even when the host refuses the close
  if (entry->open()) entry->Close();
}

// Starts from the first slot each time because CloseSlot erases it. If a close raises, that slot
// is already gone and a second call goes on with the rest.
void FileSlots::CloseAll() {
  while (!slots_.empty()) CloseSlot(slots_.begin()->first);
}

// The reference holds until the slot is closed or opened again, as either destroys the entry.
SlotEntry& FileSlots::Entry(FileSlot slot) {
  auto found = slots_.find(slot);
  if (found == slots_.end() || !found->second->open()) {
    Raise(kBadFileNameOrNumber);
  }
  return *found->second;
}

bool FileSlots::IsOpen(FileSlot slot) const {
  auto found = slots_.find(slot);
  return found != slots_.end() && found->second->open();
}

bool FileSlots::AnyOpen() const {
  return std::any_of(slots_.begin(), slots_.end(),
                     [](const auto& held) { return held.second->open(); });
}

}  // namespace demoprep
