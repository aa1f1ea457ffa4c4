#include "host/posix/posix_probes.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "host/posix/posix_calls.h"
#include "host/posix/posix_descriptor.h"
#include "host/posix/posix_replacement.h"
#include "host/write_room.h"

namespace demoprep {

namespace {

Probed Refused(HostError error, int number) {
  Probed probed;
  probed.error = error;
  probed.reason = std::strerror(number);
  return probed;
}

}  // namespace

Probed PosixProbes::ProbeNewEntry() {
  // A file made in the directory and never given a name answers for a new
  // file; it is gone when it is closed. A name needs more (an entry in the
  // directory, which may have to grow), which the counts answer for.
  const int fd = OpenUnnamed(directory_.Descriptor(), 0600);
  if (fd >= 0) {
    ::close(fd);
    return EntryCounts();
  }
  if (const int number = errno; !Unsupported(number)) {
    return Refused(FromErrno(number), number);
  }
  // Where the file system makes no unnamed file, the answer is an estimate.
  if (Calls().faccessat(directory_.at(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    const int number = errno;
    return Refused(FromErrno(number), number);
  }
  return EntryCounts();
}

Probed PosixProbes::EntryCounts() {
  struct statvfs device;
  if (directory_.DeviceSpace(&device) != 0) return {};
  Probed probed;
  // A file system without a free inode takes no new file, however much room
  // it has for bytes; one that counts no inodes (f_files 0) has no such limit.
  // FAT, exFAT, NTFS and FUSE volumes keep no inodes: what they count is
  // their own reckoning (free clusters, say), and a new entry may still fit
  // in a directory's room, or be refused for another reason (a read-only
  // image), so there the count cannot tell.
  if (device.f_files != 0 &&
      (::geteuid() == 0 ? device.f_ffree : device.f_favail) == 0) {
    if (!OnOpaqueVolume(directory_.Descriptor())) {
      return Refused(HostError::kDirectoryFull, ENOSPC);
    }
    probed.estimate = Estimate::kTooClose;
    return probed;
  }
  // One that counts no blocks (ramfs) sets no limit; one near none may or
  // may not find the block a growing directory takes.
  if (device.f_blocks == 0) {
    probed.estimate = Estimate::kUnreported;
  } else if (TooClose(1, ::geteuid() == 0 ? device.f_bfree : device.f_bavail)) {
    probed.estimate = Estimate::kTooClose;
  }
  return probed;
}

std::string PosixProbes::EntryOf(std::string_view name) {
  return directory_.ExistingEntry(name).value_or("");
}

Probed PosixProbes::ProbeOpen(std::string_view name, Access access) {
  Probed probed;
  probed.entry = directory_.ExistingEntry(name).value_or("");
  // The open itself, with the very access the run's asks for, closed again
  // without a write: it meets what the run's open meets.
  struct stat info;
  int number = 0;
  const int fd = directory_.OpenRegular(name, access, &info, &number);
  if (fd >= 0 && access != Access::kRead && OnOpaqueVolume(fd) &&
      HasReadOnlyAttribute(fd)) {
    ::close(fd);
    probed.error = HostError::kAccessDenied;
    probed.cause = ProbeCause::kReadOnlyAttribute;
    return probed;
  }
  if (fd >= 0) {
    ::close(fd);  // nothing was written through it
    probed.identity = IdentityOf(info);
    probed.length = static_cast<std::int64_t>(info.st_size);
    return probed;
  }
  if (number == PosixDirectory::kUntrustedLink) {
    probed.error = HostError::kAccessDenied;
    probed.cause = ProbeCause::kUntrustedLink;
    return probed;
  }
  if (number == 0) {
    probed.error = HostError::kAccessDenied;
    probed.cause = S_ISDIR(info.st_mode) ? ProbeCause::kDirectory
                                         : ProbeCause::kNotRegular;
    return probed;
  }
  probed.error = FromErrno(number);
  if (number != ENOENT || probed.entry.empty()) {
    probed.reason = std::strerror(number);
  } else {
    // An entry that the open does not find is a link to nowhere.
    probed.cause = ProbeCause::kDanglingLink;
    std::string target(PATH_MAX, '\0');
    const ssize_t got = Calls().readlinkat(
        directory_.at(), probed.entry.c_str(), target.data(), target.size());
    if (got > 0)
      probed.pointsTo = target.substr(0, static_cast<std::size_t>(got));
  }
  return probed;
}

Probed PosixProbes::ProbeCreate(std::string_view name) {
  // Create makes nothing where an entry is found under the name, spelt so or
  // otherwise.
  if (std::optional<std::string> entry = directory_.ExistingEntry(name)) {
    Probed probed;
    probed.entry = std::move(*entry);
    return probed;
  }
  return ProbeNewEntry();
}

Probed PosixProbes::ProbeReplacement(std::string_view name, HostHandle original,
                                     FileIdentity identity) {
  Probed probed;
  std::string target;
  struct stat file {};
  if (identity == FileIdentity{}) {
    // A file the run would make under the name first: a regular file of
    // its own with one name, which only the directory can keep in place.
    target = std::string(name);
    if (!directory_.EntriesMayBeReplaced()) {
      probed.error = HostError::kAccessDenied;
      probed.cause = ProbeCause::kFixedEntries;
    }
    original = kNoHandle;
    file.st_mode = S_IFREG | 0600;
  } else {
    probed.error =
        ReplaceableAt(directory_, name, identity, &target, &probed, &file);
    if (probed.error == HostError::kNone && original != kNoHandle) {
      probed.error = SeenWhole(DescriptorOf(original), &probed);
    }
  }
  probed.entry = target;
  if (probed.error != HostError::kNone) return probed;
  // The temporary itself, unnamed, given what the file carries as the
  // run's would be, and closed: it never had a name to leave behind.
  PosixReplacement trial(directory_.Descriptor(), std::string(name), target);
  if (trial.MakeUnnamed(file.st_mode & 0777)) {
    if (original != kNoHandle) {
      trial.TakeOn(DescriptorOf(original), file, &probed);
    }
    return probed;
  }
  if (const int number = errno; !Unsupported(number)) {
    probed.error = FromErrno(number);
    probed.cause = ProbeCause::kNoTemporary;
    probed.reason = std::strerror(number);
    return probed;
  }
  // A file found is replaced only by way of a file without a name.
  if (identity != FileIdentity{}) {
    probed.error = HostError::kAccessDenied;
    probed.cause = ProbeCause::kNoUnnamedFile;
    return probed;
  }
  // The temporary is a new entry of the directory.
  Probed made = ProbeNewEntry();
  made.entry = target;
  return made;
}

Room PosixProbes::ProbeWrite(std::int64_t offset, std::size_t count,
                             std::int64_t length) {
  Room room;
  room.fits = count;
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  // The size limit stops a write at the limit's byte.
  rlimit limit;
  if (Calls().getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY &&
      static_cast<std::uint64_t>(end) > limit.rlim_cur) {
    const auto allowed = static_cast<std::int64_t>(limit.rlim_cur) - offset;
    room.fits = static_cast<std::size_t>(std::max<std::int64_t>(allowed, 0));
    room.reason = std::strerror(EFBIG);
  }
  // The bytes the write adds past the file's end are reserved on a file made
  // in the directory and never named: the device answers for its free
  // space, the blocks it keeps for itself, quotas and all. The file is gone
  // when it is closed.
  const std::int64_t added =
      offset + static_cast<std::int64_t>(room.fits) - length;
  if (added <= 0) return room;
#if defined(O_TMPFILE)
  const int trial = OpenUnnamed(directory_.Descriptor(), 0600);
  if (trial >= 0) {
    const int reserved =
        Calls().fallocate(trial, 0, 0, static_cast<off_t>(added)) == 0 ? 0
                                                                       : errno;
    ::close(trial);
    if (reserved == 0) return room;
    if (!Unsupported(reserved)) {
      // Only the bytes that the write puts over the file's own go in.
      room.fits = static_cast<std::size_t>(std::clamp<std::int64_t>(
          length - offset, 0, static_cast<std::int64_t>(room.fits)));
      room.reason = std::strerror(reserved);
      return room;
    }
  }
#endif
  // Where the file system cannot be asked so, the free space it tells is an
  // estimate: bytes past the file's end take whole blocks from its free
  // ones (those kept for the superuser count for root), and one that
  // reports no blocks at all (ramfs) sets no limit.
  // Within a margin of what the write takes, either way, it cannot tell.
  struct statvfs device;
  if (directory_.DeviceSpace(&device) != 0) return room;
  if (device.f_blocks == 0) {
    room.estimate = Estimate::kUnreported;
    return room;
  }
  const auto unit = static_cast<std::int64_t>(device.f_frsize);
  const std::uint64_t free =
      ::geteuid() == 0 ? device.f_bfree : device.f_bavail;
  if (TooClose(UnitsAdded(offset, room.fits, length, unit), free)) {
    room.estimate = Estimate::kTooClose;
    return room;
  }
  const std::size_t fits = BytesThatFit(offset, count, length, unit, free);
  if (fits < room.fits) {
    room.fits = fits;
    room.reason = std::strerror(ENOSPC);
  }
  return room;
}

}  // namespace demoprep
