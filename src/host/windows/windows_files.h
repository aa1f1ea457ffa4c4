// WindowsFiles: the files of a Windows machine, as the file slots use them,
// resolved against a WindowsDirectory that the caller owns and keeps alive
// for as long as this.
//
// It owns the table of the files it opened: a HostHandle is its own number
// for a system handle, given out by Open (and by a replacement's begin and
// commit) and taken back by Close. Only files on a disk are opened: a
// directory or a device under one of the program's names is refused as an
// access the host cannot grant. Every file is opened sharing reading,
// writing and deletion with every other open.
//
// Windows renames nothing over a file that is open, however it was shared,
// so a replacement's commit first lets go of the system handles this table
// holds on the file it replaces (LetGoOf); their numbers stay valid until
// Close, as a descriptor on a replaced file does on POSIX, but reach no file
// any more. When the rename fails they are opened again (TakeBack).
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_FILES_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_FILES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_host.h"
#include "host/windows/windows_directory.h"
#include "host/windows/windows_handle_table.h"

namespace demoprep {

class WindowsFiles : public WindowsHandleTable {
 public:
  explicit WindowsFiles(const WindowsDirectory& directory);
  // Closes the system handles still open, a failed close ignored.
  ~WindowsFiles() override;
  WindowsFiles(const WindowsFiles&) = delete;
  WindowsFiles& operator=(const WindowsFiles&) = delete;

  Opened Open(std::string_view name, Access access) override;
  HostError Create(std::string_view name) override;
  Identified Identify(std::string_view name) override;
  HostError Close(HostHandle handle) override;
  Transferred ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                               char* into, std::size_t count) override;
  Transferred ReadAnewAtOffset(std::string_view name, HostHandle handle,
                               std::int64_t offset, char* into,
                               std::size_t count) override;
  Transferred WriteAtOffset(HostHandle handle, std::int64_t offset,
                            const char* from, std::size_t count) override;
  HostError Truncate(HostHandle handle, std::int64_t length) override;
  HostError Flush(HostHandle handle) override;
  std::unique_ptr<Replacement> BeginReplacement(std::string_view name,
                                                HostHandle original,
                                                FileIdentity identity) override;
  std::string RefusalReason() override;

  HostHandle Keep(OpenFile file) override;
  std::vector<HostHandle> LetGoOf(FileIdentity identity) override;
  void TakeBack(const std::vector<HostHandle>& handles) override;
  void MoveTo(HostHandle handle, std::wstring path) override;
  void* SystemOf(HostHandle handle) override;
  bool MadeByThisRun(FileIdentity identity) const override;

 private:
  // Keeps `error` as the system error of the call being refused, and gives
  // the HostError it stands for.
  HostError Refuse(unsigned long error);
  // ReadSomeAtOffset from the system handle `system`.
  Transferred ReadSomeFrom(void* system, std::int64_t offset, char* into,
                           std::size_t count);
  // The open file a number stands for; null for a number this table did not
  // give out or has taken back.
  OpenFile* Find(HostHandle handle);

  // The system error of the last call refused or taken short, kept at
  // once: the next system call may change what GetLastError tells.
  unsigned long refused_ = 0;
  const WindowsDirectory& directory_;
  std::vector<std::optional<OpenFile>> files_;  // indexed by handle
  std::vector<FileIdentity> created_;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_FILES_H_
