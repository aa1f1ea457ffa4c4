// FileSlots: the table of numbered file slots through which every file is used.
//
// A slot number (1 to 255) is free or open. OpenFile opens a named file under a
// free number in one of three modes; the table owns the host handle from then
// until CloseSlot or CloseAll. No mode truncates a file. `Input` reads an
// existing file as a stream and creates nothing; `Append` and `Binary` create a
// missing file with length 0. `Append` refuses a file that another slot holds
// open; `Input` and `Binary` do not. Byte transfers through the slots are in
// byte_io.h.
#ifndef DEMOPREP_SERVICES_FILE_SLOTS_H_
#define DEMOPREP_SERVICES_FILE_SLOTS_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "host/host.h"
#include "services/byte_string.h"

namespace demoprep {

enum class OpenMode { kInput, kAppend, kBinary };

using FileSlot = int;

struct SlotEntry {
  OpenMode mode = OpenMode::kInput;
  std::string name;  // as the caller gave it
  HostHandle handle = kNoHandle;
  Access access = Access::kRead;  // what the host granted
  FileIdentity identity;
  // Binary: the byte position of the next transfer. Input: the file offset at
  // which the next read-ahead block starts.
  std::int64_t position = 0;
  // Input read-ahead: bytes fetched and not yet delivered.
  std::string buffer;
  std::size_t bufferNext = 0;
};

class FileSlots {
 public:
  static constexpr std::size_t kInputBlock = 512;

  FileSlots(Host& host, StringSpace& space) : host_(host), space_(space) {}
  // Whatever is still open is handed back to the host, without a failure.
  ~FileSlots();
  FileSlots(const FileSlots&) = delete;
  FileSlots& operator=(const FileSlots&) = delete;

  void OpenFile(std::string_view name, FileSlot slot, OpenMode mode);
  // The file's length now, every byte counted; the slot's position stays.
  std::int32_t FileLength(FileSlot slot);
  // A slot that is not open is passed over.
  void CloseSlot(FileSlot slot);
  void CloseAll();

  // The open slot's entry, or nullptr.
  SlotEntry* Find(FileSlot slot);
  bool AnyOpen() const { return !slots_.empty(); }

  Host& host() { return host_; }
  StringSpace& space() { return space_; }

 private:
  Host& host_;
  StringSpace& space_;
  std::map<FileSlot, SlotEntry> slots_;
};

// The failure for a host refusal met while using an open file.
std::uint16_t TransferFailureNumber(HostError error);
[[noreturn]] void RaiseTransferFailure(HostError error);

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_FILE_SLOTS_H_
