// The file half of WindowsHost.
#include "host/windows_host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/temporary_name.h"
#include "host/write_room.h"

namespace demoprep {

namespace {

HostError LastError() { return WindowsHost::FromSystemError(::GetLastError()); }

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

DWORD DesiredAccess(Access access) {
  switch (access) {
    case Access::kRead:
      return GENERIC_READ;
    case Access::kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
    case Access::kWrite:
      return GENERIC_WRITE;
  }
  return GENERIC_READ;
}

// The attributes a replacement's temporary takes over from the file it
// replaces.
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
    FILE_ATTRIBUTE_ARCHIVE;

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
              info.nFileIndexLow};
}

std::int64_t LengthOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
      info.nFileSizeLow);
}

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

// The program's names are ASCII, and so are the temporaries'.
std::wstring OwnTemporaryName(std::string_view base, int attempt) {
  const std::string name =
      TemporaryName(base, ::GetCurrentProcessId(), attempt);
  return std::wstring(name.begin(), name.end());
}

// Open's own refusals of a file the system did open: only a file on a disk,
// never a directory. Windows itself refuses to write a read-only file; a
// layer that lets an administrator through (wine run as root) does not, and
// a read-only file must stay unwritten all the same.
bool OpenRefuses(DWORD desired, DWORD attributes, DWORD type) {
  const bool readOnlyRefused = (desired & GENERIC_WRITE) != 0 &&
                               (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return type != FILE_TYPE_DISK || readOnlyRefused ||
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The system's own words for an error, on one line without the closing
// period, as strerror puts them.
std::string ReasonOf(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (length != 0 && text != nullptr) {
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length),
                              nullptr, 0, nullptr, nullptr);
    reason.resize(static_cast<std::size_t>(std::max(size, 0)));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length),
                          reason.data(), size, nullptr, nullptr);
  }
  if (text != nullptr) ::LocalFree(text);
  const std::size_t line = reason.find_first_of("\r\n");
  if (line != std::string::npos) reason.resize(line);
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "System error " + std::to_string(error);
  return reason;
}

Probed Refused(DWORD error) {
  Probed probed;
  probed.error = WindowsHost::FromSystemError(error);
  probed.reason = ReasonOf(error);
  return probed;
}

// A name as the directory spells it; the program's names are ASCII, and the
// spelling differs from them at most in case.
std::string NarrowOf(const wchar_t* name) {
  std::string narrow;
  for (; *name != L'\0'; ++name) {
    narrow += *name < 0x80 ? static_cast<char>(*name) : '?';
  }
  return narrow;
}

}  // namespace

HostError WindowsHost::FromSystemError(unsigned long error) {
  switch (error) {
    case ERROR_SUCCESS:
      return HostError::kNone;
    case ERROR_FILE_NOT_FOUND:
      return HostError::kNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return HostError::kPathNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return HostError::kAccessDenied;
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return HostError::kSharingConflict;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_CANNOT_MAKE:
      return HostError::kDirectoryFull;
    case ERROR_WRITE_FAULT:
      return HostError::kWriteFault;
    case ERROR_CRC:
    case ERROR_SEEK:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
      return HostError::kDeviceError;
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH:
    case ERROR_NETNAME_DELETED:
      return HostError::kDeviceUnavailable;
    case ERROR_NOT_READY:
      return HostError::kNotReady;
    case ERROR_WRONG_DISK:
    case ERROR_UNRECOGNIZED_MEDIA:
    case ERROR_UNRECOGNIZED_VOLUME:
      return HostError::kUnknownMedium;
    default:
      return HostError::kOther;
  }
}

void WindowsHost::PrepareProcess(bool exactOutput) {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Text, such as the dry run's report, keeps the C runtime's CR LF.
  if (exactOutput) ::_setmode(::_fileno(stdout), _O_BINARY);
}

bool WindowsHost::StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string WindowsHost::EnterDirectory(const std::string& directory) {
  if (::SetCurrentDirectoryA(directory.c_str())) return std::string();
  return ReasonOf(::GetLastError());
}

WindowsHost::WindowsHost() = default;

WindowsHost::WindowsHost(const std::string& directory) {
  // The narrow name is read as std::filesystem reads one on Windows: in the
  // system's code page.
  const std::filesystem::path path(directory);
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) {
    throw std::runtime_error("no directory " + directory);
  }
  directory_ = std::filesystem::absolute(path, error).wstring();
  if (directory_.empty()) throw std::runtime_error("no directory " + directory);
  if (directory_.back() != L'\\' && directory_.back() != L'/') {
    directory_ += L'\\';
  }
}

WindowsHost::~WindowsHost() { ReleaseScreen(); }

std::wstring WindowsHost::PathOf(std::string_view name) const {
  // The program's names are ASCII.
  return directory_ + std::wstring(name.begin(), name.end());
}

