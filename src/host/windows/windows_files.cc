#include "host/windows/windows_files.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "host/windows/windows_file_info.h"
#include "host/windows/windows_replacement.h"
#include "host/windows/windows_system_error.h"

namespace demoprep {

namespace {

OVERLAPPED At(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

// One ReadFile or WriteFile moves at most this much.
constexpr std::size_t kLargestTransfer = 1u << 30;

DWORD ChunkOf(std::size_t count) {
  return static_cast<DWORD>(std::min(count, kLargestTransfer));
}

}  // namespace

WindowsFiles::WindowsFiles(const WindowsDirectory& directory)
    : directory_(directory) {}

HostError WindowsFiles::Refuse(unsigned long error) {
  refused_ = error;
  return FromSystemError(error);
}

std::string WindowsFiles::RefusalReason() {
  return refused_ != ERROR_SUCCESS ? ReasonOf(refused_) : std::string();
}

Opened WindowsFiles::Open(std::string_view name, Access access) {
  std::wstring path = directory_.PathOf(name);
  const DWORD desired = DesiredAccess(access);
  const FileOnDisk file = OpenOnDisk(path, desired);
  if (file.error != ERROR_SUCCESS) return {Refuse(file.error)};
  if (OpenRefuses(desired, file.info.dwFileAttributes, file.type)) {
    // Refused by this host's own rule: the probes say why.
    ::CloseHandle(file.system);
    refused_ = ERROR_SUCCESS;
    return {HostError::kAccessDenied};
  }
  const FileIdentity identity = IdentityOf(file.info);
  return {HostError::kNone,
          Keep({file.system, identity, std::move(path), desired}), identity,
          LengthOf(file.info)};
}

HostError WindowsFiles::Create(std::string_view name) {
  HANDLE file =
      ::CreateFileW(directory_.PathOf(name).c_str(), GENERIC_WRITE, kShareAll,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return HostError::kNone;
    }
    return Refuse(error);
  }
  // A file this run made carries nothing of the user's yet, so its
  // replacement need keep nothing; one whose identity cannot be read is
  // taken as one that was there before.
  BY_HANDLE_FILE_INFORMATION info;
  if (::GetFileInformationByHandle(file, &info)) {
    created_.push_back(IdentityOf(info));
  }
  ::CloseHandle(file);
  return HostError::kNone;
}

bool WindowsFiles::MadeByThisRun(FileIdentity identity) const {
  return std::find(created_.begin(), created_.end(), identity) !=
         created_.end();
}

Identified WindowsFiles::Identify(std::string_view name) {
  // No access asked and directories allowed: any entry has an identity.
  const FileOnDisk file =
      LookAt(directory_.PathOf(name), FILE_FLAG_BACKUP_SEMANTICS);
  if (file.error != ERROR_SUCCESS) return {FromSystemError(file.error)};
  return {HostError::kNone, IdentityOf(file.info)};
}

WindowsFiles::~WindowsFiles() {
  for (const std::optional<OpenFile>& file : files_) {
    if (file && file->system != nullptr) ::CloseHandle(file->system);
  }
}

HostHandle WindowsFiles::Keep(OpenFile file) {
  std::size_t number = 0;
  while (number < files_.size() && files_[number]) ++number;
  if (number == files_.size()) files_.emplace_back();
  files_[number] = std::move(file);
  return static_cast<HostHandle>(number);
}

WindowsFiles::OpenFile* WindowsFiles::Find(HostHandle handle) {
  const auto number = static_cast<std::intptr_t>(handle);
  if (number < 0 || static_cast<std::size_t>(number) >= files_.size() ||
      !files_[static_cast<std::size_t>(number)]) {
    return nullptr;
  }
  return &*files_[static_cast<std::size_t>(number)];
}

void* WindowsFiles::SystemOf(HostHandle handle) {
  const OpenFile* file = Find(handle);
  return file != nullptr && file->system != nullptr ? file->system
                                                    : INVALID_HANDLE_VALUE;
}

std::vector<HostHandle> WindowsFiles::LetGoOf(FileIdentity identity) {
  std::vector<HostHandle> released;
  for (std::size_t number = 0; number < files_.size(); ++number) {
    std::optional<OpenFile>& file = files_[number];
    if (file && file->system != nullptr && file->identity == identity) {
      ::CloseHandle(file->system);
      file->system = nullptr;
      released.push_back(static_cast<HostHandle>(number));
    }
  }
  return released;
}

void WindowsFiles::TakeBack(const std::vector<HostHandle>& handles) {
  for (const HostHandle handle : handles) {
    OpenFile* file = Find(handle);
    if (file == nullptr) continue;
    HANDLE again =
        ::CreateFileW(file->path.c_str(), file->access, kShareAll, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (again != INVALID_HANDLE_VALUE) file->system = again;
  }
}

void WindowsFiles::MoveTo(HostHandle handle, std::wstring path) {
  if (OpenFile* file = Find(handle)) file->path = std::move(path);
}

HostError WindowsFiles::Close(HostHandle handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return HostError::kOther;
  // The number is given back whatever the system says.
  HANDLE system = file->system;
  files_[static_cast<std::size_t>(handle)].reset();
  if (system != nullptr && !::CloseHandle(system)) {
    return Refuse(::GetLastError());
  }
  return HostError::kNone;
}

Transferred WindowsFiles::ReadSomeAtOffset(HostHandle handle,
                                           std::int64_t offset, char* into,
                                           std::size_t count) {
  return ReadSomeFrom(SystemOf(handle), offset, into, count);
}

Transferred WindowsFiles::ReadSomeFrom(void* system, std::int64_t offset,
                                       char* into, std::size_t count) {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (!::ReadFile(system, into, ChunkOf(count), &got, &at)) {
    // A read from the end of the file on, told as an error.
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return {HostError::kNone, 0};
    return {Refuse(error), 0};
  }
  return {HostError::kNone, got};
}

Transferred WindowsFiles::ReadAnewAtOffset(std::string_view /*name*/,
                                           HostHandle handle,
                                           std::int64_t offset, char* into,
                                           std::size_t count) {
  // ReOpenFile gives a handle of its own on the very file, never another one
  // put under the name since. Where it is refused (a system without it) the
  // path the file was opened by is opened, and must still lead to it.
  HANDLE own = ::ReOpenFile(SystemOf(handle), GENERIC_READ, kShareAll, 0);
  if (own == INVALID_HANDLE_VALUE) {
    const OpenFile* file = Find(handle);
    if (file == nullptr) return {HostError::kOther, 0};
    const FileOnDisk again = OpenOnDisk(file->path, GENERIC_READ);
    if (again.error != ERROR_SUCCESS) return {Refuse(again.error), 0};
    own = again.system;
    if (IdentityOf(again.info) != file->identity) {
      ::CloseHandle(own);
      return {HostError::kOther, 0};
    }
  }
  const Transferred got = ReadWhole(
      offset, into, count, [&](std::int64_t at, char* to, std::size_t wanted) {
        return ReadSomeFrom(own, at, to, wanted);
      });
  ::CloseHandle(own);
  return got;
}

Transferred WindowsFiles::WriteAtOffset(HostHandle handle, std::int64_t offset,
                                        const char* from, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED at = At(offset + static_cast<std::int64_t>(done));
    DWORD put = 0;
    if (!::WriteFile(SystemOf(handle), from + done, ChunkOf(count - done), &put,
                     &at)) {
      const DWORD error = ::GetLastError();
      // A full disk is a short write, not a refusal; its words are kept.
      if (IsFullDisk(error)) {
        refused_ = error;
        break;
      }
      return {Refuse(error), done};
    }
    if (put == 0) break;
    done += put;
  }
  return {HostError::kNone, done};
}

HostError WindowsFiles::Truncate(HostHandle handle, std::int64_t length) {
  // The position this moves is used by nothing: every transfer names its
  // offset.
  LARGE_INTEGER at;
  at.QuadPart = length;
  if (!::SetFilePointerEx(SystemOf(handle), at, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(SystemOf(handle))) {
    return Refuse(::GetLastError());
  }
  return HostError::kNone;
}

HostError WindowsFiles::Flush(HostHandle handle) {
  if (::FlushFileBuffers(SystemOf(handle))) return HostError::kNone;
  // What was written and finds no room now is a full device, not a full
  // directory.
  const HostError error = Refuse(::GetLastError());
  return error == HostError::kDirectoryFull ? HostError::kDeviceFull : error;
}

std::unique_ptr<Replacement> WindowsFiles::BeginReplacement(
    std::string_view name, HostHandle original, FileIdentity identity) {
  return WindowsReplacement::Begin(*this, directory_, name, original, identity);
}

}  // namespace demoprep
