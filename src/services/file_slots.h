// FileSlots: the table of numbered file slots through which every file is used.
//
// A slot number (1 to 255) is free or open. OpenFile opens a named file under a
// free number in one of three modes and holds the slot's entry (slot_entry.h),
// which owns the host handle, until CloseSlot or CloseAll. No mode truncates a
// file. `Input` reads an existing file as a stream and creates nothing;
// `Append` and `Binary` create a missing file with length 0. `Append` refuses
// a file that another slot holds open; `Input` and `Binary` do not. The byte
// transfers through the slots are in byte_io.h. The FileHost and the
// StringSpace the table is given must outlive it.
#ifndef DEMOPREP_SERVICES_FILE_SLOTS_H_
#define DEMOPREP_SERVICES_FILE_SLOTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>

#include "host/file_host.h"
#include "services/byte_string.h"
#include "services/slot_entry.h"

namespace demoprep {

using FileSlot = int;

// What the caller will do through a slot. A `Binary` slot only read from is
// opened for reading alone, so that a file that is only read is never opened
// for writing (a live system's overlay would copy it up for that); the mode's
// other rules, the creation of a missing file among them, stay.
enum class SlotUse { kReadAndWrite, kReadOnly };

class FileSlots {
 public:
  FileSlots(FileHost& host, StringSpace& space) : host_(host), space_(space) {}
  // Whatever is still open is handed back to the host, without a failure.
  ~FileSlots() = default;
  FileSlots(const FileSlots&) = delete;
  FileSlots& operator=(const FileSlots&) = delete;

  void OpenFile(std::string_view name, FileSlot slot, OpenMode mode,
                SlotUse use = SlotUse::kReadAndWrite);
  // The file's length now, every byte counted; the slot's position stays.
  std::int32_t FileLength(FileSlot slot);
  // A slot that is not open is passed over. The slot is free afterwards, even
  // when the host refuses the close; the refusal is raised.
  void CloseSlot(FileSlot slot);
  void CloseAll();

  // The open slot's entry; 52 "Bad file name or number" for a free slot.
  SlotEntry& Entry(FileSlot slot);
  bool IsOpen(FileSlot slot) const;
  bool AnyOpen() const;

 private:
  FileHost& host_;
  StringSpace& space_;
  // An entry that a full disk closed stays here until its number is next
  // looked at, and counts as free.
  std::map<FileSlot, std::unique_ptr<SlotEntry>> slots_;
};

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_FILE_SLOTS_H_
