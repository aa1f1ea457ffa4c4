#include "host/posix/posix_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/statfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>

#include "host/posix/posix_calls.h"

namespace demoprep {

HostError FromErrno(int error) {
  switch (error) {
    case ENOENT:
      return HostError::kNotFound;
    case ENOTDIR:
      return HostError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return HostError::kAccessDenied;
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
      return HostError::kSharingConflict;
    case ENOSPC:
    case EDQUOT:
    case EMLINK:
      return HostError::kDirectoryFull;
    case EIO:
      return HostError::kDeviceError;
    case ENXIO:
    case ENODEV:
      return HostError::kDeviceUnavailable;
    case ENOMEDIUM:
      return HostError::kNotReady;
    case EMEDIUMTYPE:
      return HostError::kUnknownMedium;
    default:
      return HostError::kOther;
  }
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

namespace {

void Keep(int* number, int error) {
  if (number != nullptr) *number = error;
}

}  // namespace

Transferred ReadSomeAtDescriptor(int fd, std::int64_t offset, char* into,
                                 std::size_t count, int* number) {
  Keep(number, 0);
  for (;;) {
    const ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
    if (got >= 0) return {HostError::kNone, static_cast<std::size_t>(got)};
    if (errno == EINTR) continue;
    Keep(number, errno);
    return {FromErrno(errno), 0};
  }
}

Transferred ReadAtDescriptor(int fd, std::int64_t offset, char* into,
                             std::size_t count, int* number) {
  return ReadWhole(offset, into, count,
                   [&](std::int64_t at, char* to, std::size_t wanted) {
                     return ReadSomeAtDescriptor(fd, at, to, wanted, number);
                   });
}

Transferred WriteAtDescriptor(int fd, std::int64_t offset, const char* from,
                              std::size_t count, int* number) {
  Keep(number, 0);
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = ::pwrite(fd, from + done, count - done,
                           static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      Keep(number, errno);
      // A full device or a file size limit is a short write, not a refusal.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      HostError error =
          errno == EIO ? HostError::kWriteFault : FromErrno(errno);
      return {error, done};
    }
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  return {HostError::kNone, done};
}

HostError FlushDescriptor(int fd, int* number) {
  Keep(number, 0);
  while (Calls().fsync(fd) != 0) {
    if (errno == EINTR) continue;
    Keep(number, errno);
    if (errno == ENOSPC || errno == EDQUOT) return HostError::kDeviceFull;
    return errno == EIO ? HostError::kWriteFault : FromErrno(errno);
  }
  return HostError::kNone;
}

HostError FlushDirectory(int directory, int* number) {
  int refused = 0;
  const HostError flushed = FlushDescriptor(directory, &refused);
  // Some file systems cannot flush a directory at all (FUSE drivers answer
  // EINVAL or ENOTSUP; a read-only mount, EROFS): what their rename or
  // create did is as lasting as they make it, and nothing more can be asked
  // of them. Any other refusal (EIO) is a failure to keep the entry.
  bool cannot = refused == EINVAL || refused == EROFS || refused == EOPNOTSUPP;
#if ENOTSUP != EOPNOTSUPP
  cannot = cannot || refused == ENOTSUP;  // the same number on Linux
#endif
  if (flushed != HostError::kNone && cannot) refused = 0;
  Keep(number, refused);
  return refused == 0 ? HostError::kNone : flushed;
}

int OpenUnnamed(int directory, mode_t mode) {
#if defined(O_TMPFILE)
  if (directory >= 0) {
    return Calls().openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  }
#else
  (void)directory;
  (void)mode;
#endif
  errno = EOPNOTSUPP;
  return -1;
}

bool Unsupported(int number) {
  return number == EOPNOTSUPP || number == EISDIR || number == EINVAL ||
         number == ENOSYS;
}

Held::~Held() {
  if (fd_ >= 0) ::close(fd_);
}

void Held::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Volumes whose files carry what Linux does not show or cannot give a new
// file: DOS attributes and short names (FAT, exFAT, NTFS and network
// shares) and whatever a FUSE driver keeps.
bool IsOpaqueVolumeType(unsigned long type) {
  constexpr std::uint32_t kOpaque[] = {
      0x65735546,  // FUSE, fuseblk
      0x4d44,      // FAT (msdos, vfat)
      0x2011BAB0,  // exFAT
      0x5346544e,  // NTFS (ntfs, ntfs3's older magic)
      0x7366746e,  // ntfs3
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
  };
  const auto magic = static_cast<std::uint32_t>(type);
  return std::find(std::begin(kOpaque), std::end(kOpaque), magic) !=
         std::end(kOpaque);
}

bool OnOpaqueVolume(int fd) {
#if defined(__linux__)
  struct statfs volume;
  return Calls().fstatfs(fd, &volume) == 0 && IsOpaqueVolumeType(volume.f_type);
#else
  (void)fd;
  return false;
#endif
}

bool HasReadOnlyAttribute(int fd) {
#if defined(__linux__)
  constexpr std::uint32_t kReadOnly = 0x01;  // FILE_ATTRIBUTE_READONLY, ATTR_RO
  // ntfs-3g gives the attributes big-endian under this name; FAT answers an
  // ioctl of its own. A driver that shows neither (fusefat) cannot be asked.
  unsigned char bytes[4];
  if (Calls().fgetxattr(fd, "system.ntfs_attrib_be", bytes, sizeof bytes) ==
      sizeof bytes) {
    return (bytes[3] & kReadOnly) != 0;
  }
  std::uint32_t attributes = 0;
  constexpr unsigned long kFatGetAttributes = 0x80047210;  // FAT_IOCTL_...
  return Calls().ioctl(fd, kFatGetAttributes, &attributes) == 0 &&
         (attributes & kReadOnly) != 0;
#else
  (void)fd;
  return false;
#endif
}

}  // namespace demoprep
