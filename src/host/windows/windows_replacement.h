// WindowsReplacement: the replacement of a file's whole content on a Windows
// machine, and the rule of which file can be replaced.
//
// Only the file that the caller opened under the name, with that one name,
// and neither a directory nor a link, is ever replaced. Beyond that the rule
// is per file:
//
// - A file this run's WindowsFiles created carries nothing of the user's:
//   its temporary takes its read-only, hidden, system and archive attributes
//   and is moved over it in one MoveFileExW, written through.
// - A file that was there before is replaced only by ReplaceFileW, which
//   gives the new file the old one's access control list, attributes, named
//   streams, short name and creation time, but not its owner. So only a file
//   owned by the user the program runs as is replaced, and only when the
//   temporary was given that same owner; one with the read-only, hidden or
//   system attribute is written in place.
//
// Every other file is written in place, and so is one whose commit is
// refused (another program holding it without sharing its deletion, say).
//
// The temporary is made beside the file it replaces, under a name of its own
// (".ZIZI.BAT.<process id>" for ZIZI.BAT, created exclusively). ReplaceFileW
// is given a second such name for the old, empty file, so that a failure
// part-way leaves it under one name or the other and never removes it; the
// commit deletes that backup afterwards. The replacement owns the temporary
// and the number the WindowsFiles gave it, and removes it when destroyed
// before its commit. A replacement uses the WindowsFiles it was begun on,
// which must outlive it.
//
// Just before the commit the old file is looked at again through the
// caller's handle: still empty, with one name, the attributes and the change
// time it had when the replacement began (and, for ReplaceFileW, the same
// owner). That look and the rename are two steps: a program that writes the
// file between them loses what it wrote to the new content.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_REPLACEMENT_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_REPLACEMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/file_host.h"
#include "host/windows/windows_directory.h"
#include "host/windows/windows_handle_table.h"

namespace demoprep {

// Whether an entry the directory lists with `attributes` (a link not
// followed) can be replaced at all: ERROR_SUCCESS, or ERROR_ACCESS_DENIED
// for a directory and for any reparse point. A symbolic link or junction
// renamed over would be lost with the file it leads to left empty; any
// other reparse point (a deduplicated file, a cloud placeholder) is a file
// its filter driver keeps, which is written in place, through the driver.
unsigned long EntryRefusal(unsigned long attributes);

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

// Why a file that was there before is written in place rather than replaced
// by ReplaceFileW.
enum class NotKept {
  kNone,        // it can be replaced
  kAttributes,  // read-only, hidden or system
  kOwner,       // owned by another than the user the program runs as
  kNotRead,     // its owner, or the program's user, cannot be read
};
// `file` is a system handle on it opened with at least READ_CONTROL;
// `attributes` are its attributes.
NotKept WhyNotReplaced(void* file, unsigned long attributes);

// What the commit looks at again: the old file as the replacement found it.
struct OldFileState {
  FileIdentity identity;
  std::int64_t length = 0;
  unsigned long links = 0;
  unsigned long attributes = 0;
  std::int64_t changeTime = 0;
  std::vector<unsigned char> owner;  // its owner's SID; empty when not asked
  friend bool operator==(const OldFileState&, const OldFileState&) = default;
};
// The state of the file of system handle `file`; false when it cannot be
// read. `withOwner` asks for the owner too.
bool LookThrough(void* file, bool withOwner, OldFileState* state);

// The rename a replacement makes, MoveFileExW's: `from` over `to`, with
// MoveFileExW's `flags`; nonzero when it was done. A test may put another in
// its place (and SystemRename back) to see how it is asked, which the disk
// does not show.
using RenameCall = int (*)(const wchar_t* from, const wchar_t* to,
                           unsigned long flags);
int SystemRename(const wchar_t* from, const wchar_t* to, unsigned long flags);
extern RenameCall replacementRename;

class WindowsReplacement : public Replacement {
 public:
  // How the new file takes the old one's place.
  enum class Way { kRename, kReplaceFile };

  // The replacement of the file of `identity` under `name`, held open by
  // the caller as `original`; null when it is not to be replaced, or no
  // temporary can be made beside it.
  static std::unique_ptr<Replacement> Begin(WindowsHandleTable& files,
                                            const WindowsDirectory& directory,
                                            std::string_view name,
                                            HostHandle original,
                                            FileIdentity identity);

  // The temporary `handle` of `files`, at `path`, to take the place of
  // `target`, the file of identity `replaced` that the caller holds as
  // `original` and that was `found` so when the replacement began.
  WindowsReplacement(WindowsHandleTable& files, Way way, HostHandle handle,
                     std::wstring path, std::wstring backup,
                     std::wstring target, HostHandle original,
                     FileIdentity replaced, OldFileState found,
                     FileIdentity identity);
  ~WindowsReplacement() override;
  WindowsReplacement(const WindowsReplacement&) = delete;
  WindowsReplacement& operator=(const WindowsReplacement&) = delete;

  Transferred Write(std::int64_t offset, const char* from,
                    std::size_t count) override;
  HostError Flush() override;
  Opened Commit() override;

 private:
  Opened CommitByRename();
  Opened CommitByReplaceFile();

  WindowsHandleTable& files_;
  Way way_;
  HostHandle handle_;      // kNoHandle once the new file is the caller's
  std::wstring path_;      // its own path
  std::wstring backup_;    // where ReplaceFileW puts the old file
  std::wstring target_;    // the path of the file it replaces
  HostHandle original_;    // the caller's handle on that file
  FileIdentity replaced_;  // that file's identity
  OldFileState found_;     // and its state when the replacement began
  FileIdentity identity_;
  std::int64_t written_ = 0;
  bool flushed_ = true;  // nothing written since the last flush
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_REPLACEMENT_H_