Opened WindowsHost::Open(std::string_view name, Access access) {
  std::wstring path = PathOf(name);
  const DWORD desired = DesiredAccess(access);
  HANDLE file = ::CreateFileW(path.c_str(), desired, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {LastError()};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) {
    const HostError error = LastError();
    ::CloseHandle(file);
    return {error};
  }
  if (OpenRefuses(desired, info.dwFileAttributes, ::GetFileType(file))) {
    ::CloseHandle(file);
    return {HostError::kAccessDenied};
  }
  const FileIdentity identity = IdentityOf(info);
  return {HostError::kNone, Keep({file, identity, std::move(path), desired}),
          identity, LengthOf(info)};
}

HostError WindowsHost::Create(std::string_view name) {
  HANDLE file =
      ::CreateFileW(PathOf(name).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      return HostError::kNone;
    }
    return FromSystemError(error);
  }
  ::CloseHandle(file);
  return HostError::kNone;
}

Identified WindowsHost::Identify(std::string_view name) {
  // No access asked and directories allowed: any entry has an identity.
  HANDLE file =
      ::CreateFileW(PathOf(name).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {LastError()};
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(file, &info);
  const HostError error = known ? HostError::kNone : LastError();
  ::CloseHandle(file);
  if (!known) return {error};
  return {HostError::kNone, IdentityOf(info)};
}

HostHandle WindowsHost::Keep(OpenFile file) {
  std::size_t number = 0;
  while (number < files_.size() && files_[number]) ++number;
  if (number == files_.size()) files_.emplace_back();
  files_[number] = std::move(file);
  return static_cast<HostHandle>(number);
}

WindowsHost::OpenFile* WindowsHost::Find(HostHandle handle) {
  const auto number = static_cast<std::intptr_t>(handle);
  if (number < 0 || static_cast<std::size_t>(number) >= files_.size() ||
      !files_[static_cast<std::size_t>(number)]) {
    return nullptr;
  }
  return &*files_[static_cast<std::size_t>(number)];
}

void* WindowsHost::SystemOf(HostHandle handle) {
  const OpenFile* file = Find(handle);
  return file != nullptr && file->system != nullptr ? file->system
                                                    : INVALID_HANDLE_VALUE;
}

HostError WindowsHost::Close(HostHandle handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr) return HostError::kOther;
  // The number is given back whatever the system says.
  HANDLE system = file->system;
  files_[static_cast<std::size_t>(handle)].reset();
  if (system != nullptr && !::CloseHandle(system)) return LastError();
  return HostError::kNone;
}

Transferred WindowsHost::ReadAtOffset(HostHandle handle, std::int64_t offset,
                                      char* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    Transferred got =
        ReadSomeAtOffset(handle, offset + static_cast<std::int64_t>(done),
                         into + done, count - done);
    done += got.count;
    if (got.error != HostError::kNone) return {got.error, done};
    if (got.count == 0) break;  // end of file
  }
  return {HostError::kNone, done};
}

Transferred WindowsHost::ReadSomeAtOffset(HostHandle handle,
                                          std::int64_t offset, char* into,
                                          std::size_t count) {
  OVERLAPPED at = At(offset);
  DWORD got = 0;
  if (!::ReadFile(SystemOf(handle), into, ChunkOf(count), &got, &at)) {
    // A read from the end of the file on, told as an error.
    if (::GetLastError() == ERROR_HANDLE_EOF) return {HostError::kNone, 0};
    return {LastError(), 0};
  }
  return {HostError::kNone, got};
}

Transferred WindowsHost::WriteAtOffset(HostHandle handle, std::int64_t offset,
                                       const char* from, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED at = At(offset + static_cast<std::int64_t>(done));
    DWORD put = 0;
    if (!::WriteFile(SystemOf(handle), from + done, ChunkOf(count - done), &put,
                     &at)) {
      const DWORD error = ::GetLastError();
      // A full disk is a short write, not a refusal.
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) break;
      return {FromSystemError(error), done};
    }
    if (put == 0) break;
    done += put;
  }
  return {HostError::kNone, done};
}

