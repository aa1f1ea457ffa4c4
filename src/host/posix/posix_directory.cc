#include "host/posix/posix_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <climits>
#include <deque>
#include <memory>
#include <stdexcept>
#include <utility>

#include "host/posix/posix_calls.h"
#include "host/posix/posix_descriptor.h"

namespace demoprep {

namespace {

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

// fstatat, through statx where the system has it, which also tells whether
// the entry is the root of a mount (a file bound over another, say); false
// where that cannot be told.
int StatAt(int directory, const char* path, int flags, struct stat* info,
           bool* mountRoot) {
  if (mountRoot != nullptr) *mountRoot = false;
#if defined(STATX_ATTR_MOUNT_ROOT)
  struct statx extended;
  if (Calls().statx(directory, path, flags, STATX_BASIC_STATS, &extended) !=
      0) {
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
  info->st_ctim.tv_sec = extended.stx_ctime.tv_sec;
  info->st_ctim.tv_nsec = extended.stx_ctime.tv_nsec;
  if (mountRoot != nullptr) {
    *mountRoot = (extended.stx_attributes_mask & extended.stx_attributes &
                  STATX_ATTR_MOUNT_ROOT) != 0;
  }
  return 0;
#else
  return Calls().fstatat(directory, path, info, flags);
#endif
}

// Opens `entry` of `directory` with `flags` once the lease on it is gone,
// where the held entry cannot be reopened (no /proc, in a chroot, say): an
// open that asks not to wait still tells the holder to let the lease go, and
// is asked again until the kernel no longer refuses it, as it does at the
// latest when its lease-break-time is over. An open that does not wait
// never hangs on a FIFO put under the name meanwhile.
int OpenOnceBroken(int directory, const char* entry, int flags) {
  for (;;) {
    const int fd =
        ::openat(directory, entry, flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      // The descriptor waits as `flags` asked.
      if ((flags & O_NONBLOCK) == 0) {
        (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      }
      return fd;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return -1;
    const timespec pause{0, 50'000'000};
    ::nanosleep(&pause, nullptr);
  }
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
    if (fd < 0 && errno == ENOENT) fd = OpenOnceBroken(directory, entry, flags);
  }
  const int error = errno;
  ::close(held);
  errno = error;
  return fd;
#else
  return OpenOnceBroken(directory, entry, flags);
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

constexpr int kMostLinks = 40;  // as the kernel follows at most

// The parts of a path between its slashes, an empty one for each slash more.
std::deque<std::string> PartsOf(const std::string& path) {
  std::deque<std::string> parts;
  for (std::size_t from = 0; from <= path.size();) {
    const std::size_t slash = std::min(path.find('/', from), path.size());
    parts.push_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  return parts;
}

// Opens the file that the path `name` of `directory` leads to (a file's
// name, or with O_DIRECTORY in `flags` a directory's path, from `directory`
// or from / when it starts there), with `flags`, resolving each symbolic link
// on the way itself: one that belongs neither to the user who runs the
// program nor to root is not followed (`untrusted` is set, errno EPERM), so
// that a link another user made never decides which file the run reads or
// writes, nor where it runs. Every step opens what it holds without
// following, so a link swapped meanwhile is met as what it is then.
int FollowTrusted(int directory, const std::string& name, int flags,
                  bool* untrusted) {
#if defined(O_PATH)
  const uid_t user = ::geteuid();
  const bool toDirectory = (flags & O_DIRECTORY) != 0;
  Held at(!name.empty() && name.front() == '/'
              ? ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)
          : directory == AT_FDCWD
              ? ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)
              : ::fcntl(directory, F_DUPFD_CLOEXEC, 0));
  if (at.get() < 0) return -1;
  std::deque<std::string> rest = PartsOf(name);
  for (int links = 0; !rest.empty();) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") {
      if (!rest.empty()) continue;
      // A path that ends in a directory.
      if (toDirectory) return ::openat(at.get(), ".", flags);
      errno = EISDIR;
      return -1;
    }
    if (rest.empty() && !toDirectory) {
      const int fd = OpenEntry(at.get(), part.c_str(), flags);
      if (fd >= 0 || errno != ELOOP) return fd;
    }
    Held entry(Calls().openat(at.get(), part.c_str(),
                              O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat info;
    if (entry.get() < 0 || ::fstat(entry.get(), &info) != 0) return -1;
    if (!S_ISLNK(info.st_mode)) {
      if (rest.empty() && toDirectory) {
        return ::openat(entry.get(), ".", flags);  // ENOTDIR for a file
      }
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
    const std::deque<std::string> parts = PartsOf(target);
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

struct DirectoryCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

}  // namespace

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

int PosixDirectory::OpenTrustedDirectory(const std::string& path,
                                         bool* untrusted) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  return FollowTrusted(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC,
                       untrusted);
}

PosixDirectory::PosixDirectory() : directory_(AT_FDCWD) {}

PosixDirectory::PosixDirectory(const std::string& path)
    : directory_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      ownsDirectory_(true) {
  if (directory_ < 0) {
    throw std::runtime_error("cannot open directory " + path);
  }
}

PosixDirectory::~PosixDirectory() {
  if (ownsDirectory_) ::close(directory_);
  if (current_ >= 0) ::close(current_);
}

int PosixDirectory::Descriptor() {
  if (directory_ != AT_FDCWD) return directory_;
  if (current_ < 0) {
    current_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  return current_;
}

void PosixDirectory::ReadNames(bool keep) {
  std::string names;
  const bool transient = !keep && directory_ == AT_FDCWD && current_ < 0;
  const int scan = transient ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : Descriptor();
  // A directory that cannot be read has no other spellings to offer, now or
  // later in the run.
#if defined(__linux__)
  // Straight from the descriptor the host keeps: a stream would cost an open
  // and three more calls of its own. The block is on the heap, so that the
  // run needs no more stack than a small tool does (`ulimit -s 24`).
  constexpr std::size_t kBlock = 32768;
  const std::unique_ptr<char[]> block(new char[kBlock]);  // aligned for any
  for (ssize_t got = 0;
       scan >= 0 && (got = ::getdents64(scan, block.get(), kBlock)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(block.get() + at);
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
  if (transient && scan >= 0) ::close(scan);
  names_ = std::move(names);
}

std::optional<std::string> PosixDirectory::FindIgnoringCase(
    std::string_view name) {
  // An entry spelt exactly so (a dangling link, say) is the one the name
  // finds.
  std::string spelt = SpellingOnDisk(std::string(name));
  if (spelt == name) return std::nullopt;
  return spelt;
}

int PosixDirectory::StatAnySpelling(std::string_view name, int flags,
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

std::optional<std::string> PosixDirectory::ExistingEntry(
    std::string_view name) {
  struct stat info;
  std::string path;
  if (StatAnySpelling(name, AT_SYMLINK_NOFOLLOW, &path, &info) != 0) {
    return std::nullopt;
  }
  // The probes ask this; they hold no more descriptors than the run would.
  if (!names_) ReadNames(false);
  return SpellingOnDisk(path);
}

std::string PosixDirectory::SpellingOnDisk(const std::string& found) {
  if (!names_) ReadNames();
  // Listed as spelt, or the entry a volume that ignores case found for it.
  std::optional<std::string_view> best;
  const bool exact = !EachName(*names_, [&](std::string_view candidate) {
    if (candidate == found) return false;
    if (EqualIgnoringCase(candidate, found) && (!best || candidate < *best)) {
      best = candidate;
    }
    return true;
  });
  return exact || !best ? found : std::string(*best);
}

int PosixDirectory::OpenAnySpelling(std::string_view name, int flags,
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

int PosixDirectory::OpenRegular(std::string_view name, Access access,
                                struct stat* info, int* number,
                                std::string* spelt) {
  const int flags = OpenFlags(access);
  std::string path;
  bool untrusted = false;
  int fd = OpenAnySpelling(name, flags, &path, &untrusted);
  if (spelt != nullptr) *spelt = path;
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
  return fd;
}

bool PosixDirectory::EntriesMayBeReplaced() {
#if defined(FS_IOC_GETFLAGS)
  // Neither an append-only directory nor an immutable one lets an entry go;
  // one whose flags cannot be read has none.
  int flags = 0;
  const int directory = Descriptor();
  return directory < 0 ||
         Calls().ioctl(directory, FS_IOC_GETFLAGS, &flags) != 0 ||
         (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
#else
  return true;
#endif
}

int PosixDirectory::DeviceSpace(struct statvfs* device) const {
  return directory_ == AT_FDCWD ? Calls().statvfs(".", device)
                                : Calls().fstatvfs(directory_, device);
}

}  // namespace demoprep
