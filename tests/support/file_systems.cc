#include "support/file_systems.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace demoprep {

namespace {

// A new directory in `parent`, named after `stem`; empty when refused.
std::string NewDirectory(const std::string& parent, const std::string& stem) {
  std::string pattern = parent + "/" + stem + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  ::chmod(pattern.c_str(), 0777);
  return pattern;
}

}  // namespace

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

Ran Shell(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char block[512];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;)
    output.append(block, got);
  return {::pclose(pipe), output};
}

void WaitPastTimes(const std::map<std::string, long long>& times) {
  long long latest = 0;
  for (const auto& [name, time] : times) latest = std::max(latest, time);
  for (;;) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec * 1000000000LL + now.tv_nsec > latest) return;
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

void KeepMountsToThisProcess() {
  static const bool own = [] {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  (void)own;
}

std::unique_ptr<OwnFileSystem> OwnFileSystem::InMemory(
    const std::string& parent, const std::string& type,
    const std::string& options, Unmet* unmet) {
  const std::string path = NewDirectory(parent, type);
  if (path.empty()) {
    *unmet = Errno("mkdtemp");
    return nullptr;
  }
  KeepMountsToThisProcess();
  if (::mount(type.c_str(), path.c_str(), type.c_str(), 0, options.c_str()) !=
      0) {
    *unmet = Errno("cannot mount a " + type + " with " + options);
    return nullptr;
  }
  ::chmod(path.c_str(), 0777);
  return std::unique_ptr<OwnFileSystem>(new OwnFileSystem(path));
}

std::unique_ptr<OwnFileSystem> OwnFileSystem::Ext4Image(
    const std::string& parent, long bytes, Unmet* unmet) {
  return Image(parent, "ext4", "mkfs.ext4 -q -F -b 4096", bytes, unmet);
}

std::unique_ptr<OwnFileSystem> OwnFileSystem::XfsImage(
    const std::string& parent, long bytes, Unmet* unmet) {
  if (Shell("command -v mkfs.xfs").status != 0) {
    *unmet = "needs mkfs.xfs (xfsprogs)";
    return nullptr;
  }
  return Image(parent, "xfs", "mkfs.xfs -q -f", bytes, unmet);
}

std::unique_ptr<OwnFileSystem> OwnFileSystem::Image(const std::string& parent,
                                                    const std::string& stem,
                                                    const std::string& format,
                                                    long bytes, Unmet* unmet) {
  const std::string path = NewDirectory(parent, stem);
  if (path.empty()) {
    *unmet = Errno("mkdtemp");
    return nullptr;
  }
  // The image beside the mount point, never inside it.
  const std::string image = path + ".img";
  const int made = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (made < 0 || ::ftruncate(made, bytes) != 0) {
    *unmet = Errno("cannot make an image of " + std::to_string(bytes));
    if (made >= 0) ::close(made);
    return nullptr;
  }
  ::close(made);
  const Ran formatted = Shell(format + " " + image);
  if (formatted.status != 0) {
    *unmet = format + " failed: " + formatted.output;
    return nullptr;
  }
  KeepMountsToThisProcess();
  const Ran mounted = Shell("mount -o loop " + image + " " + path);
  ::unlink(image.c_str());  // the loop device holds it from now on
  if (mounted.status != 0) {
    *unmet = "cannot mount an " + stem +
             " image on a loop device: " + mounted.output;
    return nullptr;
  }
  ::chmod(path.c_str(), 0777);
  return std::unique_ptr<OwnFileSystem>(new OwnFileSystem(path));
}

OwnFileSystem::~OwnFileSystem() { ::umount2(path_.c_str(), MNT_DETACH); }

void OwnFileSystem::Fill() const {
  const std::string filler = path_ + "/FILLER";
  const int fd =
      ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) ==
         static_cast<ssize_t>(block.size())) {
  }
  ::close(fd);
}

void OwnFileSystem::Free(int blocks) const {
  const std::string filler = path_ + "/FILLER";
  struct stat info;
  if (::stat(filler.c_str(), &info) != 0) return;
  const off_t left = std::max<off_t>(info.st_size - blocks * 4096L, 0);
  if (::truncate(filler.c_str(), left) == 0) ::sync();
}

void OwnFileSystem::FillInodes() const {
  for (int i = 0; ::mknod((path_ + "/I" + std::to_string(i)).c_str(),
                          S_IFREG | 0600, 0) == 0;
       ++i) {
  }
}

bool OwnFileSystem::MakeReadOnly() const {
  return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY,
                 nullptr) == 0;
}

std::unique_ptr<BoundFile> BoundFile::Over(const std::string& source,
                                           const std::string& target,
                                           Unmet* unmet) {
  KeepMountsToThisProcess();
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    *unmet = Errno("a bind mount is refused");
    return nullptr;
  }
  return std::unique_ptr<BoundFile>(new BoundFile(target));
}

BoundFile::~BoundFile() { ::umount2(target_.c_str(), MNT_DETACH); }

namespace {

// Sets or clears `flags` among the inode flags of `path`; false with errno
// when refused.
bool ChangeFlags(const std::string& path, int flags, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int now = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
  if (done) {
    now = on ? (now | flags) : (now & ~flags);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return done;
}

}  // namespace

std::unique_ptr<InodeFlags> InodeFlags::Set(const std::string& path, int flags,
                                            Unmet* unmet) {
  if (!ChangeFlags(path, flags, true)) {
    *unmet = Errno("chattr is refused on " + path);
    return nullptr;
  }
  return std::unique_ptr<InodeFlags>(new InodeFlags(path, flags));
}

InodeFlags::~InodeFlags() { ChangeFlags(path_, flags_, false); }

}  // namespace demoprep