HostError WindowsHost::Truncate(HostHandle handle, std::int64_t length) {
  // The position this moves is used by nothing: every transfer names its
  // offset.
  LARGE_INTEGER at;
  at.QuadPart = length;
  if (!::SetFilePointerEx(SystemOf(handle), at, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(SystemOf(handle))) {
    return LastError();
  }
  return HostError::kNone;
}

HostError WindowsHost::Flush(HostHandle handle) {
  if (::FlushFileBuffers(SystemOf(handle))) return HostError::kNone;
  // What was written and finds no room now is a full device, not a full
  // directory.
  const HostError error = LastError();
  return error == HostError::kDirectoryFull ? HostError::kDeviceFull : error;
}

DWORD WindowsHost::FindReplacementTarget(std::string_view name,
                                         FileIdentity original,
                                         std::wstring* target,
                                         DWORD* attributes,
                                         std::string* entry) const {
  // The entry as it is on disk: its spelling and what it is, a link not
  // followed.
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(PathOf(name).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::FindClose(search);
  *target = directory_ + found.cFileName;
  if (entry != nullptr) *entry = NarrowOf(found.cFileName);
  *attributes = found.dwFileAttributes;
  if ((found.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return ERROR_ACCESS_DENIED;
  }
  // A file put under the name since the caller opened it is not the
  // caller's to replace.
  HANDLE current =
      ::CreateFileW(target->c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (current == INVALID_HANDLE_VALUE) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(current, &info);
  const DWORD error = known ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(current);
  if (!known) return error;
  if (IdentityOf(info) != original) return ERROR_ACCESS_DENIED;
  *attributes = info.dwFileAttributes;
  // A file with another name would keep its old content under that one.
  if (info.nNumberOfLinks > 1) return ERROR_TOO_MANY_LINKS;
  return ERROR_SUCCESS;
}

// A replacement's temporary under this host's number for it. The commit
// needs the host's table, to let go of the handles on the file it replaces.
class WindowsHost::Pending : public Replacement {
 public:
  Pending(WindowsHost& host, HostHandle handle, std::wstring path,
          std::wstring target, FileIdentity replaced, FileIdentity identity)
      : host_(host),
        handle_(handle),
        path_(std::move(path)),
        target_(std::move(target)),
        replaced_(replaced),
        identity_(identity) {}
  ~Pending() override {
    if (handle_ == kNoHandle) return;
    // A read-only file cannot be deleted. What cannot be removed stays
    // behind; the caller has a failure of its own to tell, or writes the
    // file in place.
    ::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path_.c_str());
    (void)host_.Close(handle_);
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  Transferred Write(std::int64_t offset, const char* from,
                    std::size_t count) override {
    written_ = std::max<std::int64_t>(written_, offset);
    Transferred put = host_.WriteAtOffset(handle_, offset, from, count);
    written_ = std::max<std::int64_t>(
        written_, offset + static_cast<std::int64_t>(put.count));
    return put;
  }

  HostError Flush() override { return host_.Flush(handle_); }

  Opened Commit() override {
    // Nothing is renamed over a file that is open: this host's handles on it
    // let go first.
    std::vector<OpenFile*> released;
    for (std::optional<OpenFile>& file : host_.files_) {
      if (file && file->system != nullptr && file->identity == replaced_) {
        ::CloseHandle(file->system);
        file->system = nullptr;
        released.push_back(&*file);
      }
    }
    // One rename, so that the name shows the old file or the new one; the
    // system writes it through to the disk before it returns.
    if (!::MoveFileExW(path_.c_str(), target_.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      const HostError error = LastError();
      // The old file is still there (held by another program, say): its
      // handles are opened again, and it can be written in place.
      for (OpenFile* file : released) {
        HANDLE again =
            ::CreateFileW(file->path.c_str(), file->access, kShareAll, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (again != INVALID_HANDLE_VALUE) file->system = again;
      }
      return {error};
    }
    return {HostError::kNone, std::exchange(handle_, kNoHandle), identity_,
            written_};
  }

 private:
  WindowsHost& host_;
  HostHandle handle_;      // kNoHandle once the new file is the caller's
  std::wstring path_;      // its own path
  std::wstring target_;    // the path of the file it replaces
  FileIdentity replaced_;  // that file's identity
  FileIdentity identity_;
  std::int64_t written_ = 0;
};

std::unique_ptr<Replacement> WindowsHost::BeginReplacement(
    std::string_view name, HostHandle original, FileIdentity identity) {
  // The handles on the file are found by its identity at the commit.
  (void)original;
  std::wstring target;
  DWORD found = 0;
  if (FindReplacementTarget(name, identity, &target, &found, nullptr) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  const DWORD attributes = found & kKeptAttributes;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::wstring path;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    path = directory_ + OwnTemporaryName(name, attempt);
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
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(path.c_str());
    return nullptr;
  }
  const FileIdentity made = IdentityOf(info);
  const HostHandle handle =
      Keep({file, made, target, GENERIC_READ | GENERIC_WRITE});
  return std::make_unique<Pending>(*this, handle, std::move(path),
                                   std::move(target), identity, made);
}

std::optional<std::string> WindowsHost::EntryOf(std::string_view name) const {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(PathOf(name).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  ::FindClose(search);
  return NarrowOf(found.cFileName);
}

Probed WindowsHost::ProbeNewEntry(std::string_view name) const {
  // The directory a new file under the name would go in. Windows keeps no
  // count of free entries that a caller could ask for.
  std::filesystem::path directory =
      std::filesystem::path(PathOf(name)).parent_path();
  if (directory.empty()) directory = L".";
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(directory.c_str(), GetFileExInfoStandard,
                              &data)) {
    const DWORD error = ::GetLastError();
    // A directory missing under the name is a path that leads nowhere, as
    // the creation itself tells it.
    return Refused(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND
                                                 : error);
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Refused(ERROR_PATH_NOT_FOUND);
  }
  return {};
}

Probed WindowsHost::ProbeOpen(std::string_view name, Access access) {
  // The open Open makes, with the same access, closed again without a
  // write: it meets the same lookup, the same refusals and the same sharing
  // with other programs.
  const DWORD desired = DesiredAccess(access);
  Probed probed;
  if (std::optional<std::string> entry = EntryOf(name)) probed.entry = *entry;
  HANDLE file = ::CreateFileW(PathOf(name).c_str(), desired, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Probed refused = Refused(::GetLastError());
    refused.entry = std::move(probed.entry);
    return refused;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = ::GetFileInformationByHandle(file, &info);
  const DWORD error = known ? ERROR_SUCCESS : ::GetLastError();
  const DWORD type = ::GetFileType(file);
  ::CloseHandle(file);
  if (!known) {
    Probed refused = Refused(error);
    refused.entry = std::move(probed.entry);
    return refused;
  }
  if (OpenRefuses(desired, info.dwFileAttributes, type)) {
    probed.error = HostError::kAccessDenied;
    probed.reason = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                        ? "Is a directory"
                    : type != FILE_TYPE_DISK ? "Not a file on a disk"
                                             : ReasonOf(ERROR_ACCESS_DENIED);
    return probed;
  }
  probed.identity = IdentityOf(info);
  probed.length = LengthOf(info);
  return probed;
}

Probed WindowsHost::ProbeCreate(std::string_view name) {
  // Create makes nothing where an entry is found under the name.
  if (std::optional<std::string> entry = EntryOf(name)) {
    Probed probed;
    probed.entry = std::move(*entry);
    return probed;
  }
  return ProbeNewEntry(name);
}

Probed WindowsHost::ProbeReplacement(std::string_view name, HostHandle original,
                                     FileIdentity identity) {
  // The file is known by its identity; a file the run would create first
  // (no identity) is replaced wherever a new file can be made.
  (void)original;
  if (identity == FileIdentity{}) {
    Probed probed = ProbeNewEntry(name);
    probed.entry = std::string(name);
    return probed;
  }
  const FileIdentity replaced = identity;
  std::wstring target;
  DWORD attributes = 0;
  std::string entry;
  if (DWORD refusal =
          FindReplacementTarget(name, replaced, &target, &attributes, &entry);
      refusal != ERROR_SUCCESS) {
    if (refusal == ERROR_TOO_MANY_LINKS) {
      Probed probed;
      probed.error = HostError::kAccessDenied;
      probed.reason = "Has another name";
      probed.entry = entry;
      return probed;
    }
    Probed probed = Refused(refusal);
    probed.entry = entry;
    if (!entry.empty() && refusal == ERROR_ACCESS_DENIED) {
      probed.reason = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                          ? "Symbolic link"
                          : "Not the file that was opened";
    }
    return probed;
  }
  Probed probed = ProbeNewEntry(name);
  probed.entry = std::move(entry);
  return probed;
}

Room WindowsHost::ProbeWrite(std::int64_t offset, std::size_t count,
                             std::int64_t length) {
  Room room;
  room.fits = count;
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  if (end <= length) return room;
  // Bytes past the file's end take whole clusters from the volume's free
  // ones, as far as the caller's quota lets it have them. The cluster size
  // is asked of the volume's root, which is all GetDiskFreeSpaceW takes.
  const std::wstring directory = directory_.empty() ? L"." : directory_;
  wchar_t root[MAX_PATH + 1];
  ULARGE_INTEGER available;
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  if (!::GetDiskFreeSpaceExW(directory.c_str(), &available, nullptr, nullptr) ||
      !::GetVolumePathNameW(directory.c_str(), root, MAX_PATH + 1) ||
      !::GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector,
                           &freeClusters, &clusters)) {
    return room;
  }
  const auto cluster =
      static_cast<std::int64_t>(sectorsPerCluster) * bytesPerSector;
  if (cluster <= 0) return room;
  room.fits = BytesThatFit(offset, count, length, cluster,
                           available.QuadPart / cluster);
  if (room.fits < count) room.reason = ReasonOf(ERROR_DISK_FULL);
  return room;
}

}  // namespace demoprep
