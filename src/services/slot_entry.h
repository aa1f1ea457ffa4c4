// SlotEntry: one open file of the slot table, in one of three kinds.
//
// An entry owns its host handle from a successful open until Close, and the
// state that its mode needs: an `Input` stream its read-ahead block and the
// offset of the next one, a `Binary` slot its byte position, an `Append` slot
// nothing more. Every transfer is a method of the entry; the table
// (file_slots.h) opens, numbers and closes entries and knows nothing of their
// insides. The FileHost and the StringSpace an entry is given must outlive it.
//
// An entry closed by a full disk (see BinarySlot::Write) holds no handle any
// more; the table then counts its number as free.
#ifndef DEMOPREP_SERVICES_SLOT_ENTRY_H_
#define DEMOPREP_SERVICES_SLOT_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "host/file_host.h"
#include "services/byte_string.h"

namespace demoprep {

enum class OpenMode { kInput, kAppend, kBinary };

// A 1-based position past the last one a signed 32-bit number can count is
// refused with 63 "Bad record number".
inline constexpr std::int64_t kLastPosition = 0x7FFFFFFF;

class SlotEntry {
 public:
  // Takes over `opened.handle`, which the host granted with `access`.
  SlotEntry(FileHost& host, StringSpace& space, const Opened& opened,
            Access access);
  // A handle still held goes back to the host, without a failure.
  virtual ~SlotEntry();
  SlotEntry(const SlotEntry&) = delete;
  SlotEntry& operator=(const SlotEntry&) = delete;

  const FileIdentity& identity() const { return identity_; }
  bool open() const { return handle_ != kNoHandle; }

  // Up to `count` bytes from the slot (how many, and where from, is the
  // kind's own rule). Raised: 62 for an `Append` slot; 5 for a negative count.
  virtual ByteString Read(std::int16_t count) = 0;
  // Writes `bytes` at the 0-based `offset` (`covered`, when given: what they
  // cover, as read before); only a `Binary` slot writes, the others raise 54
  // "Bad file mode".
  virtual void Write(std::int64_t offset, const ByteString& bytes,
                     const ByteString* covered);
  // The file's length, every byte counted; no position moves. The file is
  // measured once, when it is opened, and the entry keeps the length up to
  // date with its own writes. A length past what 32 bits count is told as
  // the largest one.
  std::int32_t Length();
  // Gives the handle back to the host. The entry holds it no longer, even
  // when the host refuses the close; the refusal is raised.
  void Close();

 protected:
  FileHost& host_;
  StringSpace& space_;
  HostHandle handle_;
  FileIdentity identity_;
  Access access_;  // what the host granted
  std::int64_t length_;
};

// Faults of the device itself keep their own number whatever was being done;
// nullopt for any other refusal.
std::optional<std::uint16_t> DeviceFaultNumber(HostError error);
// A refusal of access: 70 for a sharing conflict, 75 otherwise.
std::uint16_t RefusalNumber(HostError error);
// The failure for a host refusal met while using an open file.
std::uint16_t TransferFailureNumber(HostError error);
[[noreturn]] void RaiseTransferFailure(HostError error);

// Room held in a string space while a read's bytes are taken.
class Reservation {
 public:
  Reservation(StringSpace& space, std::size_t bytes);
  ~Reservation();
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

 private:
  StringSpace& space_;
  std::size_t bytes_;
};

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_SLOT_ENTRY_H_
