// AppendSlot: a file held open for appending.
//
// The program never appends: it holds the slot so that no second `Append`
// slot can take the same file. At its open the slot reads the file's last
// 128 bytes, where appending would look for an end-of-file marker, so that a
// file that cannot be read is refused then. Nothing is read or written
// through it afterwards.
#ifndef DEMOPREP_SERVICES_APPEND_SLOT_H_
#define DEMOPREP_SERVICES_APPEND_SLOT_H_

#include "services/slot_entry.h"

namespace demoprep {

class AppendSlot : public SlotEntry {
 public:
  // Reads the file's tail (of `opened.length` bytes); a refused read is
  // raised, and the handle goes back to the host with the entry.
  AppendSlot(FileHost& host, StringSpace& space, const Opened& opened,
             Access access);

  // Always 62 "Input past end": an appending slot is at the end.
  ByteString Read(std::int16_t count) override;
};

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_APPEND_SLOT_H_
