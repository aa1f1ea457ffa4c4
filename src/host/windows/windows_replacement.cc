#include "host/windows/windows_replacement.h"

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "host/temporary_name.h"
#include "host/windows/windows_file_info.h"
#include "host/windows/windows_system_error.h"

namespace demoprep {

namespace {

// The attributes a replacement's temporary takes over from the file it
// replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE;

// The bytes of a SID, to be kept past the buffer that held it.
std::vector<unsigned char> BytesOf(PSID sid) {
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return {bytes, bytes + ::GetLengthSid(sid)};
}

// The owner of the file of system handle `file`; empty when it cannot be
// read.
std::vector<unsigned char> OwnerOf(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                        &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<unsigned char> bytes;
  if (owner != nullptr && ::IsValidSid(owner)) bytes = BytesOf(owner);
  ::LocalFree(descriptor);
  return bytes;
}

// The user the program runs as; empty when it cannot be read.
std::vector<unsigned char> ProcessUser() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return {};
  }
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::vector<unsigned char> user;
  if (size != 0 &&
      ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    user = BytesOf(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  }
  ::CloseHandle(token);
  return user;
}

// ReplaceFileW takes no relative path under every implementation.
std::wstring FullPathOf(const std::wstring& path) {
  const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length =
      ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A read-only file cannot be deleted. What cannot be removed stays behind;
// the caller has a failure of its own to tell, or writes the file in place.
void RemoveTemporary(const std::wstring& path) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW(path.c_str());
}

}  // namespace

int SystemRename(const wchar_t* from, const wchar_t* to, unsigned long flags) {
  return ::MoveFileExW(from, to, flags);
}

RenameCall replacementRename = SystemRename;

unsigned long EntryRefusal(unsigned long attributes) {
  return (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
             ? ERROR_ACCESS_DENIED
             : ERROR_SUCCESS;
}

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
  if (const DWORD refused = EntryRefusal(found.attributes);
      refused != ERROR_SUCCESS) {
    return refused;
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

NotKept WhyNotReplaced(void* file, unsigned long attributes) {
  // A read-only file is not to be written at all; a hidden or system one
  // keeps its place in the directory as it is.
  if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                     FILE_ATTRIBUTE_SYSTEM)) != 0) {
    return NotKept::kAttributes;
  }
  // ReplaceFileW gives the new file its maker's owner: only the user's own
  // file keeps its owner so.
  const std::vector<unsigned char> owner = OwnerOf(file);
  const std::vector<unsigned char> user = ProcessUser();
  if (owner.empty() || user.empty()) return NotKept::kNotRead;
  return owner == user ? NotKept::kNone : NotKept::kOwner;
}

bool LookThrough(void* file, bool withOwner, OldFileState* state) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandle(file, &info) ||
      !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic,
                                      sizeof basic)) {
    return false;
  }
  state->identity = IdentityOf(info);
  state->length = LengthOf(info);
  state->links = info.nNumberOfLinks;
  state->attributes = info.dwFileAttributes;
  state->changeTime = basic.ChangeTime.QuadPart;
  state->owner.clear();
  if (withOwner) {
    state->owner = OwnerOf(file);
    if (state->owner.empty()) return false;
  }
  return true;
}

std::unique_ptr<Replacement> WindowsReplacement::Begin(
    WindowsHandleTable& files, const WindowsDirectory& directory,
    std::string_view name, HostHandle original, FileIdentity identity) {
  std::wstring target;
  DWORD attributes = 0;
  if (FindReplacementTarget(directory, name, identity, &target, &attributes,
                            nullptr) != ERROR_SUCCESS) {
    return nullptr;
  }
  // What the commit compares with, read through the caller's own handle.
  HANDLE old = files.SystemOf(original);
  const Way way =
      files.MadeByThisRun(identity) ? Way::kRename : Way::kReplaceFile;
  OldFileState found;
  if (!LookThrough(old, way == Way::kReplaceFile, &found) ||
      found.identity != identity) {
    return nullptr;
  }
  if (way == Way::kReplaceFile &&
      WhyNotReplaced(old, found.attributes) != NotKept::kNone) {
    return nullptr;
  }

  // ReplaceFileW gives the new file the old one's attributes itself.
  const DWORD given = way == Way::kRename ? found.attributes & kKeptAttributes
                                          : FILE_ATTRIBUTE_NORMAL;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring path;
  int attempt = 0;
  for (; attempt < kTemporaryNameAttempts; ++attempt) {
    path = FullPathOf(directory.PathOf(
        TemporaryName(name, ::GetCurrentProcessId(), attempt)));
    file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                         nullptr, CREATE_NEW,
                         given != 0 ? given : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    const DWORD refusal = ::GetLastError();
    if (refusal != ERROR_FILE_EXISTS && refusal != ERROR_ALREADY_EXISTS) {
      return nullptr;
    }
  }
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  auto giveUp = [&]() -> std::unique_ptr<Replacement> {
    ::CloseHandle(file);
    RemoveTemporary(path);
    return nullptr;
  };
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return giveUp();
  std::wstring backup;
  if (way == Way::kReplaceFile) {
    // The new file keeps the owner the temporary was made with: an
    // administrator's may be the Administrators group, not the user.
    if (OwnerOf(file) != found.owner) return giveUp();
    for (++attempt; attempt < kTemporaryNameAttempts; ++attempt) {
      backup = FullPathOf(directory.PathOf(
          TemporaryName(name, ::GetCurrentProcessId(), attempt)));
      if (!Exists(backup)) break;
      backup.clear();
    }
    if (backup.empty()) return giveUp();
    target = FullPathOf(target);
  }
  const FileIdentity made = IdentityOf(info);
  // A renamed temporary is the new file under the target's name; one that
  // ReplaceFileW is to take is opened again at its own until then.
  const HostHandle handle =
      files.Keep({file, made, way == Way::kRename ? target : path,
                  GENERIC_READ | GENERIC_WRITE});
  return std::make_unique<WindowsReplacement>(
      files, way, handle, std::move(path), std::move(backup), std::move(target),
      original, identity, std::move(found), made);
}

