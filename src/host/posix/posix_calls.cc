/*
 * Fills the table through which the POSIX host makes its system calls. Each entry points to a thin
 * function here that passes its arguments on unchanged and returns the system's result. None of
 * them retries, checks or translates anything, so a failure reaches the caller as the call's own
 * negative result, with errno still set for it to read. The functions have internal linkage, so
 * other files reach them only through posixCalls.
 */
#include "host/posix/posix_calls.h"

#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace demoprep {

namespace {

// Each calls the system's own function, so that a wrapper of the C library
// (a fortified or variadic one) is called as the host would call it.

int Fstat(int fd, struct stat* info) { return ::fstat(fd, info); }
int Fstatat(int directory, const char* path, struct stat* info, int flags) {
  return ::fstatat(directory, path, info, flags);
}
#if defined(STATX_ATTR_MOUNT_ROOT)
int Statx(int directory, const char* path, int flags, unsigned mask,
          struct statx* info) {
  return ::statx(directory, path, flags, mask, info);
}
#endif
int Fstatvfs(int fd, struct statvfs* device) { return ::fstatvfs(fd, device); }
int Statvfs(const char* path, struct statvfs* device) {
  return ::statvfs(path, device);
}
#if defined(__linux__)
int Fstatfs(int fd, struct statfs* volume) { return ::fstatfs(fd, volume); }
#endif
ssize_t Flistxattr(int fd, char* names, std::size_t size) {
  return ::flistxattr(fd, names, size);
}
ssize_t Fgetxattr(int fd, const char* name, void* value, std::size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int Fsetxattr(int fd, const char* name, const void* value, std::size_t size,
              int flags) {
  return ::fsetxattr(fd, name, value, size, flags);
}
int Fremovexattr(int fd, const char* name) { return ::fremovexattr(fd, name); }
int Fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int Fchown(int fd, uid_t owner, gid_t group) {
  return ::fchown(fd, owner, group);
}
// The system's ioctl is variadic, and a variadic function cannot be stored in a pointer of this
// fixed type.
int Ioctl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}
// The mode is passed on every call, because the table's type has no optional argument; the system
// looks at it only when the flags can create a file.
int Openat(int directory, const char* path, int flags, mode_t mode) {
  return ::openat(directory, path, flags, mode);
}
int Linkat(int fromDirectory, const char* from, int toDirectory, const char* to,
           int flags) {
  return ::linkat(fromDirectory, from, toDirectory, to, flags);
}
int Unlinkat(int directory, const char* path, int flags) {
  return ::unlinkat(directory, path, flags);
}
#if defined(RENAME_EXCHANGE)
int Renameat2(int fromDirectory, const char* from, int toDirectory,
              const char* to, unsigned flags) {
  return ::renameat2(fromDirectory, from, toDirectory, to, flags);
}
#endif
int Renameat(int fromDirectory, const char* from, int toDirectory,
             const char* to) {
  return ::renameat(fromDirectory, from, toDirectory, to);
}
int Fsync(int fd) { return ::fsync(fd); }
int Faccessat(int directory, const char* path, int mode, int flags) {
  return ::faccessat(directory, path, mode, flags);
}
#if defined(__linux__)
int Fallocate(int fd, int mode, off_t offset, off_t length) {
  return ::fallocate(fd, mode, offset, length);
}
#endif
int Getrlimit(int resource, struct rlimit* limit) {
  return ::getrlimit(resource, limit);
}
ssize_t Readlinkat(int directory, const char* path, char* into,
                   std::size_t size) {
  return ::readlinkat(directory, path, into, size);
}
#if defined(__linux__)
// A raw syscall returns long; the result is 0 or -1, so the cast to int loses nothing, and errno
// is set as for a library call.
int Capget(__user_cap_header_struct* header, __user_cap_data_struct* data) {
  return static_cast<int>(::syscall(SYS_capget, header, data));
}
#endif

}  // namespace

// constinit has the table filled at compile time, so a call made while another file's globals are
// being constructed finds no null entry. Designated initializers must keep the order of the
// struct's members, and the guards must match those around the declarations. An entry left out
// here still compiles but is null, and calling it would crash, so a new call needs its member, its
// function and its line in this table together.
constinit PosixCalls posixCalls = {
    .fstat = Fstat,
    .fstatat = Fstatat,
#if defined(STATX_ATTR_MOUNT_ROOT)
    .statx = Statx,
#endif
    .fstatvfs = Fstatvfs,
    .statvfs = Statvfs,
#if defined(__linux__)
    .fstatfs = Fstatfs,
#endif
    .flistxattr = Flistxattr,
    .fgetxattr = Fgetxattr,
    .fsetxattr = Fsetxattr,
    .fremovexattr = Fremovexattr,
    .fchmod = Fchmod,
    .fchown = Fchown,
    .ioctl = Ioctl,
    .openat = Openat,
    .linkat = Linkat,
    .unlinkat = Unlinkat,
#if defined(RENAME_EXCHANGE)
    .renameat2 = Renameat2,
#endif
    .renameat = Renameat,
    .fsync = Fsync,
    .faccessat = Faccessat,
#if defined(__linux__)
    .fallocate = Fallocate,
#endif
    .getrlimit = Getrlimit,
    .readlinkat = Readlinkat,
#if defined(__linux__)
    .capget = Capget,
#endif
};

}  // namespace demoprep
