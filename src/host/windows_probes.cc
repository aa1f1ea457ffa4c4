#include "host/windows_probes.h"

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "host/windows_file_info.h"
#include "host/windows_replacement.h"
#include "host/windows_system_error.h"
#include "host/write_room.h"

namespace demoprep {

namespace {

Probed Refused(DWORD error) {
  Probed probed;
  probed.error = FromSystemError(error);
  probed.reason = ReasonOf(error);
  return probed;
}

// A refusal of the host's own, which the cause tells in full.
Probed RefusedFor(ProbeCause cause) {
  Probed probed;
  probed.error = HostError::kAccessDenied;
  probed.cause = cause;
  return probed;
}

// The clusters of the volume that holds `directory`: their size in bytes
// (0 when the volume does not tell it) and how many of them the caller may
// still have, as far as its quota lets it.
struct FreeClusters {
  std::int64_t size = 0;
  std::uint64_t count = 0;
};

FreeClusters FreeClustersOf(const std::wstring& directory) {
  // The cluster size is asked of the volume's root, which is all
  // GetDiskFreeSpaceW takes.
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
    return {};
  }
  FreeClusters free;
  free.size = static_cast<std::int64_t>(sectorsPerCluster) * bytesPerSector;
  if (free.size > 0) free.count = available.QuadPart / free.size;
  return free;
}

}  // namespace

WindowsProbes::WindowsProbes(const WindowsDirectory& directory)
    : directory_(directory) {}

Probed WindowsProbes::ProbeNewEntry(std::string_view name) const {
  // The directory a new file under the name would go in. Windows keeps no
  // count of free entries that a caller could ask for.
  std::filesystem::path directory =
      std::filesystem::path(directory_.PathOf(name)).parent_path();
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

Probed WindowsProbes::ProbeOpen(std::string_view name, Access access) {
  // The open Open makes, with the same access, closed again without a
  // write: it meets the same lookup, the same refusals and the same sharing
  // with other programs.
  const DWORD desired = DesiredAccess(access);
  std::string entry = directory_.EntryOf(name).value_or(std::string());
  const FileOnDisk file = OpenOnDisk(directory_.PathOf(name), desired);
  if (file.system != INVALID_HANDLE_VALUE) ::CloseHandle(file.system);
  Probed probed;
  if (file.error != ERROR_SUCCESS) {
    probed = Refused(file.error);
  } else if (OpenRefuses(desired, file.info.dwFileAttributes, file.type)) {
    if ((file.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      probed = RefusedFor(ProbeCause::kDirectory);
    } else if (file.type != FILE_TYPE_DISK) {
      probed = RefusedFor(ProbeCause::kNotOnDisk);
    } else {
      probed = Refused(ERROR_ACCESS_DENIED);
    }
  } else {
    probed.identity = IdentityOf(file.info);
    probed.length = LengthOf(file.info);
  }
  probed.entry = std::move(entry);
  return probed;
}

Probed WindowsProbes::ProbeCreate(std::string_view name) {
  // Create makes nothing where an entry is found under the name.
  if (std::optional<std::string> entry = directory_.EntryOf(name)) {
    Probed probed;
    probed.entry = std::move(*entry);
    return probed;
  }
  return ProbeNewEntry(name);
}

Probed WindowsProbes::ProbeReplacement(std::string_view name,
                                       HostHandle original,
                                       FileIdentity identity) {
  // The file is known by its identity; a file the run would create first
  // (no identity) is replaced wherever a new file can be made.
  (void)original;
  if (identity == FileIdentity{}) {
    Probed probed = ProbeNewEntry(name);
    probed.entry = std::string(name);
    return probed;
  }
  std::wstring target;
  DWORD attributes = 0;
  std::string entry;
  const DWORD refusal = FindReplacementTarget(directory_, name, identity,
                                              &target, &attributes, &entry);
  Probed probed;
  if (refusal == ERROR_SUCCESS) {
    probed = ProbeNewEntry(name);
  } else if (refusal == ERROR_TOO_MANY_LINKS) {
    probed = RefusedFor(ProbeCause::kOtherName);
  } else if (!entry.empty() && refusal == ERROR_ACCESS_DENIED) {
    probed = RefusedFor((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                            ? ProbeCause::kSymbolicLink
                            : ProbeCause::kNotTheOpenedFile);
  } else {
    probed = Refused(refusal);
  }
  probed.entry = std::move(entry);
  return probed;
}

Room WindowsProbes::ProbeWrite(std::int64_t offset, std::size_t count,
                               std::int64_t length) {
  Room room;
  room.fits = count;
  // Within the file's length a write takes no new space.
  if (offset + static_cast<std::int64_t>(count) <= length) return room;
  const FreeClusters free = FreeClustersOf(directory_.Path());
  room.fits = BytesThatFit(offset, count, length, free.size, free.count);
  if (room.fits < count) room.reason = ReasonOf(ERROR_DISK_FULL);
  return room;
}

}  // namespace demoprep
