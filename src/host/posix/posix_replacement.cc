#include "host/posix/posix_replacement.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/statfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "host/posix/posix_calls.h"
#include "host/posix/posix_descriptor.h"
#include "host/temporary_name.h"

namespace demoprep {

namespace {

// The attribute names a file carries, each followed by a 0 byte; nullopt when
// they cannot be read. A file system without attributes has none, and
// `kept` says so.
std::optional<std::string> AttributeNames(int fd, bool* kept) {
  *kept = true;
  std::string names(256, '\0');
  for (;;) {
    const ssize_t got = Calls().flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno == ENOTSUP) {
      *kept = false;
      return std::string();
    }
    if (errno != ERANGE) return std::nullopt;
    const ssize_t needed = Calls().flistxattr(fd, nullptr, 0);
    if (needed < 0) return std::nullopt;
    names.resize(static_cast<std::size_t>(needed) + 256);
  }
}

// Gives `to` every attribute of `from` (the access control list among them,
// as system.posix_acl_access) and takes from it those `from` has not (what
// the directory's default list gave it, say); `changed` tells whether there
// was any to give or take. False when any of that is refused.
bool CopyAttributes(int from, int to, bool* changed) {
  bool fromKeeps = false;
  bool toKeeps = false;
  const std::optional<std::string> names = AttributeNames(from, &fromKeeps);
  const std::optional<std::string> present = AttributeNames(to, &toKeeps);
  // The two are on one volume: where it says it keeps none for only one of
  // them, what the other carries would be lost or gained.
  if (!names || !present || fromKeeps != toKeeps) return false;
  *changed = !names->empty() || !present->empty();
  std::string value;
  const bool given = EachName(*names, [&](std::string_view listed) {
    const std::string name(listed);
    ssize_t got = Calls().fgetxattr(from, name.c_str(), nullptr, 0);
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    got = Calls().fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return Calls().fsetxattr(to, name.c_str(), value.data(), value.size(), 0) ==
           0;
  });
  return given && EachName(*present, [&](std::string_view listed) {
           const bool carried = !EachName(
               *names, [&](std::string_view name) { return name != listed; });
           return carried ||
                  Calls().fremovexattr(to, std::string(listed).c_str()) == 0;
         });
}

std::string OwnTemporaryName(std::string_view base, int attempt) {
  return TemporaryName(base, static_cast<std::uint64_t>(::getpid()), attempt);
}

void Refuse(Probed* refused, HostError error, ProbeCause cause,
            std::string reason = {}) {
  refused->error = error;
  refused->cause = cause;
  refused->reason = std::move(reason);
}

#if defined(__linux__)

// Flags a file system sets on its files itself; every other one was given
// to the file (chattr) and would be lost with it.
constexpr int kFileSystemOwnFlags = FS_EXTENT_FL | FS_HUGE_FILE_FL |
                                    FS_INLINE_DATA_FL | FS_INDEX_FL |
                                    FS_ENCRYPT_FL | FS_CASEFOLD_FL;

// Whether the process sees every attribute namespace: trusted.* is listed
// only to a holder of CAP_SYS_ADMIN, and stays hidden from anyone else.
bool ListsEveryAttribute() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (Calls().capget(&header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &
          CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
}
#endif

}  // namespace

HostError SeenWhole(int fd, Probed* why) {
  std::optional<ProbeCause> refusal;
  int number = 0;
#if defined(__linux__)
  struct statfs volume;
  int flags = 0;
  if (Calls().fstatfs(fd, &volume) != 0) {
    refusal = ProbeCause::kNotLookedAt;
    number = errno;
  } else if (IsOpaqueVolumeType(volume.f_type)) {
    refusal = ProbeCause::kOpaqueVolume;
  } else if (Calls().ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    refusal = ProbeCause::kFlagsUnseen;
    number = errno;
  } else if ((flags & ~kFileSystemOwnFlags) != 0) {
    refusal = ProbeCause::kFileFlags;
  } else if (!ListsEveryAttribute() &&
             (Calls().flistxattr(fd, nullptr, 0) >= 0 || errno != ENOTSUP)) {
    // A file system without attributes has nothing to hide.
    refusal = ProbeCause::kUnlistedAttributes;
  }
#else
  // Elsewhere only what the file's own status shows can be told; a file
  // with flags of its own (chflags) keeps them where it is.
  struct stat info;
  if (Calls().fstat(fd, &info) != 0) {
    refusal = ProbeCause::kNotLookedAt;
    number = errno;
#if defined(UF_NODUMP)
  } else if (info.st_flags != 0) {
    refusal = ProbeCause::kFileFlags;
#endif
  }
#endif
  if (!refusal) return HostError::kNone;
  Refuse(why, HostError::kAccessDenied, *refusal,
         number != 0 ? std::strerror(number) : std::string());
  return why->error;
}

HostError ReplaceableAt(PosixDirectory& directory, std::string_view name,
                        FileIdentity original, std::string* target, Probed* why,
                        struct stat* status) {
  struct stat ignored;
  struct stat& entry = status != nullptr ? *status : ignored;
  bool mountRoot = false;
  if (directory.StatAnySpelling(name, AT_SYMLINK_NOFOLLOW, target, &entry,
                                &mountRoot) != 0) {
    const int number = errno;
    Refuse(why, FromErrno(number), ProbeCause::kSystem, std::strerror(number));
    target->clear();
    return why->error;
  }
  // A file is replaced only where the new one is the same file to every
  // reader, and where the directory lets its entry go; elsewhere it is
  // written where it is.
  std::optional<ProbeCause> refusal;
  if (S_ISLNK(entry.st_mode)) {
    refusal = ProbeCause::kSymbolicLink;
  } else if (!S_ISREG(entry.st_mode) || IdentityOf(entry) != original) {
    // A file put under the name since the caller opened it is not the
    // caller's to replace.
    refusal = ProbeCause::kNotTheOpenedFile;
  } else if (entry.st_nlink != 1) {
    refusal = ProbeCause::kOtherName;
  } else if (mountRoot) {
    refusal = ProbeCause::kMountedOver;
  } else if (!directory.EntriesMayBeReplaced()) {
    refusal = ProbeCause::kFixedEntries;
  }
  if (!refusal) {
    // The new file takes the entry's place under the spelling it has.
    *target = directory.SpellingOnDisk(*target);
    return HostError::kNone;
  }
  Refuse(why, HostError::kAccessDenied, *refusal);
  return why->error;
}

// It names the temporary only when it must: a named one is made under its
// name, an unnamed one gets it just before the rename.
PosixReplacement::PosixReplacement(int directory, std::string base,
                                   std::string target)
    : directory_(directory),
      base_(std::move(base)),
      target_(std::move(target)) {}

PosixReplacement::~PosixReplacement() {
  if (fd_ < 0) return;
  // A temporary that cannot be removed stays behind; the caller has a
  // failure of its own to tell, or writes the file in place.
  if (named_) (void)Calls().unlinkat(directory_, name_.c_str(), 0);
  ::close(fd_);
}

bool PosixReplacement::MakeUnnamed(mode_t mode) {
  fd_ = OpenUnnamed(directory_, mode);
  return fd_ >= 0;
}

bool PosixReplacement::MakeNamed(mode_t mode) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    name_ = OwnTemporaryName(base_, attempt);
    fd_ =
        Calls().openat(directory_, name_.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
    if (fd_ >= 0) {
      named_ = true;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Each with the call that can do it: its owner and group (nobody but root
// gives a file to another owner, but a user can give a file of their own a
// group they are in), its attributes and access control list, and its mode
// with the special bits, which a change of owner clears.
bool PosixReplacement::TakeOn(int from, const struct stat& original,
                              Probed* refused) {
  auto refuse = [refused](ProbeCause cause) {
    Refuse(refused, HostError::kAccessDenied, cause, std::strerror(errno));
    return false;
  };
  mode_ = original.st_mode;
  from_ = from;
  taken_ = original;
  struct stat made;
  if (Calls().fstat(fd_, &made) != 0) return refuse(ProbeCause::kNotLookedAt);
  identity_ = IdentityOf(made);
  const bool owned =
      made.st_uid == original.st_uid && made.st_gid == original.st_gid;
  if (!owned && Calls().fchown(fd_, original.st_uid, original.st_gid) != 0) {
    return refuse(ProbeCause::kOwnerNotKept);
  }
  bool copied = false;
  if (!CopyAttributes(from, fd_, &copied)) {
    return refuse(ProbeCause::kAttributesNotKept);
  }
  if (owned && !copied && made.st_mode == original.st_mode) return true;
  if (Calls().fchmod(fd_, original.st_mode & 07777) != 0) {
    return refuse(ProbeCause::kModeNotKept);
  }
  // A bit the system dropped quietly (the setgid bit of a group the user
  // is not in, say) would make another file.
  if (Calls().fstat(fd_, &made) != 0) return refuse(ProbeCause::kNotLookedAt);
  if (made.st_mode != original.st_mode || made.st_uid != original.st_uid ||
      made.st_gid != original.st_gid) {
    Refuse(refused, HostError::kAccessDenied, ProbeCause::kModeNotKept);
    return false;
  }
  return true;
}

Transferred PosixReplacement::Write(std::int64_t offset, const char* from,
                                    std::size_t count) {
  Transferred put = WriteAtDescriptor(fd_, offset, from, count, &refused_);
  written_ = std::max<std::int64_t>(
      written_, offset + static_cast<std::int64_t>(put.count));
  return put;
}

HostError PosixReplacement::Flush() {
  // A write by a user who is not root clears the setuid and setgid bits;
  // they are given back before the file goes to the device. Where they
  // cannot be, the commit is refused and the file written in place.
  if ((mode_ & (S_ISUID | S_ISGID)) != 0) {
    struct stat made;
    sameFile_ = Calls().fstat(fd_, &made) == 0 &&
                (made.st_mode == mode_ ||
                 (Calls().fchmod(fd_, mode_ & 07777) == 0 &&
                  Calls().fstat(fd_, &made) == 0 && made.st_mode == mode_));
  }
  return FlushDescriptor(fd_, &refused_);
}

HostError PosixReplacement::Changed(const struct stat& now,
                                    bool sinceTaken) const {
  // Written, or gone from the directory with another file put under its
  // name: either way it is another's to keep now.
  if (now.st_size != 0 || now.st_nlink == 0) return HostError::kNoLongerEmpty;
  const bool same =
      now.st_nlink == 1 && now.st_uid == taken_.st_uid &&
      now.st_gid == taken_.st_gid && now.st_mode == taken_.st_mode &&
      (!sinceTaken || (now.st_ctim.tv_sec == taken_.st_ctim.tv_sec &&
                       now.st_ctim.tv_nsec == taken_.st_ctim.tv_nsec));
  return same ? HostError::kNone : HostError::kAccessDenied;
}

bool PosixReplacement::Exchange() {
#if defined(RENAME_EXCHANGE)
  return Calls().renameat2(directory_, name_.c_str(), directory_,
                           target_.c_str(), RENAME_EXCHANGE) == 0;
#else
  errno = ENOSYS;
  return false;
#endif
}

Opened PosixReplacement::Commit() {
  if (fd_ < 0) return {HostError::kOther};
  if (!sameFile_) return {HostError::kAccessDenied};
  // The old file as the user may have changed it since it was found: a
  // file with content is the writer's now, and one changed otherwise is
  // written where it is.
  struct stat now;
  if (Calls().fstat(from_, &now) != 0) return {FromErrno(errno)};
  if (const HostError changed = Changed(now, true);
      changed != HostError::kNone) {
    return {changed};
  }
  if (!named_) {
    // rename needs a name to move: the unnamed file gets one only now.
    const std::string from = ProcPath(fd_);
    for (int attempt = 0;; ++attempt) {
      // Named by its inode, which no other file of the volume has now.
      name_ = TemporaryName(base_, identity_.inode, attempt);
      // Without /proc the descriptor itself is linked, which the system
      // grants only to a holder of CAP_DAC_READ_SEARCH.
      if (Calls().linkat(AT_FDCWD, from.c_str(), directory_, name_.c_str(),
                         AT_SYMLINK_FOLLOW) == 0 ||
          (errno == ENOENT && Calls().linkat(fd_, "", directory_, name_.c_str(),
                                             AT_EMPTY_PATH) == 0)) {
        break;
      }
      if (errno != EEXIST || attempt + 1 == kTemporaryNameAttempts) {
        refused_ = errno;
        return {FromErrno(errno)};
      }
    }
    named_ = true;
  }
  if (Exchange()) {
    // What came out must be the file looked at, still as it was: a file
    // renamed over the name meanwhile, or one written since the last look,
    // goes back where it was, and the temporary goes with this object.
    struct stat out;
    HostError after = HostError::kNoLongerEmpty;  // another's file came out
    if (Calls().fstatat(directory_, name_.c_str(), &out, AT_SYMLINK_NOFOLLOW) !=
        0) {
      after = FromErrno(errno);
    } else if (IdentityOf(out) == IdentityOf(taken_)) {
      after = Changed(out, false);
    }
    if (after != HostError::kNone) {
      if (Exchange()) return {after};
      // Neither file is lost: the new one stays under the name, the other
      // under the temporary's, and the run fails.
      refused_ = errno;
      named_ = false;
      const HostHandle handle = HandleOf(std::exchange(fd_, -1));
      return {FromErrno(errno), handle, identity_, written_};
    }
    // The old, empty file goes. Where the directory will not let it go, the
    // two swap back and the new one goes instead, to be written in place,
    // so that no file stays under the temporary's name; only where that is
    // refused too does the old one stay there, empty.
    if (Calls().unlinkat(directory_, name_.c_str(), 0) != 0 && Exchange()) {
      if (Calls().unlinkat(directory_, name_.c_str(), 0) == 0) {
        named_ = false;
        return {HostError::kAccessDenied};
      }
      // The old file is under the name again: it is the one written.
      if (!Exchange()) return {FromErrno(errno)};
    }
  } else if (!Unsupported(errno) ||
             Calls().renameat(directory_, name_.c_str(), directory_,
                              target_.c_str()) != 0) {
    refused_ = errno;
    return {FromErrno(errno)};
  }
  named_ = false;
  const HostHandle handle = HandleOf(std::exchange(fd_, -1));
  // The new entry is on the device only once the directory is.
  return {FlushDirectory(directory_, &refused_), handle, identity_, written_};
}

std::string PosixReplacement::RefusalReason() {
  return refused_ != 0 ? std::strerror(refused_) : std::string();
}

}  // namespace demoprep
