// ReadBytes and WriteAt: moving bytes between an open slot and a ByteString.
//
// ReadBytes takes `count` bytes from an `Input` slot's stream (which ends at
// the file's end or at its first 0x1A byte; meeting the end first is failure
// 62) or up to `count` bytes from a `Binary` slot's byte position (a short
// result is no failure). WriteAt writes through a `Binary` slot at a 1-based
// position, unbuffered. No byte is ever translated or added.
//
// A write that makes the whole content of an empty file (from position 1, on
// a slot that may write) replaces the file: the bytes go to a temporary file
// beside it, which is flushed to the device and renamed over it, so that the
// file is empty or complete whatever stops the process, and a failure leaves
// it empty with the temporary removed. The slot holds the new file from then
// on; the file's mode, owner and name stay.
//
// Other writes, and those the host cannot replace (a symbolic link, a
// directory that takes no new file), are made in place. An in-place write
// that the host refuses or takes short is taken back before its failure is
// raised: the bytes it changed are written back and what it added past the
// file's old end is cut off. When the take-back fails too, its own failure is
// raised. Only a write that succeeded moves the slot's position.
#ifndef DEMOPREP_SERVICES_BYTE_IO_H_
#define DEMOPREP_SERVICES_BYTE_IO_H_

#include <cstdint>

#include "services/byte_string.h"
#include "services/file_slots.h"

namespace demoprep {

ByteString ReadBytes(FileSlots& files, FileSlot slot, std::int16_t count);
void WriteAt(FileSlots& files, FileSlot slot, std::int32_t position,
             const ByteString& bytes);

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_BYTE_IO_H_
