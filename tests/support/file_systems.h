// File systems of the tests' own, and what else of a file system a test
// sets up: a small or full tmpfs, a ramfs, an ext4 image on a loop device, a
// file bound over another, inode flags (chattr +a, +i), the volumes users
// bring the demonstrations on (FAT, exFAT and NTFS images through their FUSE
// drivers, squashfs, a full or shut down xfs) and an overlay over a
// read-only layer. POSIX only; most of it needs root. Each thing made is
// undone when its object goes, and a test that the machine refuses one is
// told why, to skip with.
#ifndef DEMOPREP_TESTS_SUPPORT_FILE_SYSTEMS_H_
#define DEMOPREP_TESTS_SUPPORT_FILE_SYSTEMS_H_

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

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
  // An ext2 made so, which keeps `reservedPercent` of its blocks for root
  // (mkfs -m) and reserves no room ahead of a write (no fallocate).
  static std::unique_ptr<OwnFileSystem> Ext2Image(const std::string& parent,
                                                  long bytes,
                                                  int reservedPercent,
                                                  Unmet* unmet);
  // An xfs made so (it needs 300 MiB at least), when mkfs.xfs is there.
  static std::unique_ptr<OwnFileSystem> XfsImage(const std::string& parent,
                                                 long bytes, Unmet* unmet);
  ~OwnFileSystem();
  OwnFileSystem(const OwnFileSystem&) = delete;
  OwnFileSystem& operator=(const OwnFileSystem&) = delete;

  const std::string& path() const { return path_; }

  // Appends 4 KiB blocks to a file FILLER at its root until the file system
  // refuses one, and takes what it still gives one block each in files
  // FILLER.N: no block is left then, to the caller's user either (root
  // included, which ext4 keeps blocks back for).
  void Fill() const;

  // Appends 4 KiB blocks to FILLER until no block is left to a user who is
  // not root: only those the file system keeps back for root remain free.
  void FillForUsers() const;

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

// A volume in an image file, as a stick or a disk brings one: formatted with
// its kind's own tool in `parent`, then mounted on a new directory beside the
// image, through a FUSE driver that the object starts and owns (in the
// foreground, so that a test can end it) or through the kernel on a loop
// device. Every image is a few MiB, but the xfs one, which is sparse. When
// the object goes it is unmounted, its driver ended and its image removed.
class ImageVolume {
 public:
  enum class Kind {
    kFat16,           // mkfs.fat -F 16, through fusefat
    kFat32,           // mkfs.fat -F 32, through fusefat
    kExfat,           // mkfs.exfat, through exfat-fuse on a loop device
    kNtfs,            // mkntfs, through ntfs-3g
    kSquashfs,        // mksquashfs, through squashfuse
    kKernelSquashfs,  // mksquashfs, the kernel's, mounted read-only
    kXfs,             // mkfs.xfs, the kernel's
  };

  // A new image of `kind`, formatted but not mounted yet; a squashfs holds
  // the files of the directory `source`, every other kind starts empty.
  // nullptr, with `*unmet` saying why, when the machine refuses it.
  static std::unique_ptr<ImageVolume> Make(const std::string& parent, Kind kind,
                                           Unmet* unmet,
                                           const std::string& source = "");
  ~ImageVolume();
  ImageVolume(const ImageVolume&) = delete;
  ImageVolume& operator=(const ImageVolume&) = delete;

  // Mounts the image on path(); read-only when `writable` is false (fusefat
  // writes only when asked to). Returns why not, when refused.
  Unmet Mount(bool writable = true);
  // Unmounts it and waits until its driver has written everything back and
  // ended, so that tools that read the image see what the volume holds.
  Unmet Unmount();
  // Ends the FUSE driver with SIGKILL, leaving the mount: the volume has
  // vanished, as a stick pulled out, and every call on it fails with
  // ENOTCONN.
  Unmet KillDriver();
  // Shuts an xfs down (xfs_io -x -c shutdown), as a disk that failed:
  // every later call on it fails with EIO.
  Unmet ShutDown() const;
  // Fills the volume until it refuses a block: a file FILLER at its root
  // takes all the room left, to root too.
  void Fill() const;

  Kind kind() const { return kind_; }
  // The FUSE driver's process while it runs; -1 otherwise.
  pid_t driver() const { return driver_; }
  const std::string& path() const { return path_; }
  const std::string& image() const { return image_; }

 private:
  ImageVolume(Kind kind, std::string path, std::string image)
      : kind_(kind), path_(std::move(path)), image_(std::move(image)) {}
  // Starts the FUSE driver `words` and waits until path() is its mount.
  Unmet StartDriver(const std::vector<std::string>& words);
  void EndDriver();

  Kind kind_;
  std::string path_;
  std::string image_;
  pid_t driver_ = -1;  // the FUSE daemon, while it runs
  bool mounted_ = false;
};

// An entry of a FAT image as DOS sees it: its 8.3 name (upper or lower
// case as the entry's case flags spell it; "~1" and such where the entry
// has only a long name worth the name) and its attributes as a set of the
// letters A, H, R and S, in that order.
struct DosEntry {
  std::string shortName;
  std::string attributes;
  bool operator==(const DosEntry&) const = default;
};

// "ZIZI.BAT (AH)", where a test shows an entry.
void PrintTo(const DosEntry& entry, std::ostream* out);

// mtools on an unmounted FAT image: copies `bytes` onto it under `name`
// (its root), or sets attributes such as "+r" or "+h" on an entry. Returns
// why not, when refused.
Unmet CopyOntoDosImage(const std::string& image, const std::string& name,
                       const std::string& bytes);
Unmet SetDosAttributes(const std::string& image, const std::string& name,
                       const std::string& attributes);
// The entry at the root of a FAT image whose long or 8.3 name is `name`
// in any case; nullopt when there is none.
std::optional<DosEntry> DosEntryOf(const std::string& image,
                                   const std::string& name);

// An overlay mounted on a new directory in `parent`: `lower` (a directory,
// or a read-only volume's mount) under an upper layer and a work directory
// on a tmpfs of its own. Unmounted, with its tmpfs, when the object goes.
class Overlay {
 public:
  static std::unique_ptr<Overlay> Over(const std::string& parent,
                                       const std::string& lower, Unmet* unmet);
  ~Overlay();
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  const std::string& path() const { return path_; }
  // The upper layer: every file the overlay has copied up or made.
  const std::string& upper() const { return upper_; }

 private:
  Overlay(std::unique_ptr<OwnFileSystem> layers, std::string path,
          std::string upper)
      : layers_(std::move(layers)),
        path_(std::move(path)),
        upper_(std::move(upper)) {}
  std::unique_ptr<OwnFileSystem> layers_;
  std::string path_;
  std::string upper_;
};

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_FILE_SYSTEMS_H_
