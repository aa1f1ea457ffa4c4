// The file half of PosixHost.
#include "host/posix_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "host/posix_large_files.h"

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// Only an open for reading alone or writing alone waits for a peer when the
// name is a FIFO; Linux opens one for both at once without waiting. Those
// opens ask not to wait, and the descriptor of the regular file that they
// find waits again like any other (see Open), so that a lease held on it is
// broken instead of refusing the run.
#if defined(__linux__)
constexpr int kBothWaysNonBlocking = 0;
#else
constexpr int kBothWaysNonBlocking = O_NONBLOCK;
#endif

int OpenFlags(Access access) {
  const int flags = O_CLOEXEC | O_NOCTTY;
  switch (access) {
    case Access::kRead:
      return flags | O_RDONLY | O_NONBLOCK;
    case Access::kReadWrite:
      return flags | O_RDWR | kBothWaysNonBlocking;
    case Access::kWrite:
      return flags | O_WRONLY | O_NONBLOCK;
  }
  return flags | O_RDONLY | O_NONBLOCK;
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

// fstatat, through statx where the system has it, which also tells whether
// the entry is the root of a mount (a file bound over another, say); false
// where that cannot be told.
int StatAt(int directory, const char* path, int flags, struct stat* info,
           bool* mountRoot) {
  if (mountRoot != nullptr) *mountRoot = false;
#if defined(STATX_ATTR_MOUNT_ROOT)
  struct statx extended;
  if (::statx(directory, path, flags, STATX_BASIC_STATS, &extended) != 0) {
    return -1;
  }
  *info = {};
  info->st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
  info->st_ino = extended.stx_ino;
  info->st_mode = extended.stx_mode;
  info->st_nlink = extended.stx_nlink;
  info->st_uid = extended.stx_uid;
  info->st_gid = extended.stx_gid;
  info->st_size = static_cast<off_t>(extended.stx_size);
  if (mountRoot != nullptr) {
    *mountRoot = (extended.stx_attributes_mask & extended.stx_attributes &
                  STATX_ATTR_MOUNT_ROOT) != 0;
  }
  return 0;
#else
  return ::fstatat(directory, path, info, flags);
#endif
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

Transferred WriteAtDescriptor(int fd, std::int64_t offset, const char* from,
                              std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t put = ::pwrite(fd, from + done, count - done,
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

HostError FlushDescriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    return errno == EIO ? HostError::kWriteFault : FromErrno(errno);
  }
  return HostError::kNone;
}

// Opens the regular file `entry` of `directory` with `flags`, waiting, when
// an open that asked not to wait met a lease. The entry is held first,
// without opening the file, so that what is opened waiting is the regular
// file the refusal came from and never a FIFO put in its place meanwhile.
int OpenWaiting(int directory, const char* entry, int flags) {
#if defined(O_PATH)
  const int held = ::openat(directory, entry, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (held < 0) return -1;
  struct stat info;
  int fd = -1;
  if (::fstat(held, &info) != 0) {
    fd = -1;
  } else if (!S_ISREG(info.st_mode)) {
    errno = EWOULDBLOCK;
  } else {
    fd = ::open(ProcPath(held).c_str(), flags);
  }
  const int error = errno;
  ::close(held);
  errno = error;
  return fd;
#else
  return ::openat(directory, entry, flags | O_NOFOLLOW);
#endif
}

// One entry of `directory` opened with `flags`, never followed when it is a
// symbolic link (ELOOP then). Only a lease that another holds on a regular
// file refuses an open that asks not to wait; an ordinary open waits until
// the kernel has broken it, and so does this one.
int OpenEntry(int directory, const char* entry, int flags) {
  int fd = ::openat(directory, entry, flags | O_NOFOLLOW);
  if (fd < 0 && errno == EWOULDBLOCK && (flags & O_NONBLOCK) != 0) {
    fd = OpenWaiting(directory, entry, flags & ~O_NONBLOCK);
  }
  return fd;
}

// A descriptor closed when it goes.
class Held {
 public:
  explicit Held(int fd = -1) : fd_(fd) {}
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

constexpr int kMostLinks = 40;  // as the kernel follows at most

// Opens the file that the symbolic link `name` of `directory` leads to, with
// `flags`, resolving each link on the way itself: one that belongs neither
// to the user who runs the program nor to root is not followed (`untrusted`
// is set, errno EPERM), so that a link another user made never decides which
// file the run reads or writes. Every step opens what it holds without
// following, so a link swapped meanwhile is met as what it is then.
int FollowTrusted(int directory, const std::string& name, int flags,
                  bool* untrusted) {
#if defined(O_PATH)
  const uid_t user = ::geteuid();
  Held at(directory == AT_FDCWD ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                                : ::fcntl(directory, F_DUPFD_CLOEXEC, 0));
  if (at.get() < 0) return -1;
  std::deque<std::string> rest{name};
  for (int links = 0; !rest.empty();) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") {
      if (!rest.empty()) continue;
      errno = EISDIR;  // a path that ends in a directory
      return -1;
    }
    if (rest.empty()) {
      const int fd = OpenEntry(at.get(), part.c_str(), flags);
      if (fd >= 0 || errno != ELOOP) return fd;
    }
    Held entry(
        ::openat(at.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (entry.get() < 0 || ::fstat(entry.get(), &info) != 0) return -1;
    if (!S_ISLNK(info.st_mode)) {
      if (rest.empty()) {
        errno = ELOOP;  // a link a moment ago, no link now: changing
        return -1;
      }
      at.Reset(entry.Release());  // a directory on the way
      continue;
    }
    if (info.st_uid != user && info.st_uid != 0) {
      *untrusted = true;
      errno = EPERM;
      return -1;
    }
    if (++links > kMostLinks) {
      errno = ELOOP;
      return -1;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t got =
        ::readlinkat(entry.get(), "", target.data(), target.size());
    if (got < 0) return -1;
    target.resize(static_cast<std::size_t>(got));
    if (!target.empty() && target.front() == '/') {
      at.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (at.get() < 0) return -1;
    }
    // The link's own path takes its place; relative to where it stands.
    std::deque<std::string> parts;
    for (std::size_t from = 0; from <= target.size();) {
      const std::size_t slash = std::min(target.find('/', from), target.size());
      parts.push_back(target.substr(from, slash - from));
      from = slash + 1;
    }
    rest.insert(rest.begin(), parts.begin(), parts.end());
  }
  errno = ENOENT;
  return -1;
#else
  (void)untrusted;
  return ::openat(directory, name.c_str(), flags);
#endif
}

// Opens `name` of `directory` with `flags`; a symbolic link is followed as
// FollowTrusted follows it. A plain file costs the one open.
int OpenTrusted(int directory, const std::string& name, int flags,
                bool* untrusted) {
  const int fd = OpenEntry(directory, name.c_str(), flags);
  if (fd >= 0 || errno != ELOOP) return fd;
  return FollowTrusted(directory, name, flags, untrusted);
}

// Calls `visit` with each name of `names`, each followed by a 0 byte as the
// directory's names and a file's attribute names are, until it returns
// false; gives false when it did.
template <typename Visit>
bool EachName(std::string_view names, Visit visit) {
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = std::min(names.find('\0', at), names.size());
    if (!visit(names.substr(at, end - at))) return false;
    at = end + 1;
  }
  return true;
}

// A file made in `directory` without a name, gone when it is closed unless
// it is linked; a descriptor, or -1 with errno (EOPNOTSUPP where there are no
// such files, or no directory to make one in, to ask).
int OpenUnnamed(int directory, mode_t mode) {
#if defined(O_TMPFILE)
  if (directory >= 0) {
    return ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  }
#else
  (void)directory;
  (void)mode;
#endif
  errno = EOPNOTSUPP;
  return -1;
}

// A refusal that says the file system cannot do what was asked at all, as
// opposed to refusing it here.
bool Unsupported(int number) {
  return number == EOPNOTSUPP || number == EISDIR || number == EINVAL ||
         number == ENOSYS;
}

Probed Refused(HostError error, int number) {
  Probed probed;
  probed.error = error;
  probed.reason = std::strerror(number);
  return probed;
}

struct DirectoryCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

}  // namespace

std::string PosixHost::EnterDirectory(const std::string& directory) {
  return ::chdir(directory.c_str()) == 0 ? std::string()
                                         : std::string(std::strerror(errno));
}

bool PosixHost::StandardErrorIsTerminal() { return ::isatty(2) == 1; }

void PosixHost::PrepareProcess(bool /*exactOutput*/) {
  // Standard input, output or error closed at start is opened on /dev/null,
  // before anything else opens a file or the terminal: otherwise the first
  // file opened would take its place, output meant for it (the runtime's own
  // messages on standard error, say) would land in that file, and a terminal
  // opened later would be taken for standard output.
  // One poll asks after all three: a closed one answers POLLNVAL.
  std::array<pollfd, 3> standard{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}};
  const bool polled = ::poll(standard.data(), standard.size(), 0) >= 0;
  for (int fd = 0; fd <= 2; ++fd) {
    const bool closed = polled ? (standard[fd].revents & POLLNVAL) != 0
                               : ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    if (!closed) continue;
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
  if (current_ >= 0) ::close(current_);
  ReleaseScreen();
}

int PosixHost::DirectoryDescriptor() {
  if (directory_ != AT_FDCWD) return directory_;
  if (current_ < 0) {
    current_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  return current_;
}

void PosixHost::ReadNames() {
  std::string names;
  const int scan = DirectoryDescriptor();
  // A directory that cannot be read has no other spellings to offer, now or
  // later in the run.
#if defined(__linux__)
  // Straight from the descriptor the host keeps: a stream would cost an open
  // and three more calls of its own.
  alignas(dirent64) char block[32768];
  for (ssize_t got = 0;
       scan >= 0 && (got = ::getdents64(scan, block, sizeof block)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(block + at);
      names += entry->d_name;
      names += '\0';
      at += entry->d_reclen;
    }
  }
#else
  const int own = scan >= 0 ? ::dup(scan) : -1;
  if (own >= 0) {
    std::unique_ptr<DIR, DirectoryCloser> stream(::fdopendir(own));
    if (!stream) {
      ::close(own);
    } else {
      while (const dirent* entry = ::readdir(stream.get())) {
        names += entry->d_name;
        names += '\0';
      }
    }
  }
#endif
  names_ = std::move(names);
}

std::optional<std::string> PosixHost::FindIgnoringCase(std::string_view name) {
  if (!names_) ReadNames();
  std::optional<std::string_view> best;
  // An entry spelt exactly so (a dangling link, say) is the one the name
  // finds.
  const bool exact = !EachName(*names_, [&](std::string_view candidate) {
    if (candidate == name) return false;
    if (EqualIgnoringCase(candidate, name) && (!best || candidate < *best)) {
      best = candidate;
    }
    return true;
  });
  if (exact || !best) return std::nullopt;
  return std::string(*best);
}

int PosixHost::StatAnySpelling(std::string_view name, int flags,
                               std::string* path, struct stat* info,
                               bool* mountRoot) {
  *path = std::string(name);
  int found = StatAt(directory_, path->c_str(), flags, info, mountRoot);
  if (found != 0 && errno == ENOENT) {
    if (std::optional<std::string> other = FindIgnoringCase(name)) {
      *path = std::move(*other);
      found = StatAt(directory_, path->c_str(), flags, info, mountRoot);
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

int PosixHost::OpenAnySpelling(std::string_view name, int flags,
                               std::string* path, bool* untrusted) {
  *path = std::string(name);
  int fd = OpenTrusted(directory_, *path, flags, untrusted);
  if (fd < 0 && errno == ENOENT) {
    // Only a name that is not there as spelt costs a scan of the directory.
    if (std::optional<std::string> other = FindIgnoringCase(name)) {
      *path = std::move(*other);
      fd = OpenTrusted(directory_, *path, flags, untrusted);
    } else {
      errno = ENOENT;
    }
  }
  return fd;
}

int PosixHost::OpenRegular(std::string_view name, Access access,
                           struct stat* info, int* number) {
  const int flags = OpenFlags(access);
  std::string path;
  bool untrusted = false;
  int fd = OpenAnySpelling(name, flags, &path, &untrusted);
  if (fd < 0 && untrusted) {
    *number = kUntrustedLink;
    return -1;
  }
  if (fd >= 0 && ::fstat(fd, info) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    fd = -1;
  }
  if (fd < 0) {
    *number = errno;
    return -1;
  }
  if (!S_ISREG(info->st_mode)) {
    ::close(fd);
    *number = 0;
    return -1;
  }
  // The run reads and writes the file through a descriptor that waits like
  // any other; one it only opens and closes again is left as it is.
  if ((flags & O_NONBLOCK) != 0) MarkNonBlocking(fd, true);
  return fd;
}

Opened PosixHost::Open(std::string_view name, Access access) {
  struct stat info;
  int number = 0;
  const int fd = OpenRegular(name, access, &info, &number);
  // What is not a regular file, and a link that is not followed, are an
  // access the host cannot grant.
  if (fd < 0) {
    return {number > 0 ? FromErrno(number) : HostError::kAccessDenied};
  }
  return {HostError::kNone, HandleOf(fd), IdentityOf(info),
          static_cast<std::int64_t>(info.st_size)};
}

HostError PosixHost::Create(std::string_view name) {
  // An entry spelt otherwise is the file the name finds, whatever it is (a
  // link to nowhere, say): Open tells what it is, and nothing is made beside
  // it. One that has gone since the directory was read no longer counts. An
  // entry spelt so makes the exclusive create below refuse.
  if (std::optional<std::string> other = FindIgnoringCase(name)) {
    struct stat info;
    if (::fstatat(directory_, other->c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
        0) {
      return HostError::kNone;
    }
  }
  std::string path(name);
  // O_EXCL also keeps a dangling symbolic link from creating a file elsewhere.
  int fd = ::openat(directory_, path.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno == EEXIST ? HostError::kNone : FromErrno(errno);
  // Every run opens the file again to read and write it, so it keeps its
  // owner's write permission whatever the umask took; the umask's other bits
  // stay. A file that cannot be given it is not left behind to refuse every
  // later run.
  struct stat info;
  const bool writable = ::fstat(fd, &info) == 0 &&
                        ((info.st_mode & S_IWUSR) != 0 ||
                         ::fchmod(fd, (info.st_mode & 07777) | S_IWUSR) == 0);
  const int failed = writable ? 0 : errno;
  ::close(fd);
  if (failed != 0) {
    (void)::unlinkat(directory_, path.c_str(), 0);  // the failure is told
    return FromErrno(failed);
  }
  return HostError::kNone;
}

Identified PosixHost::Identify(std::string_view name) {
  std::string path;
  struct stat info;
  if (StatAnySpelling(name, 0, &path, &info) != 0) return {FromErrno(errno)};
  return {HostError::kNone, IdentityOf(info)};
}

void PosixHost::MarkNonBlocking(int fd, bool marked) {
  if (fd < 0) return;
  const auto at = static_cast<std::size_t>(fd);
  if (at >= nonBlocking_.size()) {
    if (!marked) return;
    nonBlocking_.resize(at + 1);
  }
  nonBlocking_[at] = marked;
}

int PosixHost::Waiting(HostHandle handle) {
  const int fd = Descriptor(handle);
  if (fd >= 0 && static_cast<std::size_t>(fd) < nonBlocking_.size() &&
      nonBlocking_[static_cast<std::size_t>(fd)]) {
    // F_SETFL sets only the status flags; none other was asked at the open.
    if (::fcntl(fd, F_SETFL, 0) != 0) return -1;
    MarkNonBlocking(fd, false);
  }
  return fd;
}

HostError PosixHost::Close(HostHandle handle) {
  MarkNonBlocking(Descriptor(handle), false);
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(Descriptor(handle)) != 0 && errno != EINTR)
    return FromErrno(errno);
  return HostError::kNone;
}

Transferred PosixHost::ReadAtOffset(HostHandle handle, std::int64_t offset,
                                    char* into, std::size_t count) {
  const int fd = Waiting(handle);
  if (fd < 0) return {FromErrno(errno)};
  std::size_t done = 0;
  while (done < count) {
    ssize_t got = ::pread(fd, into + done, count - done,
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
  const int fd = Waiting(handle);
  if (fd < 0) return {FromErrno(errno)};
  for (;;) {
    ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
    if (got >= 0) return {HostError::kNone, static_cast<std::size_t>(got)};
    if (errno != EINTR) return {FromErrno(errno), 0};
  }
}

Transferred PosixHost::WriteAtOffset(HostHandle handle, std::int64_t offset,
                                     const char* from, std::size_t count) {
  const int fd = Waiting(handle);
  if (fd < 0) return {FromErrno(errno)};
  return WriteAtDescriptor(fd, offset, from, count);
}

HostError PosixHost::Truncate(HostHandle handle, std::int64_t length) {
  const int fd = Waiting(handle);
  if (fd < 0) return FromErrno(errno);
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return FromErrno(errno);
  }
  return HostError::kNone;
}

HostError PosixHost::Flush(HostHandle handle) {
  const int fd = Waiting(handle);
  if (fd < 0) return FromErrno(errno);
  return FlushDescriptor(fd);
}

namespace {

// The attribute names a file carries, each followed by a 0 byte; nullopt when
// they cannot be read. A file system without attributes has none.
std::optional<std::string> AttributeNames(int fd) {
  std::string names(256, '\0');
  for (;;) {
    const ssize_t got = ::flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno == ENOTSUP) return std::string();
    if (errno != ERANGE) return std::nullopt;
    const ssize_t needed = ::flistxattr(fd, nullptr, 0);
    if (needed < 0) return std::nullopt;
    names.resize(static_cast<std::size_t>(needed) + 256);
  }
}

// Gives `to` every attribute of `from` (the access control list among them,
// as system.posix_acl_access) and takes from it those `from` has not (what
// the directory's default list gave it, say); `changed` tells whether there
// was any to give or take. False when any of that is refused.
bool CopyAttributes(int from, int to, bool* changed) {
  const std::optional<std::string> names = AttributeNames(from);
  const std::optional<std::string> present = AttributeNames(to);
  if (!names || !present) return false;
  *changed = !names->empty() || !present->empty();
  std::string value;
  const bool given = EachName(*names, [&](std::string_view listed) {
    const std::string name(listed);
    ssize_t got = ::fgetxattr(from, name.c_str(), nullptr, 0);
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0;
  });
  return given && EachName(*present, [&](std::string_view listed) {
           const bool carried = !EachName(
               *names, [&](std::string_view name) { return name != listed; });
           return carried ||
                  ::fremovexattr(to, std::string(listed).c_str()) == 0;
         });
}

// The replacement's temporary, with what it stands in for. It names the
// temporary only when it must: a named one is made under its name, an
// unnamed one gets it just before the rename.
class PosixReplacement : public Replacement {
 public:
  PosixReplacement(int directory, std::string base, std::string target)
      : directory_(directory),
        base_(std::move(base)),
        target_(std::move(target)) {}
  ~PosixReplacement() override {
    if (fd_ < 0) return;
    // A temporary that cannot be removed stays behind; the caller has a
    // failure of its own to tell, or writes the file in place.
    if (named_) (void)::unlinkat(directory_, name_.c_str(), 0);
    ::close(fd_);
  }
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;

  // Makes the empty temporary, unnamed where the file system can, or under
  // a name of its own; false, with errno, when it cannot be made.
  bool MakeUnnamed(mode_t mode) {
    fd_ = OpenUnnamed(directory_, mode);
    return fd_ >= 0;
  }
  bool MakeNamed(mode_t mode) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      name_ = TemporaryName(base_, attempt);
      fd_ = ::openat(directory_, name_.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
      if (fd_ >= 0) {
        named_ = true;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  // Makes the temporary the same file as `original` (open as `from`) to
  // every reader, each with the call that can do it: its owner and group
  // (nobody but root gives a file to another owner, but a user can give a
  // file of their own a group they are in), its attributes and access
  // control list, and its mode with the special bits, which a change of
  // owner clears. The words for what is refused, or nullopt.
  std::optional<std::string> TakeOn(int from, const struct stat& original) {
    auto refused = [](const char* what) {
      return std::string(what) + ": " + std::strerror(errno);
    };
    mode_ = original.st_mode;
    struct stat made;
    if (::fstat(fd_, &made) != 0) return refused("Cannot be looked at");
    identity_ = IdentityOf(made);
    const bool owned =
        made.st_uid == original.st_uid && made.st_gid == original.st_gid;
    if (!owned && ::fchown(fd_, original.st_uid, original.st_gid) != 0) {
      return refused("Owner and group cannot be kept");
    }
    bool copied = false;
    if (!CopyAttributes(from, fd_, &copied)) {
      return refused("Attributes cannot be kept");
    }
    if (owned && !copied && made.st_mode == original.st_mode) {
      return std::nullopt;
    }
    if (::fchmod(fd_, original.st_mode & 07777) != 0) {
      return refused("Mode cannot be kept");
    }
    // A bit the system dropped quietly (the setgid bit of a group the user
    // is not in, say) would make another file.
    if (::fstat(fd_, &made) != 0 || made.st_mode != original.st_mode ||
        made.st_uid != original.st_uid || made.st_gid != original.st_gid) {
      return std::string("Mode cannot be kept");
    }
    return std::nullopt;
  }

  Transferred Write(std::int64_t offset, const char* from,
                    std::size_t count) override {
    Transferred put = WriteAtDescriptor(fd_, offset, from, count);
    written_ = std::max<std::int64_t>(
        written_, offset + static_cast<std::int64_t>(put.count));
    return put;
  }

  HostError Flush() override {
    // A write by a user who is not root clears the setuid and setgid bits;
    // they are given back before the file goes to the device. Where they
    // cannot be, the commit is refused and the file written in place.
    if ((mode_ & (S_ISUID | S_ISGID)) != 0) {
      struct stat made;
      sameFile_ = ::fstat(fd_, &made) == 0 &&
                  (made.st_mode == mode_ ||
                   (::fchmod(fd_, mode_ & 07777) == 0 &&
                    ::fstat(fd_, &made) == 0 && made.st_mode == mode_));
    }
    return FlushDescriptor(fd_);
  }

  Opened Commit() override {
    if (fd_ < 0) return {HostError::kOther};
    if (!sameFile_) return {HostError::kAccessDenied};
    if (!named_) {
      // rename needs a name to move: the unnamed file gets one only now.
      const std::string from = ProcPath(fd_);
      for (int attempt = 0;; ++attempt) {
        name_ = TemporaryName(base_, attempt);
        if (::linkat(AT_FDCWD, from.c_str(), directory_, name_.c_str(),
                     AT_SYMLINK_FOLLOW) == 0) {
          break;
        }
        if (errno != EEXIST || attempt + 1 == kNameAttempts) {
          return {FromErrno(errno)};
        }
      }
      named_ = true;
    }
    if (::renameat(directory_, name_.c_str(), directory_, target_.c_str()) !=
        0) {
      return {FromErrno(errno)};
    }
    const HostHandle handle = HandleOf(std::exchange(fd_, -1));
    // The new entry is on the device only once the directory is.
    return {FlushDescriptor(directory_), handle, identity_, written_};
  }

 private:
  int directory_;
  std::string base_;    // the program's name of the file it replaces
  std::string target_;  // that file's entry, as it is spelt on disk
  std::string name_;    // its own name, once it has one or is to have
  bool named_ = false;  // `name_` is on disk
  int fd_ = -1;         // -1 once the new file is the caller's
  FileIdentity identity_;
  mode_t mode_ = 0;           // the file's it replaces
  bool sameFile_ = true;      // the bits a write dropped came back
  std::int64_t written_ = 0;  // the new file's length
};

}  // namespace

HostError PosixHost::ReplaceableAt(std::string_view name, FileIdentity original,
                                   std::string* target, std::string* why,
                                   struct stat* status) {
  struct stat ignored;
  struct stat& entry = status != nullptr ? *status : ignored;
  bool mountRoot = false;
  if (StatAnySpelling(name, AT_SYMLINK_NOFOLLOW, target, &entry, &mountRoot) !=
      0) {
    const int number = errno;
    *why = std::strerror(number);
    target->clear();
    return FromErrno(number);
  }
  // A file is replaced only where the new one is the same file to every
  // reader, and where the directory lets its entry go; elsewhere it is
  // written where it is.
  const char* refusal = nullptr;
  if (S_ISLNK(entry.st_mode)) {
    refusal = "Symbolic link";
  } else if (!S_ISREG(entry.st_mode) || IdentityOf(entry) != original) {
    // A file put under the name since the caller opened it is not the
    // caller's to replace.
    refusal = "Not the file that was opened";
  } else if (entry.st_nlink != 1) {
    refusal = "Has another name";
  } else if (mountRoot) {
    refusal = "Mounted over";
  } else if (!EntriesMayBeReplaced()) {
    refusal = "Directory lets no entry be replaced";
  }
  if (refusal == nullptr) return HostError::kNone;
  *why = refusal;
  return HostError::kAccessDenied;
}

bool PosixHost::EntriesMayBeReplaced() {
#if defined(FS_IOC_GETFLAGS)
  // Neither an append-only directory nor an immutable one lets an entry go;
  // one whose flags cannot be read has none.
  int flags = 0;
  const int directory = DirectoryDescriptor();
  return directory < 0 || ::ioctl(directory, FS_IOC_GETFLAGS, &flags) != 0 ||
         (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
#else
  return true;
#endif
}

std::unique_ptr<Replacement> PosixHost::BeginReplacement(
    std::string_view name, HostHandle original, FileIdentity identity) {
  std::string target;
  std::string why;
  struct stat file {};
  if (ReplaceableAt(name, identity, &target, &why, &file) != HostError::kNone) {
    return nullptr;
  }
  const int directory = DirectoryDescriptor();
  if (directory < 0) return nullptr;
  auto replacement = std::make_unique<PosixReplacement>(
      directory, std::string(name), std::move(target));
  // Another user's file, run by a user who is not root, cannot be given its
  // owner: that also keeps a sticky directory's entries, which only their
  // owner may replace, written in place.
  const mode_t mode = file.st_mode & 0777;
  const bool made = (temporaries_ == Temporaries::kUnnamedWherePossible &&
                     replacement->MakeUnnamed(mode)) ||
                    replacement->MakeNamed(mode);
  if (!made || replacement->TakeOn(Descriptor(original), file)) return nullptr;
  return replacement;
}

// The probes look names up as the calls they stand for do, and ask the
// system through access() and statvfs() what opening, creating and writing
// would meet. None opens a file for writing.

int PosixHost::DeviceSpace(struct statvfs* device) const {
  return directory_ == AT_FDCWD ? ::statvfs(".", device)
                                : ::fstatvfs(directory_, device);
}

Probed PosixHost::ProbeNewEntry() {
  // A file made in the directory and never given a name answers for a new
  // entry; it is gone when it is closed.
  const int fd = OpenUnnamed(DirectoryDescriptor(), 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  if (const int number = errno; !Unsupported(number)) {
    return Refused(FromErrno(number), number);
  }
  // Where the file system makes no unnamed file, the answer is an estimate.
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
  probed.entry = ExistingEntry(name).value_or("");
  // The open itself, with the very access the run's asks for, closed again
  // without a write: it meets what the run's open meets.
  struct stat info;
  int number = 0;
  const int fd = OpenRegular(name, access, &info, &number);
  if (fd >= 0) {
    (void)Close(HandleOf(fd));  // nothing was written through it
    probed.identity = IdentityOf(info);
    probed.length = static_cast<std::int64_t>(info.st_size);
    return probed;
  }
  if (number == kUntrustedLink) {
    probed.error = HostError::kAccessDenied;
    probed.reason = "Symbolic link of another user, not followed";
    return probed;
  }
  if (number == 0) {
    probed.error = HostError::kAccessDenied;
    probed.reason =
        S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "Not a regular file";
    return probed;
  }
  probed.error = FromErrno(number);
  probed.reason = std::strerror(number);
  if (number == ENOENT && !probed.entry.empty()) {
    probed.reason = "Symbolic link that points nowhere";
    std::string target(PATH_MAX, '\0');
    const ssize_t got = ::readlinkat(directory_, probed.entry.c_str(),
                                     target.data(), target.size());
    if (got > 0)
      probed.pointsTo = target.substr(0, static_cast<std::size_t>(got));
  }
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

Probed PosixHost::ProbeReplacement(std::string_view name, HostHandle original,
                                   FileIdentity identity) {
  Probed probed;
  std::string target;
  struct stat file {};
  if (identity == FileIdentity{}) {
    // A file the run would make under the name first: a regular file of
    // its own with one name, which only the directory can keep in place.
    target = std::string(name);
    if (!EntriesMayBeReplaced()) {
      probed.error = HostError::kAccessDenied;
      probed.reason = "Directory lets no entry be replaced";
    }
    original = kNoHandle;
    file.st_mode = S_IFREG | 0600;
  } else {
    probed.error =
        ReplaceableAt(name, identity, &target, &probed.reason, &file);
  }
  probed.entry = target;
  if (probed.error != HostError::kNone) return probed;
  // The temporary itself, unnamed, given what the file carries as the
  // run's would be, and closed: it never had a name to leave behind.
  PosixReplacement trial(DirectoryDescriptor(), std::string(name), target);
  if (trial.MakeUnnamed(file.st_mode & 0777)) {
    if (original != kNoHandle) {
      if (std::optional<std::string> why =
              trial.TakeOn(Descriptor(original), file)) {
        probed.error = HostError::kAccessDenied;
        probed.reason = std::move(*why);
      }
    }
    return probed;
  }
  if (const int number = errno; !Unsupported(number)) {
    probed.error = FromErrno(number);
    probed.reason =
        std::string("No file can be made beside it: ") + std::strerror(number);
    return probed;
  }
  // The temporary is a new entry of the directory.
  Probed made = ProbeNewEntry();
  made.entry = target;
  return made;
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
  // The bytes the write adds past the file's end are reserved on a file made
  // in the directory and never named: the device answers for its free
  // space, the blocks it keeps for itself, quotas and all. The file is gone
  // when it is closed.
  const std::int64_t added =
      offset + static_cast<std::int64_t>(room.fits) - length;
  if (added <= 0) return room;
#if defined(O_TMPFILE)
  const int trial = OpenUnnamed(DirectoryDescriptor(), 0600);
  if (trial >= 0) {
    const int reserved =
        ::fallocate(trial, 0, 0, static_cast<off_t>(added)) == 0 ? 0 : errno;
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
  struct statvfs device;
  if (DeviceSpace(&device) == 0 && device.f_frsize > 0 &&
      device.f_blocks != 0) {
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
