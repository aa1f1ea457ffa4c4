// PosixCalls: the system calls by which the POSIX host replaces a file and
// asks what its calls would meet (posix_replacement.h, posix_probes.h, and
// the checks of posix_descriptor.h and posix_directory.h that they use),
// gives a file it made its owner's read and write (posix_files.h), and holds
// each link it follows (posix_directory.h), one entry for each, named as the
// call.
//
// Every entry is the system's own call; the table is there so that a test
// can make one of them refuse, as a file system or a device may, where no
// real one can be made to on cue. The host reaches it only through Calls(),
// and pays one indirect call for it: no call is added or left out.
#ifndef DEMOPREP_HOST_POSIX_POSIX_CALLS_H_
#define DEMOPREP_HOST_POSIX_POSIX_CALLS_H_

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/statfs.h>
#endif

#include <cstddef>
#include <cstdio>  // renameat2 and RENAME_EXCHANGE

#include "host/posix/posix_large_files.h"

namespace demoprep {

struct PosixCalls {
  int (*fstat)(int fd, struct stat* info);
  int (*fstatat)(int directory, const char* path, struct stat* info, int flags);
#if defined(STATX_ATTR_MOUNT_ROOT)
  int (*statx)(int directory, const char* path, int flags, unsigned mask,
               struct statx* info);
#endif
  int (*fstatvfs)(int fd, struct statvfs* device);
  int (*statvfs)(const char* path, struct statvfs* device);
#if defined(__linux__)
  int (*fstatfs)(int fd, struct statfs* volume);
#endif
  ssize_t (*flistxattr)(int fd, char* names, std::size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value,
                   std::size_t size, int flags);
  int (*fremovexattr)(int fd, const char* name);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  // ioctl with a pointer to its argument, the only form the host makes.
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*openat)(int directory, const char* path, int flags, mode_t mode);
  int (*linkat)(int fromDirectory, const char* from, int toDirectory,
                const char* to, int flags);
  int (*unlinkat)(int directory, const char* path, int flags);
#if defined(RENAME_EXCHANGE)
  int (*renameat2)(int fromDirectory, const char* from, int toDirectory,
                   const char* to, unsigned flags);
#endif
  int (*renameat)(int fromDirectory, const char* from, int toDirectory,
                  const char* to);
  int (*fsync)(int fd);
  int (*faccessat)(int directory, const char* path, int mode, int flags);
#if defined(__linux__)
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
#endif
  int (*getrlimit)(int resource, struct rlimit* limit);
  ssize_t (*readlinkat)(int directory, const char* path, char* into,
                        std::size_t size);
#if defined(__linux__)
  // Through syscall(SYS_capget): the C library has no wrapper of its own.
  int (*capget)(__user_cap_header_struct* header, __user_cap_data_struct* data);
#endif
};

// The table the host calls through; the system's own calls unless a test
// swapped an entry.
extern constinit PosixCalls posixCalls;
inline PosixCalls& Calls() { return posixCalls; }

}  // namespace demoprep

#endif  // DEMOPREP_HOST_POSIX_POSIX_CALLS_H_
