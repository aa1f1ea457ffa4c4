#include "support/file_systems.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace demoprep {

namespace {

// A new directory in `parent`, named after `stem`; empty when refused.
std::string NewDirectory(const std::string& parent, const std::string& stem) {
  // mkdtemp writes over the X's in place and makes the directory with mode 0700, so it is opened
  // up for other users afterwards.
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
  // pclose gives a wait status, not the bare exit code: a command that exits with 1 shows as 256,
  // while 0 still means success.
  return {::pclose(pipe), output};
}

void WaitPastTimes(const std::map<std::string, long long>& times) {
  long long latest = 0;
  for (const auto& [name, time] : times) latest = std::max(latest, time);
  for (;;) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // Must be strictly later: at 2 s and 5 ns the sum is 2000000005, and a latest of the same
    // value waits for another tick. An empty map returns at once.
    if (now.tv_sec * 1000000000LL + now.tv_nsec > latest) return;
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
}

void KeepMountsToThisProcess() {
  // The static runs this once per process. The && matters: without a namespace of its own,
  // changing propagation on / would alter the mounts shared with the rest of the machine.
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
  // The mounted root hides the directory and its mode, so the mode is set again once mounted.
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

std::unique_ptr<OwnFileSystem> OwnFileSystem::Ext2Image(
    const std::string& parent, long bytes, int reservedPercent, Unmet* unmet) {
  return Image(parent, "ext2",
               "mkfs.ext2 -q -F -b 4096 -m " + std::to_string(reservedPercent),
               bytes, unmet);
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

namespace {

// Appends up to `most` 4 KiB blocks to the file `path` (made when missing)
// until the file system refuses one, and flushes them, so that each is on
// the disk's books when this returns: how many it took.
long AppendBlocks(const std::string& path, long most) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  const std::string block(4096, 'f');
  long taken = 0;
  while (taken < most && ::write(fd, block.data(), block.size()) ==
                             static_cast<ssize_t>(block.size())) {
    ++taken;
  }
  if (::fsync(fd) != 0) taken = 0;
  ::close(fd);
  return taken;
}

}  // namespace

// What a file system refuses the filler is not always what it refuses
// anyone: a block may be held for a moment by the write-back of the files
// laid out before (and come free once it is done), and the last free ones
// may lie apart from the filler's, which has no room left in its inode to
// map another run of blocks and needs a block of its own for that. So the
// filler is flushed and the file system synced, and the blocks left are
// taken one file each, in rounds until one takes nothing.
void OwnFileSystem::Fill() const {
  for (int files = 0;;) {
    long taken = AppendBlocks(path_ + "/FILLER", LONG_MAX);
    for (;;) {
      const std::string one = path_ + "/FILLER." + std::to_string(files);
      if (AppendBlocks(one, 1) == 0) {
        ::unlink(one.c_str());
        break;
      }
      ++files;
      ++taken;
    }
    const int root = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root >= 0) {
      ::syncfs(root);
      ::close(root);
    }
    if (taken == 0) return;
  }
}

void OwnFileSystem::FillForUsers() const {
  const std::string filler = path_ + "/FILLER";
  const int fd =
      ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string block(4096, 'f');
  struct statvfs device;
  // Root's writes take the blocks kept for it too: the count is looked at
  // after each.
  while (::fstatvfs(fd, &device) == 0 && device.f_bavail > 0 &&
         ::write(fd, block.data(), block.size()) ==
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
  // Read access is enough for the flags ioctls, and O_NONBLOCK keeps a FIFO from blocking the
  // open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int now = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
  if (done) {
    // The other flags are kept: 8 with 16 set becomes 24, and clearing 16 gives 8 back.
    now = on ? (now | flags) : (now & ~flags);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
  }
  // close may change errno, which the caller turns into the reason.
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

namespace {

void Pause(long nanoseconds) {
  const timespec pause{0, nanoseconds};
  ::nanosleep(&pause, nullptr);
}

// A sparse file of `bytes` at `path`; false with errno when refused.
bool SparseFile(const std::string& path, long bytes) {
  const int made =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (made < 0) return false;
  const bool sized = ::ftruncate(made, bytes) == 0;
  const int error = errno;
  ::close(made);
  errno = error;
  return sized;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What formats an empty image of a kind, with its size: FAT32 needs 65,525
// clusters at the least, xfs 300 MiB; both images stay sparse.
struct Format {
  long bytes;
  const char* command;  // the image's path follows
};

Format FormatOf(ImageVolume::Kind kind) {
  using Kind = ImageVolume::Kind;
  switch (kind) {
    case Kind::kFat16:
      return {4L << 20, "mkfs.fat -F 16 -s 1"};
    case Kind::kFat32:
      return {34L << 20, "mkfs.fat -F 32 -s 1"};
    case Kind::kExfat:
      return {4L << 20, "mkfs.exfat"};
    case Kind::kNtfs:
      return {4L << 20, "mkntfs -F -q -Q"};
    case Kind::kXfs:
      return {300L << 20, "mkfs.xfs -q"};
    case Kind::kSquashfs:
    case Kind::kKernelSquashfs:
      break;
  }
  return {0, ""};
}

bool IsFuse(ImageVolume::Kind kind) {
  using Kind = ImageVolume::Kind;
  return kind != Kind::kKernelSquashfs && kind != Kind::kXfs;
}

}  // namespace

std::unique_ptr<ImageVolume> ImageVolume::Make(const std::string& parent,
                                               Kind kind, Unmet* unmet,
                                               const std::string& source) {
  if (IsFuse(kind) && ::access("/dev/fuse", R_OK | W_OK) != 0) {
    *unmet = Errno("no FUSE here: /dev/fuse");
    return nullptr;
  }
  const std::string path = NewDirectory(parent, "volume");
  if (path.empty()) {
    *unmet = Errno("mkdtemp");
    return nullptr;
  }
  // The image beside the mount point, never inside it.
  const std::string image = path + ".img";
  Ran formatted;
  if (kind == Kind::kSquashfs || kind == Kind::kKernelSquashfs) {
    formatted = Shell("mksquashfs " + source + " " + image +
                      " -quiet -no-progress -noappend");
  } else {
    const Format format = FormatOf(kind);
    if (!SparseFile(image, format.bytes)) {
      *unmet = Errno("cannot make an image of " + std::to_string(format.bytes));
      return nullptr;
    }
    formatted = Shell(std::string(format.command) + " " + image);
  }
  if (formatted.status != 0) {
    *unmet = "cannot format " + image + ": " + formatted.output;
    return nullptr;
  }
  return std::unique_ptr<ImageVolume>(new ImageVolume(kind, path, image));
}

ImageVolume::~ImageVolume() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  EndDriver();
  ::unlink(image_.c_str());
  ::unlink((image_ + ".log").c_str());
}

Unmet ImageVolume::StartDriver(const std::vector<std::string>& words) {
  struct stat parent;
  if (::stat((path_ + "/..").c_str(), &parent) != 0) return Errno("stat");
  const std::string log = image_ + ".log";
  const pid_t child = ::fork();
  if (child < 0) return Errno("fork");
  if (child == 0) {
    // A driver outliving the test would hold its mount namespace.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  driver_ = child;
  // Mounted once the directory is on a device of its own.
  for (int waited = 0; waited < 2000; ++waited) {
    int status = 0;
    if (::waitpid(driver_, &status, WNOHANG) == driver_) {
      driver_ = -1;
      return words.front() + " ended before it mounted (status " +
             std::to_string(status) + "): " + FileText(log);
    }
    struct stat now;
    if (::stat(path_.c_str(), &now) == 0 && now.st_dev != parent.st_dev) {
      mounted_ = true;
      return std::nullopt;
    }
    Pause(5000000);
  }
  EndDriver();
  return words.front() + " did not mount in 10 s: " + FileText(log);
}

// Lets the driver end by itself after an unmount, for 10 s at the most.
void ImageVolume::EndDriver() {
  if (driver_ < 0) return;
  for (int waited = 0; waited < 2000; ++waited) {
    if (::waitpid(driver_, nullptr, WNOHANG) == driver_) {
      driver_ = -1;
      return;
    }
    Pause(5000000);
  }
  ::kill(driver_, SIGKILL);
  ::waitpid(driver_, nullptr, 0);
  driver_ = -1;
}

Unmet ImageVolume::Mount(bool writable) {
  KeepMountsToThisProcess();
  switch (kind_) {
    case Kind::kFat16:
    case Kind::kFat32:
      return StartDriver(
          {"fusefat", "-f", "-o", writable ? "rw+" : "ro", image_, path_});
    case Kind::kNtfs:
      return StartDriver({"ntfs-3g", "-o",
                          writable ? "no_detach" : "no_detach,ro", image_,
                          path_});
    case Kind::kSquashfs:
      return StartDriver({"squashfuse", "-f", image_, path_});
    case Kind::kExfat: {
      // exfat-fuse mounts root's volumes as block devices only. Its -d
      // keeps it in the foreground (and logs every call).
      const Ran loop = Shell("losetup -f --show " + image_);
      if (loop.status != 0) return "no loop device: " + loop.output;
      const std::string device = loop.output.substr(0, loop.output.find('\n'));
      std::vector<std::string> words = {"mount.exfat-fuse", "-d"};
      if (!writable) words.insert(words.end(), {"-o", "ro"});
      words.insert(words.end(), {device, path_});
      Unmet unmet = StartDriver(words);
      // Let go now; the device goes once the volume is unmounted.
      Shell("losetup -d " + device);
      return unmet;
    }
    case Kind::kKernelSquashfs:
    case Kind::kXfs: {
      const std::string options =
          kind_ == Kind::kKernelSquashfs || !writable ? "loop,ro" : "loop";
      const Ran mounted =
          Shell("mount -o " + options + " " + image_ + " " + path_);
      if (mounted.status != 0) {
        return "cannot mount " + image_ +
               " on a loop device: " + mounted.output;
      }
      mounted_ = true;
      ::chmod(path_.c_str(), 0777);
      return std::nullopt;
    }
  }
  return "no such kind of volume";
}

Unmet ImageVolume::Unmount() {
  if (mounted_ && ::umount2(path_.c_str(), 0) != 0) {
    return Errno("cannot unmount " + path_);
  }
  mounted_ = false;
  EndDriver();
  return std::nullopt;
}

Unmet ImageVolume::KillDriver() {
  if (driver_ < 0) return "no FUSE driver of its own runs the volume";
  if (::kill(driver_, SIGKILL) != 0) return Errno("kill");
  ::waitpid(driver_, nullptr, 0);
  driver_ = -1;
  return std::nullopt;
}

Unmet ImageVolume::ShutDown() const {
  // What was written before is kept: only later calls fail.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  const Ran shut = Shell("xfs_io -x -c shutdown " + path_);
  if (shut.status != 0) return "xfs_io cannot shut it down: " + shut.output;
  return std::nullopt;
}

void ImageVolume::Fill() const {
  const std::string filler = path_ + "/FILLER";
  const int fd =
      ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Most of the room at once where the volume allocates without writing,
  // then block by block up to what it refuses.
  struct statvfs room;
  if (::fstatvfs(fd, &room) == 0) {
    const long long most =
        static_cast<long long>(room.f_bavail) * room.f_frsize - (1LL << 20);
    if (most > 0) ::posix_fallocate(fd, 0, most);
  }
  const std::string block(4096, 'f');
  while (::write(fd, block.data(), block.size()) ==
         static_cast<ssize_t>(block.size())) {
  }
  ::close(fd);
}

namespace {

// mtools on `image`: `command` and its arguments, the image and the rest.
// fusefat marks the FAT's second entry as it leaves a volume, which mtools
// would take for no FAT at all without MTOOLS_SKIP_CHECK.
Ran Mtools(const std::string& command, const std::string& image,
           const std::string& rest) {
  return Shell("MTOOLS_SKIP_CHECK=1 " + command + " -i " + image + " " + rest);
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

void PrintTo(const DosEntry& entry, std::ostream* out) {
  *out << entry.shortName << " (" << entry.attributes << ")";
}

Unmet CopyOntoDosImage(const std::string& image, const std::string& name,
                       const std::string& bytes) {
  char source[] = "/tmp/dos-source-XXXXXX";
  const int fd = ::mkstemp(source);
  if (fd < 0) return Errno("mkstemp");
  const bool written = ::write(fd, bytes.data(), bytes.size()) ==
                       static_cast<ssize_t>(bytes.size());
  ::close(fd);
  const Ran copied =
      written ? Mtools("mcopy -o", image, std::string(source) + " ::/" + name)
              : Ran{-1, Errno("write")};
  ::unlink(source);
  if (copied.status != 0) return "mcopy " + name + ": " + copied.output;
  return std::nullopt;
}

Unmet SetDosAttributes(const std::string& image, const std::string& name,
                       const std::string& attributes) {
  const Ran set = Mtools("mattrib " + attributes, image, "::/" + name);
  if (set.status != 0) return "mattrib " + name + ": " + set.output;
  return std::nullopt;
}

std::optional<DosEntry> DosEntryOf(const std::string& image,
                                   const std::string& name) {
  // mdir: the 8.3 name in two columns, the size, the date and time, then
  // the long name when the entry has one.
  static const std::regex kLine(
      R"(^(.{8}) (.{3}) +(\d+|<DIR>) +\S+ +\S+ *(.*)$)");
  const Ran listed = Mtools("mdir -a", image, "::/");
  std::istringstream lines(listed.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_match(line, match, kLine)) continue;
    const std::string base = Trimmed(match[1]);
    const std::string extension = Trimmed(match[2]);
    const std::string shortName =
        extension.empty() ? base : base + "." + extension;
    const std::string longName = Trimmed(match[4]);
    if (!SameIgnoringCase(longName, name) &&
        !SameIgnoringCase(shortName, name)) {
      continue;
    }
    DosEntry entry{shortName, ""};
    const Ran flags = Mtools("mattrib", image,
                             "::/" + (longName.empty() ? shortName : longName));
    const std::string letters = flags.output.substr(0, flags.output.find(':'));
    for (char letter : std::string("AHRS")) {
      if (letters.find(letter) != std::string::npos) {
        entry.attributes += letter;
      }
    }
    return entry;
  }
  return std::nullopt;
}

std::unique_ptr<Overlay> Overlay::Over(const std::string& parent,
                                       const std::string& lower, Unmet* unmet) {
  std::unique_ptr<OwnFileSystem> layers =
      OwnFileSystem::InMemory(parent, "tmpfs", "size=1m", unmet);
  if (!layers) return nullptr;
  const std::string upper = layers->path() + "/upper";
  const std::string work = layers->path() + "/work";
  const std::string path = NewDirectory(parent, "overlay");
  if (::mkdir(upper.c_str(), 0755) != 0 || ::mkdir(work.c_str(), 0755) != 0 ||
      path.empty()) {
    *unmet = Errno("the overlay's directories");
    return nullptr;
  }
  const std::string options =
      "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
  if (::mount("overlay", path.c_str(), "overlay", 0, options.c_str()) != 0) {
    *unmet = Errno("cannot mount an overlay with " + options);
    return nullptr;
  }
  return std::unique_ptr<Overlay>(new Overlay(std::move(layers), path, upper));
}

Overlay::~Overlay() { ::umount2(path_.c_str(), MNT_DETACH); }

}  // namespace demoprep
