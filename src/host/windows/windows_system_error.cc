/*
 * Looks up Windows error codes in two constant tables: one gives the HostError, the other puts the
 * program's wording in place of the system's. FormatMessageW supplies the text for codes the
 * second table lacks. Each lookup has a fallback, so an unknown code still yields a HostError and
 * a non-empty reason.
 */
#include "host/windows/windows_system_error.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "host/windows/windows_text.h"

namespace demoprep {

namespace {

// Each HostError with the system's codes that stand for it.
struct Meaning {
  HostError error;
  std::initializer_list<DWORD> codes;
};
// FromSystemError takes the first row that lists a code, so a code added to two rows counts for
// the earlier one only.
constexpr Meaning kMeanings[] = {
    {HostError::kNone, {ERROR_SUCCESS}},
    {HostError::kNotFound, {ERROR_FILE_NOT_FOUND}},
    {HostError::kPathNotFound,
     {ERROR_PATH_NOT_FOUND, ERROR_BAD_PATHNAME, ERROR_DIRECTORY}},
    {HostError::kAccessDenied, {ERROR_ACCESS_DENIED, ERROR_PRIVILEGE_NOT_HELD}},
    {HostError::kSharingConflict,
     {ERROR_WRITE_PROTECT, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
      ERROR_USER_MAPPED_FILE}},
    {HostError::kDirectoryFull,
     {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_CANNOT_MAKE}},
    {HostError::kWriteFault, {ERROR_WRITE_FAULT}},
    {HostError::kDeviceError,
     {ERROR_CRC, ERROR_SEEK, ERROR_SECTOR_NOT_FOUND, ERROR_READ_FAULT,
      ERROR_GEN_FAILURE, ERROR_IO_DEVICE}},
    {HostError::kDeviceUnavailable,
     {ERROR_INVALID_DRIVE, ERROR_BAD_UNIT, ERROR_DEV_NOT_EXIST,
      ERROR_BAD_NETPATH, ERROR_NETNAME_DELETED}},
    {HostError::kNotReady, {ERROR_NOT_READY}},
    {HostError::kUnknownMedium,
     {ERROR_WRONG_DISK, ERROR_UNRECOGNIZED_MEDIA, ERROR_UNRECOGNIZED_VOLUME}},
};

// The codes whose words are the program's own: the system's say too little
// of what to do about it.
struct OwnWords {
  DWORD code;
  const char* words;
};
constexpr OwnWords kOwnWords[] = {
    // A path past 260 characters where long paths are not turned on, or a
    // name past 255.
    {ERROR_FILENAME_EXCED_RANGE,
     "The path is too long (a path past 260 characters needs long paths "
     "turned on in Windows)"},
};

}  // namespace

HostError FromSystemError(unsigned long error) {
  for (const Meaning& meaning : kMeanings) {
    if (std::find(meaning.codes.begin(), meaning.codes.end(), error) !=
        meaning.codes.end()) {
      return meaning.error;
    }
  }
  return HostError::kOther;
}

bool IsFullDisk(unsigned long error) {
  // The raw codes are compared because kDirectoryFull also stands for ERROR_CANNOT_MAKE, which is
  // not a full disk here.
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// Call it straight after the failure, since another system call may overwrite the thread's error.
HostError LastError() { return FromSystemError(::GetLastError()); }

std::string ReasonOf(unsigned long error) {
  for (const OwnWords& own : kOwnWords) {
    if (own.code == error) return own.words;
  }
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores its own buffer's address in text, hence the cast and
  // the LocalFree below; IGNORE_INSERTS leaves %1 and the like unfilled, as no arguments are
  // passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (length != 0 && text != nullptr) {
    reason = Utf8Of(std::wstring_view(text, length));
  }
  if (text != nullptr) ::LocalFree(text);
  // The line break goes first, as it would hide the period from the trimming: "Access is
  // denied.\r\n" ends as "Access is denied".
  const std::size_t line = reason.find_first_of("\r\n");
  if (line != std::string::npos) reason.resize(line);
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  // Without usable text, code 5 would read "System error 5".
  if (reason.empty()) reason = "System error " + std::to_string(error);
  return reason;
}

}  // namespace demoprep
