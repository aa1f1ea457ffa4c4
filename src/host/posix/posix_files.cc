#include "host/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "host/posix/posix_calls.h"
#include "host/posix/posix_descriptor.h"
#include "host/posix/posix_replacement.h"

namespace demoprep {

// A replacement whose committed file is a descriptor this table hands out.
class PosixFiles::HandingOut : public Replacement {
 public:
  HandingOut(PosixFiles& files, std::unique_ptr<Replacement> inner)
      : files_(files), inner_(std::move(inner)) {}
  Transferred Write(std::int64_t offset, const char* from,
                    std::size_t count) override {
    return inner_->Write(offset, from, count);
  }
  HostError Flush() override { return inner_->Flush(); }
  Opened Commit() override {
    Opened committed = inner_->Commit();
    if (committed.handle != kNoHandle) {
      files_.open_.push_back(DescriptorOf(committed.handle));
    }
    return committed;
  }
  std::string RefusalReason() override { return inner_->RefusalReason(); }

 private:
  PosixFiles& files_;
  std::unique_ptr<Replacement> inner_;
};

PosixFiles::~PosixFiles() {
  for (const int fd : open_) (void)::close(fd);
}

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
  std::string spelt;
  int fd = directory_.OpenRegular(name, access, &info, &number, &spelt);
  // What is not a regular file, and a link that is not followed, are an
  // access the host cannot grant.
  if (fd < 0) {
    refused_ = number > 0 ? number : 0;
    return {number > 0 ? FromErrno(number) : HostError::kAccessDenied};
  }
  const bool made = Created(IdentityOf(info));
  if (access != Access::kRead && !made && OnOpaqueVolume(fd)) {
    // A file the user marked read-only where the volume keeps that mark is
    // not written, as one whose mode says so; a file this run made has none.
    if (HasReadOnlyAttribute(fd)) {
      ::close(fd);
      return {HostError::kAccessDenied};
    }
    // A volume that ignores case finds the file under the program's
    // spelling too, but a driver may keep what is written under one
    // spelling apart from what is read under another for a while
    // (exfat-fuse): the file is written under the one its directory gives.
    if (const std::string listed = directory_.SpellingOnDisk(spelt);
        listed != spelt) {
      struct stat again;
      const int there = directory_.OpenRegular(listed, access, &again, &number);
      if (there >= 0) {
        ::close(fd);
        fd = there;
        info = again;
      }
    }
  }
  // The run reads and writes the file through a descriptor that waits like
  // any other.
  if ((OpenFlags(access) & O_NONBLOCK) != 0) MarkNonBlocking(fd, true);
  if ((info.st_mode & (S_ISUID | S_ISGID)) != 0 && access != Access::kRead) {
    specialModes_.emplace_back(fd, info.st_mode & 07777);
  }
  if (access != Access::kRead && made) unsettled_.push_back(fd);
  open_.push_back(fd);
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
  // owner's read and write permission whatever the umask took; the umask's
  // other bits stay. A file that cannot be given them is not left behind to
  // refuse every later run.
  constexpr mode_t kOwnerReadWrite = S_IRUSR | S_IWUSR;
  struct stat info;
  const bool writable =
      ::fstat(fd, &info) == 0 &&
      ((info.st_mode & kOwnerReadWrite) == kOwnerReadWrite ||
       Calls().fchmod(fd, (info.st_mode & 07777) | kOwnerReadWrite) == 0);
  const int failed = writable ? 0 : errno;
  ::close(fd);
  if (failed != 0) {
    (void)::unlinkat(directory_.at(), path.c_str(), 0);  // the failure is told
    return Refuse(failed);
  }
  created_.push_back(IdentityOf(info));
  return HostError::kNone;
}

