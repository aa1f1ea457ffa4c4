// File systems of the tests' own, and what else of a file system a test
// sets up: a small or full tmpfs, a ramfs, an ext4 image on a loop device, a
// file bound over another, inode flags (chattr +a, +i). POSIX only; most of
// it needs root. Each thing made is undone when its object goes, and a test
// that the machine refuses one is told why, to skip with.
#ifndef DEMOPREP_TESTS_SUPPORT_FILE_SYSTEMS_H_
#define DEMOPREP_TESTS_SUPPORT_FILE_SYSTEMS_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace demoprep {

// Why the machine refuses what a test needs; nullopt when it gives it.
using Unmet = std::optional<std::string>;

// `what`, a colon and the system's words for errno.
std::string Errno(const std::string& what);

// A command's exit status and everything it printed.
struct Ran {
  int status;
  std::string output;
};

// Runs `command` through the shell, its standard error with its output.
Ran Shell(const std::string& command);

// Waits until a change made now would be dated later than every time of
// `times` (ModificationTimes' nanoseconds): file systems date changes by a
// clock that ticks only every few milliseconds, and a change made within
// the tick of the last one would not show.
void WaitPastTimes(const std::map<std::string, long long>& times);

// Mounts made by a test stay in a mount namespace of the test process, so
// that none outlives it, whatever ends it. Where no namespace of its own can
// be had, each mount is still undone when its object goes.
void KeepMountsToThisProcess();

// A file system mounted on a new directory inside `parent`, unmounted when
// the object goes (the directory stays, for `parent`'s owner to remove).
class OwnFileSystem {
 public:
  // A tmpfs or ramfs (`type`) with mount options such as "size=64k" or
  // "nr_inodes=0"; nullptr, with `*unmet` saying why, when refused.
  static std::unique_ptr<OwnFileSystem> InMemory(const std::string& parent,
                                                 const std::string& type,
                                                 const std::string& options,
                                                 Unmet* unmet);
  // An ext4 with 4 KiB blocks made in an image of `bytes` in `parent` and
  // mounted on a loop device.
  static std::unique_ptr<OwnFileSystem> Ext4Image(const std::string& parent,
                                                  long bytes, Unmet* unmet);
  // An xfs made so (it needs 300 MiB at least), when mkfs.xfs is there.
  static std::unique_ptr<OwnFileSystem> XfsImage(const std::string& parent,
                                                 long bytes, Unmet* unmet);
  ~OwnFileSystem();
  OwnFileSystem(const OwnFileSystem&) = delete;
  OwnFileSystem& operator=(const OwnFileSystem&) = delete;

  const std::string& path() const { return path_; }

  // Appends 4 KiB blocks to a file FILLER at its root until the file system
  // refuses one: no block is left then, to the caller's user either (root
  // included, which ext4 keeps blocks back for).
  void Fill() const;

  // Gives back the last `blocks` 4 KiB blocks that Fill took.
  void Free(int blocks) const;
  // Makes empty files at its root until it refuses one: no inode is left.
  void FillInodes() const;

  // Mounts it again read-only; false, with errno, when refused.
  bool MakeReadOnly() const;

 private:
  explicit OwnFileSystem(std::string path) : path_(std::move(path)) {}
  // An image of `bytes` made by `format` (a command the image's path
  // follows) and mounted on a loop device.
  static std::unique_ptr<OwnFileSystem> Image(const std::string& parent,
                                              const std::string& stem,
                                              const std::string& format,
                                              long bytes, Unmet* unmet);
  std::string path_;
};

// `source` bound over the file `target` (mount --bind) until the object
// goes: a single-file volume of a container, say.
class BoundFile {
 public:
  static std::unique_ptr<BoundFile> Over(const std::string& source,
                                         const std::string& target,
                                         Unmet* unmet);
  ~BoundFile();
  BoundFile(const BoundFile&) = delete;
  BoundFile& operator=(const BoundFile&) = delete;

 private:
  explicit BoundFile(std::string target) : target_(std::move(target)) {}
  std::string target_;
};

// Inode flags (FS_APPEND_FL, FS_IMMUTABLE_FL: chattr +a, +i) set on a file
// or directory until the object goes, so that it can be removed again.
class InodeFlags {
 public:
  // nullptr, with `*unmet` saying why, when the flags are refused; errno is
  // the refusal's then.
  static std::unique_ptr<InodeFlags> Set(const std::string& path, int flags,
                                         Unmet* unmet);
  ~InodeFlags();
  InodeFlags(const InodeFlags&) = delete;
  InodeFlags& operator=(const InodeFlags&) = delete;

 private:
  InodeFlags(std::string path, int flags)
      : path_(std::move(path)), flags_(flags) {}
  std::string path_;
  int flags_;
};

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_FILE_SYSTEMS_H_
