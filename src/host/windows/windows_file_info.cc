/*
 * Translates what Windows tells of a file into the host's types, and opens existing files to learn
 * it. OpenOnDisk gives either an open handle with its info and type, or an error and no handle.
 * LookAt goes through it with zero access and keeps no handle. OpenRefuses judges values already
 * gathered and asks the system nothing.
 */
#include "host/windows/windows_file_info.h"

namespace demoprep {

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

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
              info.nFileIndexLow};
}

std::int64_t LengthOf(const BY_HANDLE_FILE_INFORMATION& info) {
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined; high
  // 1 and low 5 give 4294967301.
  return static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
      info.nFileSizeLow);
}

bool OpenRefuses(DWORD desired, DWORD attributes, DWORD type) {
  const bool readOnlyRefused = (desired & GENERIC_WRITE) != 0 &&
                               (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  return type != FILE_TYPE_DISK || readOnlyRefused ||
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileOnDisk OpenOnDisk(const std::wstring& path, DWORD desired, DWORD flags) {
  FileOnDisk opened;
  HANDLE file = ::CreateFileW(path.c_str(), desired, kShareAll, nullptr,
                              OPEN_EXISTING, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    opened.error = ::GetLastError();
    return opened;
  }
  if (!::GetFileInformationByHandle(file, &opened.info)) {
    // Taken before CloseHandle, which may change the last error.
    opened.error = ::GetLastError();
    ::CloseHandle(file);
    return opened;
  }
  opened.type = ::GetFileType(file);
  opened.system = file;
  return opened;
}

FileOnDisk LookAt(const std::wstring& path, DWORD flags) {
  FileOnDisk looked = OpenOnDisk(path, 0, flags);
  if (looked.system != INVALID_HANDLE_VALUE) ::CloseHandle(looked.system);
  // The closed handle's value is not passed on, so a caller cannot close it again.
  looked.system = INVALID_HANDLE_VALUE;
  return looked;
}

}  // namespace demoprep