bool PosixFiles::Created(FileIdentity identity) const {
  return std::find(created_.begin(), created_.end(), identity) !=
         created_.end();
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
  std::erase_if(specialModes_, [&](const std::pair<int, mode_t>& kept) {
    return kept.first == DescriptorOf(handle);
  });
  std::erase(unsettled_, DescriptorOf(handle));
  std::erase(open_, DescriptorOf(handle));
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(DescriptorOf(handle)) != 0 && errno != EINTR)
    return Refuse(errno);
  return HostError::kNone;
}

Transferred PosixFiles::ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                                         char* into, std::size_t count) {
  const int fd = Waiting(handle);
  if (fd < 0) return {Refuse(errno)};
  return ReadSomeAtDescriptor(fd, offset, into, count, &refused_);
}

Transferred PosixFiles::ReadAnewAtOffset(std::string_view name,
                                         HostHandle handle, std::int64_t offset,
                                         char* into, std::size_t count) {
  const int fd = DescriptorOf(handle);
  // Opening the descriptor's own path opens the very file again, whatever
  // is under its name now. Without /proc (a chroot, say) the name is opened
  // and must still lead to the same file.
  Held own(::open(ProcPath(fd).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (own.get() < 0 && errno == ENOENT) {
    struct stat held;
    struct stat found;
    int number = 0;
    if (::fstat(fd, &held) != 0) return {Refuse(errno)};
    own.Reset(directory_.OpenRegular(name, Access::kRead, &found, &number));
    if (own.get() < 0) {
      return {number > 0 ? Refuse(number) : HostError::kAccessDenied};
    }
    if (IdentityOf(found) != IdentityOf(held)) return {HostError::kOther};
  }
  if (own.get() < 0) return {Refuse(errno)};
  return ReadAtDescriptor(own.get(), offset, into, count, &refused_);
}

Transferred PosixFiles::WriteAtOffset(HostHandle handle, std::int64_t offset,
                                      const char* from, std::size_t count) {
  const int fd = Waiting(handle);
  if (fd < 0) return {Refuse(errno)};
  Transferred put = WriteAtDescriptor(fd, offset, from, count, &refused_);
  // A write by a user who is not root clears the setuid and setgid bits;
  // the owner gives them back, so that the file stays what it was. Where
  // that is refused the file keeps the mode the write left.
  for (const auto& [kept, mode] : specialModes_) {
    struct stat now;
    if (kept == fd && ::fstat(fd, &now) == 0 && (now.st_mode & 07777) != mode) {
      (void)::fchmod(fd, mode);
    }
  }
  return put;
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
  const HostError flushed = FlushDescriptor(fd, &refused_);
  // A file this run made and then wrote where it is has its bytes on the
  // device, but its name only once the directory is.
  if (flushed != HostError::kNone ||
      std::find(unsettled_.begin(), unsettled_.end(), fd) == unsettled_.end()) {
    return flushed;
  }
  const int directory = directory_.Descriptor();
  const HostError settled =
      directory < 0 ? Refuse(errno) : FlushDirectory(directory, &refused_);
  if (settled == HostError::kNone) unsettled_.clear();
  return settled;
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
  // A file this run made carries nothing of the user's yet; one it found
  // is replaced only where all it carries can be seen and given, and only
  // by way of a file with no name, which nothing can see or keep if the run
  // is stopped.
  const bool made = Created(identity);
  if (!made && SeenWhole(DescriptorOf(original), &why) != HostError::kNone) {
    return nullptr;
  }
  auto replacement = std::make_unique<PosixReplacement>(
      directory, std::string(name), std::move(target));
  // Another user's file, run by a user who is not root, cannot be given its
  // owner: that also keeps a sticky directory's entries, which only their
  // owner may replace, written in place.
  const mode_t mode = file.st_mode & 0777;
  const bool unnamed = temporaries_ == Temporaries::kUnnamedWherePossible &&
                       replacement->MakeUnnamed(mode);
  if (!unnamed && (!made || !replacement->MakeNamed(mode))) return nullptr;
  if (!replacement->TakeOn(DescriptorOf(original), file, &why)) {
    return nullptr;
  }
  return std::make_unique<HandingOut>(*this, std::move(replacement));
}

}  // namespace demoprep
