/*
 * Forwards byte transfers to the slot's entry, whose own override decides how they are done.
 */
#include "services/byte_io.h"

#include "services/failure.h"

namespace demoprep {

ByteString ReadBytes(FileSlots& files, FileSlot slot, std::int16_t count) {
  return files.Entry(slot).Read(count);
}

void WriteAt(FileSlots& files, FileSlot slot, std::int32_t position,
             const ByteString& bytes, const ByteString* covered) {
  // Checked before the slot is looked up: position 1 becomes offset 0, so 0 would give -1.
  if (position < 1) Raise(kBadRecordNumber);
  files.Entry(slot).Write(position - 1, bytes, covered);
}

}  // namespace demoprep
