/*
 * Gathers the system calls for files, attributes, limits and capabilities into one table,
 * posixCalls, so that code calling through it can have an entry swapped at run time: the table is
 * not const. constinit has it filled before any dynamic initialization runs, so static
 * constructors may use it too. Each entry passes its arguments on and returns the call's own
 * result with errno as the call left it. Nothing is retried here, so EINTR is the caller's to
 * handle.
 */
#include "host/posix_calls.h"

#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace demoprep {

// Each entry calls the system's own function, so that a wrapper of the C
// library (a fortified or variadic one) is called as the host would call it.
constinit PosixCalls posixCalls = {
    .fstat = [](int fd, struct stat* info) { return ::fstat(fd, info); },
    .fstatat =
        [](int directory, const char* path, struct stat* info, int flags) {
          return ::fstatat(directory, path, info, flags);
        },
#if defined(STATX_ATTR_MOUNT_ROOT)
    .statx =
        [](int directory, const char* path, int flags, unsigned mask,
           struct statx* info) {
          // This entry exists only where the headers define the macro, so a use of it needs the
          // same #if.
          return ::statx(directory, path, flags, mask, info);
        },
#endif
    .fstatvfs = [](int fd,
                   struct statvfs* device) { return ::fstatvfs(fd, device); },
    .statvfs = [](const char* path,
                  struct statvfs* device) { return ::statvfs(path, device); },
#if defined(__linux__)
    .fstatfs = [](int fd,
                  struct statfs* volume) { return ::fstatfs(fd, volume); },
#endif
    .flistxattr =
        [](int fd, char* names, std::size_t size) {
          // A size of 0 asks only for the length needed; a buffer too small fails with ERANGE. The
          // names come back each ended by a 0 byte.
          return ::flistxattr(fd, names, size);
        },
    .fgetxattr =
        [](int fd, const char* name, void* value, std::size_t size) {
          return ::fgetxattr(fd, name, value, size);
        },
    .fsetxattr =
        [](int fd, const char* name, const void* value, std::size_t size,
           int flags) { return ::fsetxattr(fd, name, value, size, flags); },
    .fremovexattr = [](int fd,
                       const char* name) { return ::fremovexattr(fd, name); },
    .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    .fchown = [](int fd, uid_t owner,
                 gid_t group) { return ::fchown(fd, owner, group); },
    .ioctl = [](int fd, unsigned long request,
                void* argument) { return ::ioctl(fd, request, argument); },
    .openat =
        [](int directory, const char* path, int flags, mode_t mode) {
          // The mode is passed even when nothing is created; the system heeds it only with O_CREAT
          // or O_TMPFILE.
          return ::openat(directory, path, flags, mode);
        },
    .linkat =
        [](int fromDirectory, const char* from, int toDirectory, const char* to,
           int flags) {
          return ::linkat(fromDirectory, from, toDirectory, to, flags);
        },
    .unlinkat = [](int directory, const char* path,
                   int flags) { return ::unlinkat(directory, path, flags); },
#if defined(RENAME_EXCHANGE)
    .renameat2 =
        [](int fromDirectory, const char* from, int toDirectory, const char* to,
           unsigned flags) {
          return ::renameat2(fromDirectory, from, toDirectory, to, flags);
        },
#endif
    .renameat =
        [](int fromDirectory, const char* from, int toDirectory,
           const char* to) {
          return ::renameat(fromDirectory, from, toDirectory, to);
        },
    .fsync = [](int fd) { return ::fsync(fd); },
    .faccessat =
        [](int directory, const char* path, int mode, int flags) {
          return ::faccessat(directory, path, mode, flags);
        },
#if defined(__linux__)
    .fallocate =
        [](int fd, int mode, off_t offset, off_t length) {
          // With mode 0 this also grows the file when offset + length lies past its end.
          return ::fallocate(fd, mode, offset, length);
        },
#endif
    .getrlimit =
        [](int resource, struct rlimit* limit) {
          return ::getrlimit(resource, limit);
        },
    .readlinkat =
        [](int directory, const char* path, char* into, std::size_t size) {
          // No 0 byte is added, and a longer target is cut without an error: a 10-byte target read
          // with size 4 gives 4.
          return ::readlinkat(directory, path, into, size);
        },
#if defined(__linux__)
    .capget =
        [](__user_cap_header_struct* header, __user_cap_data_struct* data) {
          // The C library declares no capget of its own in its usual headers, hence the raw call;
          // its long result, 0 or -1, fits an int.
          return static_cast<int>(::syscall(SYS_capget, header, data));
        },
#endif
};

}  // namespace demoprep
