// WindowsReplacement: the replacement of a file's whole content on a Windows
// machine, and the rule of which file can be replaced.
//
// Only the file that the caller opened under the name, with that one name,
// and neither a directory nor a link, is replaced; any other is written in
// place, and so is one whose commit the system refuses (another program
// holding it without sharing its deletion, say).
//
// The temporary file is made beside the file it replaces, under a name of
// its own (".ZIZI.BAT.<process id>" for ZIZI.BAT, created exclusively) and
// with that file's attributes, read-only included. The replacement owns it
// and the number the WindowsFiles gave it, and removes it when destroyed
// before its commit; the commit moves it over the file in one MoveFileExW,
// under the name the entry has on disk, after the WindowsFiles let go of its
// handles on that file (and takes them back when the move fails). A
// replacement uses the WindowsFiles it was begun on, which must outlive it.
#ifndef DEMOPREP_HOST_WINDOWS_REPLACEMENT_H_
#define DEMOPREP_HOST_WINDOWS_REPLACEMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/file_host.h"
#include "host/windows_directory.h"
#include "host/windows_files.h"

namespace demoprep {

// The file a replacement of `name` would replace, the one of identity
// `original`: its path as spelt on disk, its attributes and, given `entry`,
// its spelling, as far as the lookup came; the system error that stops the
// replacement, or ERROR_SUCCESS. A file with another name is
// ERROR_TOO_MANY_LINKS; a directory, a link or another file than `original`
// is ERROR_ACCESS_DENIED.
unsigned long FindReplacementTarget(const WindowsDirectory& directory,
                                    std::string_view name,
                                    FileIdentity original, std::wstring* target,
                                    unsigned long* attributes,
                                    std::string* entry);

class WindowsReplacement : public Replacement {
 public:
  // The replacement of the file of `identity` under `name`; null when it is
  // not to be replaced, or no temporary can be made beside it.
  static std::unique_ptr<Replacement> Begin(WindowsFiles& files,
                                            const WindowsDirectory& directory,
                                            std::string_view name,
                                            FileIdentity identity);

  // The temporary `handle` of `files`, at `path`, to be moved over `target`,
  // the file of identity `replaced`.
  WindowsReplacement(WindowsFiles& files, HostHandle handle, std::wstring path,
                     std::wstring target, FileIdentity replaced,
                     FileIdentity identity);
  ~WindowsReplacement() override;
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;

  Transferred Write(std::int64_t offset, const char* from,
                    std::size_t count) override;
  HostError Flush() override;
  Opened Commit() override;

 private:
  WindowsFiles& files_;
  HostHandle handle_;      // kNoHandle once the new file is the caller's
  std::wstring path_;      // its own path
  std::wstring target_;    // the path of the file it replaces
  FileIdentity replaced_;  // that file's identity
  FileIdentity identity_;
  std::int64_t written_ = 0;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_REPLACEMENT_H_