WindowsReplacement::WindowsReplacement(
    WindowsHandleTable& files, Way way, HostHandle handle, std::wstring path,
    std::wstring backup, std::wstring target, HostHandle original,
    FileIdentity replaced, OldFileState found, FileIdentity identity)
    : files_(files),
      way_(way),
      handle_(handle),
      path_(std::move(path)),
      backup_(std::move(backup)),
      target_(std::move(target)),
      original_(original),
      replaced_(replaced),
      found_(std::move(found)),
      identity_(identity) {}

WindowsReplacement::~WindowsReplacement() {
  if (handle_ == kNoHandle) return;
  RemoveTemporary(path_);
  (void)files_.Close(handle_);
}

Transferred WindowsReplacement::Write(std::int64_t offset, const char* from,
                                      std::size_t count) {
  flushed_ = false;
  written_ = std::max<std::int64_t>(written_, offset);
  Transferred put = files_.WriteAtOffset(handle_, offset, from, count);
  written_ = std::max<std::int64_t>(
      written_, offset + static_cast<std::int64_t>(put.count));
  return put;
}

HostError WindowsReplacement::Flush() {
  const HostError flushed = files_.Flush(handle_);
  flushed_ = flushed == HostError::kNone;
  return flushed;
}

Opened WindowsReplacement::Commit() {
  if (handle_ == kNoHandle) return {HostError::kOther};
  // The old file as it is now, against what it was when this began. Content
  // is its writer's, to be left as it is; any other change (a second name,
  // other attributes, another owner) leaves it to be written in place.
  OldFileState now;
  if (!LookThrough(files_.SystemOf(original_), way_ == Way::kReplaceFile,
                   &now)) {
    return {HostError::kOther};
  }
  if (now.length != 0) return {HostError::kNoLongerEmpty};
  if (now != found_) return {HostError::kAccessDenied};
  return way_ == Way::kRename ? CommitByRename() : CommitByReplaceFile();
}

Opened WindowsReplacement::CommitByRename() {
  // Nothing is renamed over a file that is open: the table's handles on it
  // let go first.
  const std::vector<HostHandle> released = files_.LetGoOf(replaced_);
  // One rename, so that the name shows the old file or the new one; the
  // system writes it through to the disk before it returns.
  if (replacementRename(path_.c_str(), target_.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
      0) {
    const HostError error = LastError();
    // The old file is still there (held by another program, say): its
    // handles are opened again, and it can be written in place.
    files_.TakeBack(released);
    return {error};
  }
  return {HostError::kNone, std::exchange(handle_, kNoHandle), identity_,
          written_};
}

Opened WindowsReplacement::CommitByReplaceFile() {
  // ReplaceFileW writes nothing through: the new content goes to the disk
  // before it takes the name.
  if (!flushed_) {
    if (const HostError error = Flush(); error != HostError::kNone) {
      return {error};
    }
  }
  // It opens both files itself, sharing less than the table's handles do.
  const std::vector<HostHandle> released = files_.LetGoOf(replaced_);
  (void)files_.LetGoOf(identity_);
  if (!::ReplaceFileW(target_.c_str(), path_.c_str(), backup_.c_str(), 0,
                      nullptr, nullptr)) {
    const DWORD refusal = ::GetLastError();
    // Stopped part-way, it may have left the old file under the backup's
    // name: it goes back under its own.
    if (!Exists(target_) && Exists(backup_)) {
      replacementRename(backup_.c_str(), target_.c_str(),
                        MOVEFILE_WRITE_THROUGH);
    }
    files_.TakeBack(released);
    files_.TakeBack({handle_});
    return {FromSystemError(refusal)};
  }
  // The old, empty file is left under the backup's name. One that cannot be
  // deleted stays behind, as a temporary of a killed run does.
  ::DeleteFileW(backup_.c_str());
  files_.MoveTo(handle_, target_);
  files_.TakeBack({handle_});
  const HostHandle handle = std::exchange(handle_, kNoHandle);
  HANDLE opened = files_.SystemOf(handle);
  BY_HANDLE_FILE_INFORMATION info;
  if (opened == INVALID_HANDLE_VALUE ||
      !::GetFileInformationByHandle(opened, &info)) {
    const HostError error = LastError();
    return {error != HostError::kNone ? error : HostError::kOther, handle,
            identity_, written_};
  }
  // The new entry is on the device as far as flushing the file takes it.
  return {files_.Flush(handle), handle, IdentityOf(info), written_};
}

}  // namespace demoprep
