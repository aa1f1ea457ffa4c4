/*
 * Moves a file's modification time into the past through the platform's own call, and writes sets
 * of files dated so.
 */
#include "support/back_date.h"

#if defined(_WIN32)
#include <chrono>
#include <filesystem>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace demoprep {

bool BackDate(const std::string& path) {
#if defined(_WIN32)
  const auto longAgo =
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(24000);
  std::error_code error;
  std::filesystem::last_write_time(path, longAgo, error);
  return !error;
#else
  // The pair holds access time, then modification time; the flags of 0 below follow a symbolic
  // link.
  const timespec longAgo[2] = {{1000000000, 123456789},
                               {1000000000, 123456789}};
  return ::utimensat(AT_FDCWD, path.c_str(), longAgo, 0) == 0;
#endif
}

bool LayBackDated(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    dir.Write(name, bytes);
    // Dated after the write, which would otherwise renew the time.
    if (!BackDate(dir.PathOf(name))) return false;
  }
  return true;
}

}  // namespace demoprep
