/*
 * Changes the owner of a test's files with chown, one by one, and stops at the first refusal, so
 * earlier files keep their new owner.
 */
#include "support/hand_over.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace demoprep {

namespace {

std::string Give(const std::string& path, uid_t uid, gid_t gid) {
  if (::chown(path.c_str(), uid, gid) == 0) return "";
  return "chown " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string HandOver(const ScratchDir& dir, const Files& files, uid_t uid,
                     gid_t gid, AndTheDirectory directory) {
  for (const auto& [name, bytes] : files) {
    if (std::string refused = Give(dir.PathOf(name), uid, gid);
        !refused.empty()) {
      return refused;
    }
  }
  // Comes last, so it is skipped when a file was refused.
  if (directory == AndTheDirectory::kYes) return Give(dir.path(), uid, gid);
  return "";
}

}  // namespace demoprep
