// What the POSIX host does with a file descriptor, whichever part of it
// holds one: the HostError a system error stands for, transfers continued
// across interruptions and partial transfers, the flush to the device, an
// unnamed file, what the file's volume keeps, and a descriptor that is
// closed when it goes.
#ifndef DEMOPREP_HOST_POSIX_POSIX_DESCRIPTOR_H_
#define DEMOPREP_HOST_POSIX_POSIX_DESCRIPTOR_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "host/file_host.h"
#include "host/posix/posix_large_files.h"

namespace demoprep {

HostError FromErrno(int error);

// A handle of the POSIX host is the file's descriptor.
inline int DescriptorOf(HostHandle handle) { return static_cast<int>(handle); }
inline HostHandle HandleOf(int fd) { return static_cast<HostHandle>(fd); }

FileIdentity IdentityOf(const struct stat& info);

// The path by which an open file, named or not, can be reached.
std::string ProcPath(int fd);

// Each of these sets `*number`, when given, to the error of the call that
// refused or stopped it, or to 0.
//
// One pread, continued across interruptions.
Transferred ReadSomeAtDescriptor(int fd, std::int64_t offset, char* into,
                                 std::size_t count, int* number = nullptr);
// pread until `count`, the end of the file or a refusal.
Transferred ReadAtDescriptor(int fd, std::int64_t offset, char* into,
                             std::size_t count, int* number = nullptr);
// pwrite until `count` or a refusal; a full device or the file size limit
// stops it short without one.
Transferred WriteAtDescriptor(int fd, std::int64_t offset, const char* from,
                              std::size_t count, int* number = nullptr);
// fsync; a device found full is kDeviceFull.
HostError FlushDescriptor(int fd, int* number = nullptr);
// fsync of a directory, where the file system can flush one at all; its
// refusal's errno in `number`, when given.
HostError FlushDirectory(int directory, int* number = nullptr);

// A file made in `directory` without a name, gone when it is closed unless
// it is linked; a descriptor, or -1 with errno (EOPNOTSUPP where there are no
// such files, or no directory to make one in, to ask).
int OpenUnnamed(int directory, mode_t mode);

// Whether a refusal says the file system cannot do what was asked at all,
// as opposed to refusing it here. EISDIR is among them: a kernel that has
// no unnamed files reads O_TMPFILE as O_DIRECTORY, and refuses to open the
// directory for writing.
bool Unsupported(int number);

// Whether the file open as `fd` is on a volume whose files carry what this
// system does not show or cannot give a new file (FAT, exFAT, NTFS, network
// shares, FUSE).
bool OnOpaqueVolume(int fd);
// The same of a volume of the statfs type `type` (Linux).
bool IsOpaqueVolumeType(unsigned long type);
// Whether the file open as `fd`, on such a volume, shows the read-only DOS
// attribute (NTFS through ntfs-3g, FAT): a file the program must not write,
// however its mode bits read.
bool HasReadOnlyAttribute(int fd);

// A descriptor closed when it goes.
class Held {
 public:
  explicit Held(int fd = -1) : fd_(fd) {}
  ~Held();
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  void Reset(int fd);
  int get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_POSIX_POSIX_DESCRIPTOR_H_
