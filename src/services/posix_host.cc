// The file half of PosixHost.
#include "services/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

namespace demoprep {

namespace {

// WriteAt deals with ENOSPC and EDQUOT itself, so from there they never arrive here as a full
// directory. An errno without a case of its own becomes kOther.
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

// Neither O_CREAT nor O_TRUNC is ever set, so opening cannot make or empty a file. O_NOCTTY
// matters because a terminal is opened before Open can see that it is no regular file.
int OpenFlags(Access access) {
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not block us
  switch (access) {
    case Access::kRead:
      return flags | O_RDONLY;
    case Access::kReadWrite:
      return flags | O_RDWR;
    case Access::kWrite:
      return flags | O_WRONLY;
  }
  return flags;
}

// Folds only A to Z, whatever the locale; other bytes, those of UTF-8 letters included, must match
// exactly.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An inode number is unique only within its device, so both are needed. Two hard links to one file
// give equal identities.
FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

// AT_FDCWD is no real descriptor, so ownsDirectory_ stays false and nothing is closed later. Names
// follow the process's current directory at the time of each call.
PosixHost::PosixHost() : directory_(AT_FDCWD) {
  OpenClosedStandardDescriptors();
}

PosixHost::PosixHost(const std::string& directory)
    : directory_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      ownsDirectory_(true) {
  if (directory_ < 0) {
    throw std::runtime_error("cannot open directory " + directory);
  }
}

PosixHost::~PosixHost() {
  if (ownsDirectory_) ::close(directory_);
  ReleaseScreen();
}

// Returns nothing when the directory cannot be scanned, and also for a name containing a slash,
// since entries are single components. For DATA.TXT with both data.txt and Data.txt present,
// Data.txt wins in whatever order they are listed, because 'D' (68) sorts before 'd' (100).
std::optional<std::string> PosixHost::FindIgnoringCase(
    std::string_view name) const {
  // A fresh descriptor has its own read position, so each scan starts at the first entry; it also
  // works when directory_ is AT_FDCWD, which getdents64 would not accept.
  int scan = ::openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scan < 0) return std::nullopt;
  std::optional<std::string> best;
  bool exact = false;
  // The records are read in place through a dirent64 pointer, so the buffer needs that type's
  // alignment.
  alignas(dirent64) char block[8192];
  ssize_t got;
  while ((got = ::getdents64(scan, block, sizeof block)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(block + at);
      std::string_view candidate(entry->d_name);
      if (candidate == name) exact = true;
      if (EqualIgnoringCase(candidate, name) && (!best || candidate < *best)) {
        best = std::string(candidate);
      }
      // Records vary in length with their names; d_reclen leads to the next one.
      at += entry->d_reclen;
    }
  }
  ::close(scan);
  // An entry spelt exactly so (a dangling link, say) is the one the name finds.
  if (exact) return std::nullopt;
  return best;
}

Opened PosixHost::Open(std::string_view name, Access access) {
  std::string path(name);
  int fd = ::openat(directory_, path.c_str(), OpenFlags(access));
  if (fd < 0 && errno == ENOENT) {
    // Only a name that is not there as spelt costs a scan of the directory.
    if (std::optional<std::string> other = FindIgnoringCase(name)) {
      fd = ::openat(directory_, other->c_str(), OpenFlags(access));
    } else {
      // The scan's own system calls may have changed errno, so the original reason is put back for
      // FromErrno below.
      errno = ENOENT;
    }
  }
  if (fd < 0) return {FromErrno(errno)};
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    // Taken before the close, which could overwrite errno.
    HostError error = FromErrno(errno);
    ::close(fd);
    return {error};
  }
  // A directory can be opened for reading without an error, so the type is checked here. Asking
  // the descriptor and not the name ensures that the file checked is the one opened.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return {HostError::kAccessDenied};
  }
  return {HostError::kNone, fd, IdentityOf(info),
          static_cast<std::int64_t>(info.st_size)};
}

HostError PosixHost::Create(std::string_view name) {
  std::string path(name);
  // O_EXCL also keeps a dangling symbolic link from creating a file elsewhere.
  int fd = ::openat(directory_, path.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  // An entry already there counts as success and keeps its contents.
  if (fd < 0) return errno == EEXIST ? HostError::kNone : FromErrno(errno);
  ::close(fd);
  return HostError::kNone;
}

// Follows symbolic links, as Open does, so a link and its target yield the same identity. Unlike
// Open it does not check the type: a directory gets an identity too.
Identified PosixHost::Identify(std::string_view name) {
  std::string path(name);
  struct stat info;
  int result = ::fstatat(directory_, path.c_str(), &info, 0);
  if (result != 0 && errno == ENOENT) {
    if (std::optional<std::string> other = FindIgnoringCase(name)) {
      result = ::fstatat(directory_, other->c_str(), &info, 0);
    } else {
      errno = ENOENT;
    }
  }
  if (result != 0) return {FromErrno(errno)};
  return {HostError::kNone, IdentityOf(info)};
}

HostError PosixHost::Close(HostHandle handle) {
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(handle) != 0 && errno != EINTR) return FromErrno(errno);
  return HostError::kNone;
}

Measured PosixHost::Length(HostHandle handle) {
  struct stat info;
  if (::fstat(handle, &info) != 0) return {FromErrno(errno)};
  return {HostError::kNone, static_cast<std::int64_t>(info.st_size)};
}

// A count below the one asked for, without an error, means the file ended. Reading 100 bytes at
// offset 50 of a 120-byte file gets 70, then 0 at offset 120, and returns 70. After an error, the
// count tells how many bytes of `into` were filled before it.
Transferred PosixHost::ReadAt(HostHandle handle, std::int64_t offset,
                              char* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(handle, into + done, count - done,
                          static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return {FromErrno(errno), done};
    }
    if (got == 0) break;  // end of file
    done += static_cast<std::size_t>(got);
  }
  return {HostError::kNone, done};
}

// Stops at the first successful read, however short. For a nonzero `count`, only a result of 0
// means the end of the file.
Transferred PosixHost::ReadSomeAt(HostHandle handle, std::int64_t offset,
                                  char* into, std::size_t count) {
  for (;;) {
    ssize_t got = ::pread(handle, into, count, static_cast<off_t>(offset));
    if (got >= 0) return {HostError::kNone, static_cast<std::size_t>(got)};
    if (errno != EINTR) return {FromErrno(errno), 0};
  }
}

// A caller must compare the returned count with `count` even when the error is kNone, as that is
// how running out of room shows.
Transferred PosixHost::WriteAt(HostHandle handle, std::int64_t offset,
                               const char* from, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = ::pwrite(handle, from + done, count - done,
                           static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      // A full device or a file size limit is a short write, not a refusal.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      // EIO while writing is kept apart from the kDeviceError that FromErrno would give, and so
      // ends in a different failure number in DeviceFaultNumber.
      HostError error =
          errno == EIO ? HostError::kWriteFault : FromErrno(errno);
      return {error, done};
    }
    // Without this, a write that makes no progress would loop forever.
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  return {HostError::kNone, done};
}

// A `length` beyond the present end extends the file with zero bytes.
HostError PosixHost::Truncate(HostHandle handle, std::int64_t length) {
  while (::ftruncate(handle, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return FromErrno(errno);
  }
  return HostError::kNone;
}

}  // namespace demoprep
