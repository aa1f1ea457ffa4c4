#include "host/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "host/posix_descriptor.h"
#include "host/posix_replacement.h"

namespace demoprep {

HostError PosixFiles::Refuse(int number) {
  refused_ = number;
  return FromErrno(number);
}

std::string PosixFiles::RefusalReason() {
  return refused_ != 0 ? std::strerror(refused_) : std::string();
}

Opened PosixFiles::Open(std::string_view name, Access access) {
  struct stat info;
  int number = 0;
  const int fd = directory_.OpenRegular(name, access, &info, &number);
  // What is not a regular file, and a link that is not followed, are an
  // access the host cannot grant.
  if (fd < 0) {
    refused_ = number > 0 ? number : 0;
    return {number > 0 ? FromErrno(number) : HostError::kAccessDenied};
  }
  // The run reads and writes the file through a descriptor that waits like
  // any other.
  if ((OpenFlags(access) & O_NONBLOCK) != 0) MarkNonBlocking(fd, true);
  return {HostError::kNone, HandleOf(fd), IdentityOf(info),
          static_cast<std::int64_t>(info.st_size)};
}

HostError PosixFiles::Create(std::string_view name) {
  // An entry spelt otherwise is the file the name finds, whatever it is (a
  // link to nowhere, say): Open tells what it is, and nothing is made beside
  // it. One that has gone since the directory was read no longer counts. An
  // entry spelt so makes the exclusive create below refuse.
  if (std::optional<std::string> other = directory_.FindIgnoringCase(name)) {
    struct stat info;
    if (::fstatat(directory_.at(), other->c_str(), &info,
                  AT_SYMLINK_NOFOLLOW) == 0) {
      return HostError::kNone;
    }
  }
  std::string path(name);
  // O_EXCL also keeps a dangling symbolic link from creating a file elsewhere.
  int fd = ::openat(directory_.at(), path.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return errno == EEXIST ? HostError::kNone : Refuse(errno);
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
    (void)::unlinkat(directory_.at(), path.c_str(), 0);  // the failure is told
    return Refuse(failed);
  }
  return HostError::kNone;
}

Identified PosixFiles::Identify(std::string_view name) {
  std::string path;
  struct stat info;
  if (directory_.StatAnySpelling(name, 0, &path, &info) != 0)
    return {Refuse(errno)};
  return {HostError::kNone, IdentityOf(info)};
}

void PosixFiles::MarkNonBlocking(int fd, bool marked) {
  if (fd < 0) return;
  const auto at = static_cast<std::size_t>(fd);
  if (at >= nonBlocking_.size()) {
    if (!marked) return;
    nonBlocking_.resize(at + 1);
  }
  nonBlocking_[at] = marked;
}

int PosixFiles::Waiting(HostHandle handle) {
  const int fd = DescriptorOf(handle);
  if (fd >= 0 && static_cast<std::size_t>(fd) < nonBlocking_.size() &&
      nonBlocking_[static_cast<std::size_t>(fd)]) {
    // F_SETFL sets only the status flags; none other was asked at the open.
    if (::fcntl(fd, F_SETFL, 0) != 0) return -1;
    MarkNonBlocking(fd, false);
  }
  return fd;
}

HostError PosixFiles::Close(HostHandle handle) {
  MarkNonBlocking(DescriptorOf(handle), false);
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(DescriptorOf(handle)) != 0 && errno != EINTR)
    return Refuse(errno);
  return HostError::kNone;
}

Transferred PosixFiles::ReadAtOffset(HostHandle handle, std::int64_t offset,
                                     char* into, std::size_t count) {
  const int fd = Waiting(handle);
  if (fd < 0) return {Refuse(errno)};
  return ReadAtDescriptor(fd, offset, into, count, &refused_);
}

Transferred PosixFiles::ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                                         char* into, std::size_t count) {
  const int fd = Waiting(handle);
  if (fd < 0) return {Refuse(errno)};
  for (;;) {
    ssize_t got = ::pread(fd, into, count, static_cast<off_t>(offset));
    if (got >= 0) return {HostError::kNone, static_cast<std::size_t>(got)};
    if (errno != EINTR) return {Refuse(errno), 0};
  }
}

Transferred PosixFiles::WriteAtOffset(HostHandle handle, std::int64_t offset,
                                      const char* from, std::size_t count) {
  const int fd = Waiting(handle);
  if (fd < 0) return {Refuse(errno)};
  return WriteAtDescriptor(fd, offset, from, count, &refused_);
}

HostError PosixFiles::Truncate(HostHandle handle, std::int64_t length) {
  const int fd = Waiting(handle);
  if (fd < 0) return Refuse(errno);
  while (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return Refuse(errno);
  }
  return HostError::kNone;
}

HostError PosixFiles::Flush(HostHandle handle) {
  const int fd = Waiting(handle);
  if (fd < 0) return Refuse(errno);
  return FlushDescriptor(fd, &refused_);
}

std::unique_ptr<Replacement> PosixFiles::BeginReplacement(
    std::string_view name, HostHandle original, FileIdentity identity) {
  std::string target;
  Probed why;
  struct stat file {};
  if (ReplaceableAt(directory_, name, identity, &target, &why, &file) !=
      HostError::kNone) {
    return nullptr;
  }
  const int directory = directory_.Descriptor();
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
  if (!made || !replacement->TakeOn(DescriptorOf(original), file, &why)) {
    return nullptr;
  }
  return replacement;
}

}  // namespace demoprep
