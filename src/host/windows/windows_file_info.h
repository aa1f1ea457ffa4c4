// What the Windows host reads of a file on disk, and the two ways it opens
// one to read it: as Open opens it, and with no access at all. The host's
// files, its replacement and its probes share these, so that a probe meets
// what the call it stands for meets. Only the host's own files include this
// header.
//
// Every file is opened sharing reading, writing and deletion with every other
// open: the program holds ZIZI.BAT in two slots at once, and a replacement
// renames over a file that a slot still holds.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_FILE_INFO_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_FILE_INFO_H_

#include <windows.h>

#include <cstdint>
#include <string>

#include "host/file_host.h"

namespace demoprep {

inline constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD DesiredAccess(Access access);
FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info);
std::int64_t LengthOf(const BY_HANDLE_FILE_INFORMATION& info);

// Open's own refusals of a file the system did open: only a file on a disk,
// never a directory. Windows itself refuses to write a read-only file; a
// layer that lets an administrator through (wine run as root) does not, and
// a read-only file must stay unwritten all the same.
bool OpenRefuses(DWORD desired, DWORD attributes, DWORD type);

// A file opened to be read what it is.
struct FileOnDisk {
  DWORD error = ERROR_SUCCESS;  // what refused it; then `info` tells nothing
  HANDLE system = INVALID_HANDLE_VALUE;  // the caller's to close, if open
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD type = FILE_TYPE_UNKNOWN;  // GetFileType's
};
// The open Open makes: an existing file, for `desired` access; `flags` are
// CreateFileW's.
FileOnDisk OpenOnDisk(const std::wstring& path, DWORD desired,
                      DWORD flags = FILE_ATTRIBUTE_NORMAL);
// What the entry under `path` is, opened with no access and closed again:
// FILE_FLAG_BACKUP_SEMANTICS in `flags` lets a directory be looked at,
// FILE_FLAG_OPEN_REPARSE_POINT keeps a link from being followed.
FileOnDisk LookAt(const std::wstring& path, DWORD flags);

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_FILE_INFO_H_
