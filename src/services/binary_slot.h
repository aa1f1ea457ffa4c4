// BinarySlot: a file read and written at a byte position, unbuffered.
//
// The slot owns its position, where the next read starts. No byte is ever
// translated or added.
//
// A write that makes the whole content of an empty file (from its first
// byte, on a slot that may write) replaces the file where the host can make
// the new one the same file to every reader: the bytes go to a temporary
// file beside it, which is flushed to the device and renamed over it, so
// that the file is empty or complete whatever stops the process, and a
// failure leaves it empty with the temporary removed. The slot holds the new
// file from then on. A file that another process wrote into while the new
// one was being made is left as that process wrote it, with no write and no
// failure, as a file found with content is.
//
// Other writes, those the host will not replace (see
// FileHost::BeginReplacement) and those whose commit it refuses, are made in
// place and flushed to the device. Either way, a write counts only once its
// bytes read back through a handle opened anew; bytes that did not stay
// there fail as 25 "Device fault". An in-place write that the host refuses,
// takes short or cannot flush is taken back before its failure is raised: the
// bytes it changed are written back and what it added past the file's old end
// is cut off. When the take-back fails too, its own failure is raised. Only a
// write that succeeded moves the position. A write that a full disk cut short
// closes the slot before 61 "Disk full" is raised.
#ifndef DEMOPREP_SERVICES_BINARY_SLOT_H_
#define DEMOPREP_SERVICES_BINARY_SLOT_H_

#include <string>

#include "services/slot_entry.h"

namespace demoprep {

class BinarySlot : public SlotEntry {
 public:
  // `name` is the name the slot was opened under, for a replacement.
  BinarySlot(FileHost& host, StringSpace& space, const Opened& opened,
             Access access, std::string name);

  // Up to `count` bytes from the position on, fewer at the file's end; the
  // position moves past them.
  ByteString Read(std::int16_t count) override;
  void Write(std::int64_t offset, const ByteString& bytes,
             const ByteString* covered) override;

 private:
  // False, with nothing done, when the host cannot replace the file: it is
  // then written in place.
  bool WriteAsReplacement(const ByteString& bytes);
  void WriteInPlace(std::int64_t offset, const ByteString& bytes,
                    const ByteString* covered);
  // Puts back the bytes that a failed write of `written` bytes at `offset`
  // changed (`saved`), and cuts what it added past the file's old end. Gives
  // 0, or the failure that the take-back met itself.
  std::uint16_t TakeBack(std::int64_t offset, const std::string& saved,
                         std::size_t written, std::int64_t oldLength);
  // Reads `bytes` back from `offset` through a handle of its own; 0 when they
  // are there, else the failure of a write that did not stay, with `*lost`
  // set when they read back otherwise.
  std::uint16_t ReadBackFailure(std::int64_t offset, const ByteString& bytes,
                                bool* lost);
  // Raises the failure of a flush that did not succeed, as a write's.
  void RaiseFlushFailure(HostError flushed);
  // Raises `number`, closing the slot first for a full disk.
  // `lost`: bytes that read back otherwise, which the failure says.
  [[noreturn]] void RaiseWriteFailure(std::uint16_t number, bool lost = false);

  std::string name_;
  std::int64_t position_ = 0;  // 0-based
};

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_BINARY_SLOT_H_
