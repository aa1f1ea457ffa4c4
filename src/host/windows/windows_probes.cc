#include "host/windows/windows_probes.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "host/temporary_name.h"
#include "host/windows/windows_file_info.h"
#include "host/windows/windows_replacement.h"
#include "host/windows/windows_system_error.h"
#include "host/windows/windows_text.h"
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

// Room for the root of the volume that holds `path`, as GetVolumePathNameW
// writes it: a volume mounted in a folder has that folder's path, which is
// no longer than `path` with a closing backslash.
std::wstring RootBufferFor(const std::wstring& path) {
  return std::wstring(std::max<std::size_t>(path.size(), MAX_PATH) + 2, L'\0');
}

// What the volume that holds `directory` tells of its room.
VolumeSpace SpaceOf(const std::wstring& directory) {
  // The cluster size is asked of the volume's root, which is all
  // GetDiskFreeSpaceW takes.
  std::wstring root = RootBufferFor(directory);
  ULARGE_INTEGER available;
  ULARGE_INTEGER total;
  DWORD sectorsPerCluster = 0;
  DWORD bytesPerSector = 0;
  DWORD freeClusters = 0;
  DWORD clusters = 0;
  VolumeSpace space;
  if (!::GetDiskFreeSpaceExW(directory.c_str(), &available, &total, nullptr) ||
      !::GetVolumePathNameW(directory.c_str(), root.data(),
                            static_cast<DWORD>(root.size())) ||
      !::GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector,
                           &freeClusters, &clusters)) {
    return space;
  }
  space.told = true;
  space.total = total.QuadPart;
  space.available = available.QuadPart;
  space.clusterSize =
      static_cast<std::int64_t>(sectorsPerCluster) * bytesPerSector;
  return space;
}

// GetVolumeInformationW's flags for the volume that holds `directory`;
// none when it does not tell them (wine, for a folder mounted on its own).
std::optional<unsigned long> VolumeFlagsOf(const std::wstring& directory) {
  std::wstring root = RootBufferFor(directory);
  DWORD flags = 0;
  if (!::GetVolumePathNameW(directory.c_str(), root.data(),
                            static_cast<DWORD>(root.size())) ||
      !::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr,
                               &flags, nullptr, 0)) {
    return std::nullopt;
  }
  return flags;
}

// What a file made in `directory` under a temporary name of `base` meets;
// the file is deleted as it is closed, and a killed process closes it too.
DWORD TrialCreation(const std::filesystem::path& directory,
                    const std::filesystem::path& base) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::filesystem::path path =
        directory / WideOf(TemporaryName(Utf8Of(base.filename().wstring()),
                                         ::GetCurrentProcessId(), attempt));
    HANDLE file = ::CreateFileW(
        path.c_str(), GENERIC_WRITE | DELETE, kShareAll, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return ERROR_SUCCESS;
    }
    const DWORD refusal = ::GetLastError();
    if (refusal != ERROR_FILE_EXISTS && refusal != ERROR_ALREADY_EXISTS) {
      return refusal;
    }
  }
  return ERROR_SUCCESS;
}

// Whether ReplaceFileW would keep what the file at `target` carries.
Probed ProbeKeeping(const std::wstring& target, DWORD attributes) {
  const FileOnDisk file =
      OpenOnDisk(target, READ_CONTROL, FILE_FLAG_OPEN_REPARSE_POINT);
  if (file.error != ERROR_SUCCESS) return Refused(file.error);
  const NotKept why = WhyNotReplaced(file.system, attributes);
  ::CloseHandle(file.system);
  switch (why) {
    case NotKept::kNone:
      return {};
    case NotKept::kAttributes:
      return RefusedFor(ProbeCause::kAttributesNotKept);
    case NotKept::kOwner:
      return RefusedFor(ProbeCause::kOwnerNotKept);
    case NotKept::kNotRead:
      return RefusedFor(ProbeCause::kNotLookedAt);
  }
  return {};
}

}  // namespace

std::size_t BytesThatFitOn(const VolumeSpace& space, std::int64_t offset,
                           std::size_t count, std::int64_t length) {
  // A volume that tells no size at all (a RAM disk, some network shares)
  // sets no limit, as the run finds.
  if (!space.told || space.total == 0 || space.clusterSize <= 0) return count;
  return BytesThatFit(
      offset, count, length, space.clusterSize,
      space.available / static_cast<std::uint64_t>(space.clusterSize));
}

unsigned long NewEntryRefusal(std::optional<unsigned long> volumeFlags,
                              unsigned long trial) {
  if (volumeFlags.has_value() && (*volumeFlags & FILE_READ_ONLY_VOLUME) != 0) {
    return ERROR_WRITE_PROTECT;
  }
  // The trial asks to delete what it made, which the creation does not:
  // only a refusal of any new file at all is the creation's own.
  return trial == ERROR_WRITE_PROTECT ? ERROR_WRITE_PROTECT : ERROR_SUCCESS;
}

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
  // Only a volume that does not say it is read-only is tried.
  const std::optional<unsigned long> flags = VolumeFlagsOf(directory.wstring());
  DWORD refusal = NewEntryRefusal(flags, ERROR_SUCCESS);
  if (refusal == ERROR_SUCCESS) {
    refusal = NewEntryRefusal(
        flags, TrialCreation(directory, std::filesystem::path(WideOf(name))));
  }
  if (refusal != ERROR_SUCCESS) return Refused(refusal);
  return {};
}

std::string WindowsProbes::EntryOf(std::string_view name) {
  return directory_.EntryOf(name).value_or(std::string());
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
    // A file that was there before, as the replacement's own rule takes it.
    probed = ProbeKeeping(target, attributes);
    if (probed.error == HostError::kNone) probed = ProbeNewEntry(name);
  } else {
    probed = RefusedReplacement(refusal, attributes, !entry.empty());
  }
  probed.entry = std::move(entry);
  return probed;
}

Probed RefusedReplacement(unsigned long refusal, unsigned long attributes,
                          bool found) {
  if (refusal == ERROR_TOO_MANY_LINKS) {
    return RefusedFor(ProbeCause::kOtherName);
  }
  if (found && refusal == ERROR_ACCESS_DENIED) {
    return RefusedFor((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                          ? ProbeCause::kSymbolicLink
                          : ProbeCause::kNotTheOpenedFile);
  }
  return Refused(refusal);
}

Room WindowsProbes::ProbeWrite(std::int64_t offset, std::size_t count,
                               std::int64_t length) {
  Room room;
  room.fits = count;
  // Within the file's length a write takes no new space.
  if (offset + static_cast<std::int64_t>(count) <= length) return room;
  room.fits = BytesThatFitOn(SpaceOf(directory_.Path()), offset, count, length);
  if (room.fits < count) room.reason = ReasonOf(ERROR_DISK_FULL);
  return room;
}

}  // namespace demoprep
