// ReadBytes and WriteAt: moving bytes between an open slot and a ByteString.
//
// ReadBytes takes `count` bytes from an `Input` slot's stream (which ends at
// the file's end or at its first 0x1A byte; meeting the end first is failure
// 62) or up to `count` bytes from a `Binary` slot's byte position (a short
// result is no failure). WriteAt writes through a `Binary` slot at a 1-based
// position, unbuffered, as binary_slot.h tells. Both ask the table for the
// slot and leave the rest to it.
#ifndef DEMOPREP_SERVICES_BYTE_IO_H_
#define DEMOPREP_SERVICES_BYTE_IO_H_

#include <cstdint>

#include "services/byte_string.h"
#include "services/file_slots.h"

namespace demoprep {

ByteString ReadBytes(FileSlots& files, FileSlot slot, std::int16_t count);
// `covered`, when given, are the bytes the write covers as the caller read
// them already: a failed write puts those back, and none are read for it.
void WriteAt(FileSlots& files, FileSlot slot, std::int32_t position,
             const ByteString& bytes, const ByteString* covered = nullptr);

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_BYTE_IO_H_
