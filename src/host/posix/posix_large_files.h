// The POSIX host measures, seeks and lists files through off_t (a directory
// position too, in readdir) and keeps times in time_t. Where these are 32
// bits, a directory on a large file system cannot be read, a file past 2 GiB
// cannot be measured and a time past 2038 is lost, so the program would
// fail where it must not. The build gives 32-bit targets the 64-bit types
// (_FILE_OFFSET_BITS=64, _TIME_BITS=64, in CMakeLists.txt); a build that
// misses them stops here.
#ifndef DEMOPREP_HOST_POSIX_POSIX_LARGE_FILES_H_
#define DEMOPREP_HOST_POSIX_POSIX_LARGE_FILES_H_

#include <sys/types.h>

#include <ctime>

static_assert(sizeof(off_t) >= 8,
              "off_t is 32 bits: build with -D_FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) >= 8,
              "time_t is 32 bits: build with -D_TIME_BITS=64");

#endif  // DEMOPREP_HOST_POSIX_POSIX_LARGE_FILES_H_
