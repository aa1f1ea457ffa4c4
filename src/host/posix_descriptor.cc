#include "host/posix_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
    // Right for making an entry; writes and flushes catch ENOSPC and EDQUOT before they get here.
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

Transferred ReadAtDescriptor(int fd, std::int64_t offset, char* into,
                             std::size_t count, int* number) {
  Keep(number, 0);
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd, into + done, count - done,
                          static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      Keep(number, errno);
      return {FromErrno(errno), done};
    }
    if (got == 0) break;  // end of file
    done += static_cast<std::size_t>(got);
  }
  return {HostError::kNone, done};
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
  while (::fsync(fd) != 0) {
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
    return ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  }
#else
  (void)directory;
  (void)mode;
#endif
  // Set by hand, since no system call was made to set it.
  errno = EOPNOTSUPP;
  return -1;
}

bool Unsupported(int number) {
  // EISDIR is included because kernels that do not know O_TMPFILE see an attempt to open a
  // directory for writing.
  return number == EOPNOTSUPP || number == EISDIR || number == EINVAL ||
         number == ENOSYS;
}

Held::~Held() {
  if (fd_ >= 0) ::close(fd_);
}

// The old descriptor is closed first, so `fd` must not be the one already held.
void Held::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace demoprep
