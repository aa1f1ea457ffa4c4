// The file half of PosixHost.
#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace demoprep {

namespace {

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

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev),
          static_cast<std::uint64_t>(info.st_ino)};
}

// The path by which an open file, named or not, can be reached.
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// ".ZIZI.BAT.<process id>", and ".<attempt>" after it when that is taken (by
// what a killed earlier run of the same number left behind).
std::string TemporaryName(std::string_view base, int attempt) {
  std::string name = "." + std::string(base) + "." + std::to_string(::getpid());
  if (attempt > 0) name += "." + std::to_string(attempt);
  return name;
}

constexpr int kNameAttempts = 16;

// A handle of this host is the file's descriptor.
int Descriptor(HostHandle handle) { return static_cast<int>(handle); }
HostHandle HandleOf(int fd) { return static_cast<HostHandle>(fd); }

Probed Refused(HostError error, int number) {
  Probed probed;
  probed.error = error;
  probed.reason = std::strerror(number);
  return probed;
}

int AccessBits(Access access) {
  switch (access) {
    case Access::kRead:
      return R_OK;
    case Access::kReadWrite:
      return R_OK | W_OK;
    case Access::kWrite:
      return W_OK;
  }
  return R_OK;
}

struct DirectoryCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

}  // namespace

void PosixHost::PrepareProcess() {
  // Standard input, output or error closed at start is opened on /dev/null,
  // before anything else opens a file or the terminal: otherwise the first
  // file opened would take its place, output meant for it (the runtime's own
  // messages on standard error, say) would land in that file, and a terminal
  // opened later would be taken for standard output.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself, as every one below it is
    // open by now. No close-on-exec: it stands for a standard descriptor.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  // A reader of standard output or the terminal that went away makes a write
  // fail instead of killing the program. A write past the file size limit
  // fails with EFBIG, which the writes below take as a full device, instead
  // of killing the process in the middle of a write with nothing taken back.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

PosixHost::PosixHost() : directory_(AT_FDCWD) {}

PosixHost::PosixHost(const std::string& directory, Temporaries temporaries)
    : directory_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      ownsDirectory_(true),
      temporaries_(temporaries) {
  if (directory_ < 0) {
    throw std::runtime_error("cannot open directory " + directory);
  }
}

PosixHost::~PosixHost() {
  if (ownsDirectory_) ::close(directory_);
  ReleaseScreen();
}

void PosixHost::ReadNames() {
  std::string names;
  int scan = ::openat(directory_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory that cannot be read has no other spellings to offer, now or
  // later in the run.
  if (scan >= 0) {
    std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(scan));
    if (!stream) {
      ::close(scan);
    } else {
      while (const dirent* entry = ::readdir(stream.get())) {
        names += entry->d_name;
        names += '\0';
      }
    }
  }
  names_ = std::move(names);
}

std::optional<std::string> PosixHost::FindIgnoringCase(std::string_view name) {
  if (!names_) ReadNames();
  std::optional<std::string_view> best;
  const std::string_view names = *names_;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string_view candidate = names.substr(at, end - at);
    // An entry spelt exactly so (a dangling link, say) is the one the name
    // finds.
    if (candidate == name) return std::nullopt;
    if (EqualIgnoringCase(candidate, name) && (!best || candidate < *best)) {
      best = candidate;
    }
    at = end + 1;
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

int PosixHost::StatAnySpelling(std::string_view name, int flags,
                               std::string* path, struct stat* info) {
  *path = std::string(name);
  int found = ::fstatat(directory_, path->c_str(), info, flags);
  if (found != 0 && errno == ENOENT) {
    if (std::optional<std::string> other = FindIgnoringCase(name)) {
      *path = std::move(*other);
      found = ::fstatat(directory_, path->c_str(), info, flags);
    } else {
      errno = ENOENT;
    }
  }
  return found;
}

std::optional<std::string> PosixHost::ExistingEntry(std::string_view name) {
  struct stat info;
  std::string path;
  if (StatAnySpelling(name, AT_SYMLINK_NOFOLLOW, &path, &info) != 0) {
    return std::nullopt;
  }
  return path;
}

Opened PosixHost::Open(std::string_view name, Access access) {
  std::string path(name);
  int fd = ::openat(directory_, path.c_str(), OpenFlags(access));
  if (fd < 0 && errno == ENOENT) {
    // Only a name that is not there as spelt costs a scan of the directory.
    if (std::optional<std::string> other = FindIgnoringCase(name)) {
      fd = ::openat(directory_, other->c_str(), OpenFlags(access));
    } else {
      errno = ENOENT;
    }
  }
  if (fd < 0) return {FromErrno(errno)};
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    HostError error = FromErrno(errno);
    ::close(fd);
    return {error};
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return {HostError::kAccessDenied};
  }
  return {HostError::kNone, HandleOf(fd), IdentityOf(info),
          static_cast<std::int64_t>(info.st_size)};
}

HostError PosixHost::Create(std::string_view name) {
  // An entry spelt otherwise is the file the name finds, whatever it is (a
  // link to nowhere, say): Open tells what it is, and nothing is made beside
  // it. One that has gone since the directory was read no longer counts.
  if (ExistingEntry(name)) return HostError::kNone;
  std::string path(name);
  // O_EXCL also keeps a dangling symbolic link from creating a file elsewhere.
  int fd = ::openat(directory_, path.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno == EEXIST ? HostError::kNone : FromErrno(errno);
  ::close(fd);
  return HostError::kNone;
}

Identified PosixHost::Identify(std::string_view name) {
  std::string path;
  struct stat info;
  if (StatAnySpelling(name, 0, &path, &info) != 0) return {FromErrno(errno)};
  return {HostError::kNone, IdentityOf(info)};
}

HostError PosixHost::Close(HostHandle handle) {
  // A temporary closed without being committed or discarded stays where it
  // is, as it would when the process ends.
  if (Descriptor(handle) == temporary_.fd) temporary_.fd = -1;
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(Descriptor(handle)) != 0 && errno != EINTR)
    return FromErrno(errno);
  return HostError::kNone;
}

Measured PosixHost::Length(HostHandle handle) {
  struct stat info;
  if (::fstat(Descriptor(handle), &info) != 0) return {FromErrno(errno)};
  return {HostError::kNone, static_cast<std::int64_t>(info.st_size)};
}

Transferred PosixHost::ReadAtOffset(HostHandle handle, std::int64_t offset,
                                    char* into, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(Descriptor(handle), into + done, count - done,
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

Transferred PosixHost::ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                                        char* into, std::size_t count) {
  for (;;) {
    ssize_t got =
        ::pread(Descriptor(handle), into, count, static_cast<off_t>(offset));
    if (got >= 0) return {HostError::kNone, static_cast<std::size_t>(got)};
    if (errno != EINTR) return {FromErrno(errno), 0};
  }
}

Transferred PosixHost::WriteAtOffset(HostHandle handle, std::int64_t offset,
                                     const char* from, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = ::pwrite(Descriptor(handle), from + done, count - done,
                           static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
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

HostError PosixHost::Truncate(HostHandle handle, std::int64_t length) {
  while (::ftruncate(Descriptor(handle), static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return FromErrno(errno);
  }
  return HostError::kNone;
}

HostError PosixHost::Flush(HostHandle handle) {
  while (::fsync(Descriptor(handle)) != 0) {
    if (errno == EINTR) continue;
    return errno == EIO ? HostError::kWriteFault : FromErrno(errno);
  }
  return HostError::kNone;
}

HostError PosixHost::FindReplacementTarget(std::string_view name,
                                           FileIdentity original,
                                           std::string* target,
                                           struct stat* entry) {
  if (StatAnySpelling(name, AT_SYMLINK_NOFOLLOW, target, entry) != 0) {
    return FromErrno(errno);
  }
  // A link is written through, where it points; a file put under the name
  // since the caller opened it is not the caller's to replace.
  if (!S_ISREG(entry->st_mode) || IdentityOf(*entry) != original) {
    return HostError::kAccessDenied;
  }
  return HostError::kNone;
}

Opened PosixHost::BeginReplacement(std::string_view name,
                                   FileIdentity original) {
  if (temporary_.fd >= 0) return {HostError::kOther};
  // Every name is made before any file, so that nothing can fail between
  // making the file and keeping hold of it.
  Temporary made;
  made.base = std::string(name);
  made.name = TemporaryName(name, 0);

  struct stat entry;
  if (HostError refused =
          FindReplacementTarget(name, original, &made.target, &entry);
      refused != HostError::kNone) {
    return {refused};
  }

  const mode_t mode = entry.st_mode & 07777;
  int fd = -1;
  struct stat info;
  if (temporaries_ == Temporaries::kUnnamedWherePossible) {
    fd = ::openat(directory_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode & 0777);
    // The commit names it through /proc; a stat by that path proves it can.
    if (fd >= 0 && ::stat(ProcPath(fd).c_str(), &info) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    for (int attempt = 1;; ++attempt) {
      fd = ::openat(directory_, made.name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                    mode & 0777);
      if (fd >= 0 || errno != EEXIST || attempt == kNameAttempts) break;
      made.name = TemporaryName(name, attempt);
    }
    if (fd < 0) return {FromErrno(errno)};
    made.named = true;
  }
  made.fd = fd;
  temporary_ = std::move(made);

  // The old file's owner where the host lets us, then its mode, which a
  // change of owner may have cut.
  int failed = 0;
  if (temporary_.named && ::fstat(fd, &info) != 0) failed = errno;
  const bool ownerDiffers = failed == 0 && (info.st_uid != entry.st_uid ||
                                            info.st_gid != entry.st_gid);
  if (ownerDiffers && ::fchown(fd, entry.st_uid, entry.st_gid) != 0 &&
      errno != EPERM) {
    failed = errno;
  }
  if (failed == 0 && (ownerDiffers || (info.st_mode & 07777) != mode) &&
      ::fchmod(fd, mode) != 0 && errno != EPERM) {
    failed = errno;
  }
  if (failed != 0) {
    DiscardReplacement(HandleOf(fd));
    return {FromErrno(failed)};
  }
  return {HostError::kNone, HandleOf(fd), IdentityOf(info), 0};
}

HostError PosixHost::CommitReplacement(HostHandle temporary) {
  const int fd = Descriptor(temporary);
  if (fd < 0 || fd != temporary_.fd) return HostError::kOther;
  if (!temporary_.named) {
    // rename needs a name to move: the unnamed file gets one only now.
    const std::string from = ProcPath(fd);
    for (int attempt = 1;; ++attempt) {
      if (::linkat(AT_FDCWD, from.c_str(), directory_, temporary_.name.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
        break;
      }
      if (errno != EEXIST || attempt == kNameAttempts) return FromErrno(errno);
      temporary_.name = TemporaryName(temporary_.base, attempt);
    }
    temporary_.named = true;
  }
  if (::renameat(directory_, temporary_.name.c_str(), directory_,
                 temporary_.target.c_str()) != 0) {
    return FromErrno(errno);
  }
  temporary_.fd = -1;
  return HostError::kNone;
}

void PosixHost::DiscardReplacement(HostHandle temporary) {
  const int fd = Descriptor(temporary);
  if (fd >= 0 && fd == temporary_.fd) {
    // A temporary that cannot be removed stays behind; the caller has a
    // failure of its own to tell.
    if (temporary_.named) {
      (void)::unlinkat(directory_, temporary_.name.c_str(), 0);
    }
    temporary_.fd = -1;
  }
  ::close(fd);
}

// The probes look names up as the calls they stand for do, and ask the
// system through access() and statvfs() what opening, creating and writing
// would meet. None opens a file for writing.

int PosixHost::DeviceSpace(struct statvfs* device) const {
  return directory_ == AT_FDCWD ? ::statvfs(".", device)
                                : ::fstatvfs(directory_, device);
}

Probed PosixHost::ProbeNewEntry() {
  if (::faccessat(directory_, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    const int number = errno;
    return Refused(FromErrno(number), number);
  }
  // A file system without a free inode takes no new file, however much room
  // it has for bytes; one that counts no inodes (f_files 0) has no such limit.
  struct statvfs device;
  if (DeviceSpace(&device) == 0 && device.f_files != 0 &&
      (::geteuid() == 0 ? device.f_ffree : device.f_favail) == 0) {
    return Refused(HostError::kDirectoryFull, ENOSPC);
  }
  return {};
}

Probed PosixHost::ProbeOpen(std::string_view name, Access access) {
  Probed probed;
  std::string path;
  struct stat info;
  const int found = StatAnySpelling(name, 0, &path, &info);
  const int number = errno;
  struct stat link;
  if (::fstatat(directory_, path.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0) {
    probed.entry = path;
  }
  if (found != 0) {
    probed.error = FromErrno(number);
    probed.reason = number == ENOENT && !probed.entry.empty()
                        ? "Symbolic link that points nowhere"
                        : std::strerror(number);
    return probed;
  }
  // As Open refuses them, before any access is asked.
  if (!S_ISREG(info.st_mode)) {
    probed.error = HostError::kAccessDenied;
    probed.reason =
        S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
    return probed;
  }
  if (::faccessat(directory_, path.c_str(), AccessBits(access), AT_EACCESS) !=
      0) {
    const int refused = errno;
    probed.error = FromErrno(refused);
    probed.reason = std::strerror(refused);
    return probed;
  }
  probed.identity = IdentityOf(info);
  probed.length = static_cast<std::int64_t>(info.st_size);
  return probed;
}

Probed PosixHost::ProbeCreate(std::string_view name) {
  // Create makes nothing where an entry is found under the name, spelt so or
  // otherwise.
  if (std::optional<std::string> entry = ExistingEntry(name)) {
    Probed probed;
    probed.entry = std::move(*entry);
    return probed;
  }
  return ProbeNewEntry();
}

Probed PosixHost::ProbeReplacement(std::string_view name,
                                   FileIdentity original) {
  std::string target;
  struct stat entry {};  // a mode of 0: no entry was found
  if (HostError refused =
          FindReplacementTarget(name, original, &target, &entry);
      refused != HostError::kNone) {
    Probed probed;
    probed.error = refused;
    if (entry.st_mode == 0) {
      probed.reason = std::strerror(errno);
    } else {
      probed.entry = target;
      probed.reason = S_ISLNK(entry.st_mode) ? "Symbolic link"
                                             : "Not the file that was opened";
    }
    return probed;
  }
  Probed probed = ProbeNewEntry();
  probed.entry = target;
  return probed;
}

Room PosixHost::ProbeWrite(std::int64_t offset, std::size_t count,
                           std::int64_t length) {
  Room room;
  room.fits = count;
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  // The size limit stops a write at the limit's byte.
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
      limit.rlim_cur != RLIM_INFINITY &&
      static_cast<std::uint64_t>(end) > limit.rlim_cur) {
    const auto allowed = static_cast<std::int64_t>(limit.rlim_cur) - offset;
    room.fits = static_cast<std::size_t>(std::max<std::int64_t>(allowed, 0));
    room.reason = std::strerror(EFBIG);
  }
  // Bytes past the file's end take whole blocks from the device's free ones
  // (those kept for the superuser count for root).
  struct statvfs device;
  if (end > length && DeviceSpace(&device) == 0 && device.f_frsize > 0) {
    const auto block = static_cast<std::int64_t>(device.f_frsize);
    auto blocksOf = [block](std::int64_t bytes) {
      return (bytes + block - 1) / block;
    };
    const auto freeBlocks = static_cast<std::int64_t>(
        ::geteuid() == 0 ? device.f_bfree : device.f_bavail);
    if (blocksOf(end) - blocksOf(length) > freeBlocks) {
      const std::int64_t allowed =
          (blocksOf(length) + freeBlocks) * block - offset;
      const auto fits = static_cast<std::size_t>(std::clamp<std::int64_t>(
          allowed, 0, static_cast<std::int64_t>(count)));
      if (fits < room.fits) {
        room.fits = fits;
        room.reason = std::strerror(ENOSPC);
      }
    }
  }
  return room;
}

}  // namespace demoprep
