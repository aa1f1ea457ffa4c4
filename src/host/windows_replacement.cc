#include "host/windows_replacement.h"

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "host/temporary_name.h"
#include "host/windows_file_info.h"
#include "host/windows_system_error.h"

namespace demoprep {

namespace {

// The attributes a replacement's temporary takes over from the file it
// replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE;

// A read-only file cannot be deleted. What cannot be removed stays behind;
// the caller has a failure of its own to tell, or writes the file in place.
void RemoveTemporary(const std::wstring& path) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(path.c_str());
}

}  // namespace

unsigned long FindReplacementTarget(const WindowsDirectory& directory,
                                    std::string_view name,
                                    FileIdentity original, std::wstring* target,
                                    unsigned long* attributes,
                                    std::string* entry) {
  const DirectoryEntry found = directory.Find(name);
  if (found.error != ERROR_SUCCESS) return found.error;
  *target = directory.PathOfEntry(found.spelling);
  if (entry != nullptr) *entry = WindowsDirectory::NarrowOf(found.spelling);
  *attributes = found.attributes;
  if ((found.attributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  // A file put under the name since the caller opened it is not the
  // caller's to replace.
  const FileOnDisk current = LookAt(*target, FILE_FLAG_OPEN_REPARSE_POINT);
  if (current.error != ERROR_SUCCESS) return current.error;
  if (IdentityOf(current.info) != original) return ERROR_ACCESS_DENIED;
  *attributes = current.info.dwFileAttributes;
  // A file with another name would keep its old content under that one.
  if (current.info.nNumberOfLinks > 1) return ERROR_TOO_MANY_LINKS;
  return ERROR_SUCCESS;
}

std::unique_ptr<Replacement> WindowsReplacement::Begin(
    WindowsFiles& files, const WindowsDirectory& directory,
    std::string_view name, FileIdentity identity) {
  std::wstring target;
  DWORD found = 0;
  if (FindReplacementTarget(directory, name, identity, &target, &found,
                            nullptr) != ERROR_SUCCESS) {
    return nullptr;
  }
  const DWORD attributes = found & kKeptAttributes;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring path;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    path =
        directory.PathOf(TemporaryName(name, ::GetCurrentProcessId(), attempt));
    file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                         nullptr, CREATE_NEW,
                         attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    const DWORD refusal = ::GetLastError();
    if (refusal != ERROR_FILE_EXISTS && refusal != ERROR_ALREADY_EXISTS) {
      return nullptr;
    }
  }
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) {
    ::CloseHandle(file);
    RemoveTemporary(path);
    return nullptr;
  }
  const FileIdentity made = IdentityOf(info);
  const HostHandle handle =
      files.Keep({file, made, target, GENERIC_READ | GENERIC_WRITE});
  return std::make_unique<WindowsReplacement>(
      files, handle, std::move(path), std::move(target), identity, made);
}

WindowsReplacement::WindowsReplacement(WindowsFiles& files, HostHandle handle,
                                       std::wstring path, std::wstring target,
                                       FileIdentity replaced,
                                       FileIdentity identity)
    : files_(files),
      handle_(handle),
      path_(std::move(path)),
      target_(std::move(target)),
      replaced_(replaced),
      identity_(identity) {}

WindowsReplacement::~WindowsReplacement() {
  if (handle_ == kNoHandle) return;
  RemoveTemporary(path_);
  (void)files_.Close(handle_);
}

Transferred WindowsReplacement::Write(std::int64_t offset, const char* from,
                                      std::size_t count) {
  written_ = std::max<std::int64_t>(written_, offset);
  Transferred put = files_.WriteAtOffset(handle_, offset, from, count);
  written_ = std::max<std::int64_t>(
      written_, offset + static_cast<std::int64_t>(put.count));
  return put;
}

HostError WindowsReplacement::Flush() { return files_.Flush(handle_); }

Opened WindowsReplacement::Commit() {
  // Nothing is renamed over a file that is open: the table's handles on it
  // let go first.
  const std::vector<HostHandle> released = files_.LetGoOf(replaced_);
  // One rename, so that the name shows the old file or the new one; the
  // system writes it through to the disk before it returns.
  if (!::MoveFileExW(path_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const HostError error = LastError();
    // The old file is still there (held by another program, say): its
    // handles are opened again, and it can be written in place.
    files_.TakeBack(released);
    return {error};
  }
  return {HostError::kNone, std::exchange(handle_, kNoHandle), identity_,
          written_};
}

}  // namespace demoprep
