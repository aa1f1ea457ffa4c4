#include "host/windows_system_error.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>

namespace demoprep {

HostError FromSystemError(unsigned long error) {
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

// Later system calls may overwrite the last error, so this has to come straight after the failed
// one.
HostError LastError() { return FromSystemError(::GetLastError()); }

std::string ReasonOf(unsigned long error) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast; LocalFree
  // releases it below. Inserts such as %1 stay unexpanded, since no arguments are passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (length != 0 && text != nullptr) {
    // This call only measures. The length given leaves out the terminating null, so none gets into
    // the string.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length),
                              nullptr, 0, nullptr, nullptr);
    reason.resize(static_cast<std::size_t>(std::max(size, 0)));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length),
                          reason.data(), size, nullptr, nullptr);
  }
  if (text != nullptr) ::LocalFree(text);
  // The line break goes first, so that the period before it is last: "Access is denied.\r\n"
  // becomes "Access is denied".
  const std::size_t line = reason.find_first_of("\r\n");
  if (line != std::string::npos) reason.resize(line);
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "System error " + std::to_string(error);
  return reason;
}

}  // namespace demoprep
