// PosixDirectory: the directory the POSIX host resolves the program's names
// against (the current one for the program, a scratch directory in tests),
// and how a name finds its entry there.
//
// The program's names are upper case; on a case-sensitive file system a name
// finds the entry spelt exactly so first, otherwise the entry equal to it
// ignoring ASCII case (the byte-wise smallest of several), whatever that
// entry is: a link to nowhere under another case is found too.
//
// The directory is read at most once in the life of this object, at the
// first name that is not there as spelt, and its names are kept: a run looks
// up a handful of names, and reading a large directory again for each would
// cost more than the rest of the run. Entries the run makes itself carry the
// name as given, which the exact lookup finds without the kept names.
//
// Symbolic links under a name are followed only where each belongs to the
// user who runs the program or to root, one step at a time, so that a link
// another user made never decides which file the run reads or writes.
//
// It owns the descriptors it opens on the directory.
#ifndef DEMOPREP_HOST_POSIX_POSIX_DIRECTORY_H_
#define DEMOPREP_HOST_POSIX_POSIX_DIRECTORY_H_

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "host/file_host.h"

namespace demoprep {

// The flags of an open with `access`; opens that could wait for a FIFO's
// peer ask not to (O_NONBLOCK).
int OpenFlags(Access access);

class PosixDirectory {
 public:
  // The current directory.
  PosixDirectory();
  // `path`; throws std::runtime_error when it cannot be opened.
  explicit PosixDirectory(const std::string& path);
  ~PosixDirectory();
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  // Opens the directory at `path` (relative to the current one, or from /)
  // with its symbolic links followed by the same rule as the names': a
  // descriptor, or -1 with errno, and `untrusted` set for a link of
  // another user on the way.
  static int OpenTrustedDirectory(const std::string& path, bool* untrusted);

  // The directory as the *at calls take it: AT_FDCWD or an open one.
  int at() const { return directory_; }
  // A descriptor on the directory, opened at the first need and kept; -1
  // when it cannot be opened.
  int Descriptor();

  // The entry spelt otherwise that a missing `name` finds ignoring case.
  std::optional<std::string> FindIgnoringCase(std::string_view name);
  // fstatat of `name`, or of the entry spelt otherwise that it finds when it
  // is not there as spelt; `path` gets the spelling used, `mountRoot` (when
  // given) whether a file system is mounted there. 0, or -1 with errno.
  int StatAnySpelling(std::string_view name, int flags, std::string* path,
                      struct stat* info, bool* mountRoot = nullptr);
  // The spelling on disk of the entry the name finds, whatever it is (a link
  // to nowhere too); nullopt when there is none.
  std::optional<std::string> ExistingEntry(std::string_view name);
  // The entry `found` as the directory lists it: the same, or, where a
  // volume that ignores case found it under another spelling (FAT, exFAT,
  // a case-folding directory), that spelling. The names are read here.
  std::string SpellingOnDisk(const std::string& found);

  // Opens the regular file the name finds with OpenFlags(access): a
  // descriptor, and in `spelt` (when given) the spelling that found it; or
  // -1 with `number` the errno, 0 when what the name finds is not a regular
  // file (its type in `info`), or kUntrustedLink. The one check of a file's
  // type, for the open and its probe alike.
  int OpenRegular(std::string_view name, Access access, struct stat* info,
                  int* number, std::string* spelt = nullptr);
  static constexpr int kUntrustedLink = -1;  // a link of another user

  // Whether the directory's flags let an entry be replaced: neither
  // append-only nor immutable.
  bool EntriesMayBeReplaced();
  // The free space of the directory's device, as statvfs() tells it.
  int DeviceSpace(struct statvfs* device) const;

 private:
  // openat of `name` as StatAnySpelling looks it up, following symbolic
  // links only where they belong to the user or to root (`untrusted` is set
  // for one that does not). A descriptor, or -1 with errno.
  int OpenAnySpelling(std::string_view name, int flags, std::string* path,
                      bool* untrusted);
  // Reads the directory's names into names_, through the descriptor kept
  // for the run, or (not `keep`) one closed again when none is kept yet.
  void ReadNames(bool keep = true);

  int directory_;  // AT_FDCWD or an open directory
  bool ownsDirectory_ = false;
  int current_ = -1;  // the current directory, once Descriptor opened it
  // The directory's names, each followed by a 0 byte, once they were read.
  std::optional<std::string> names_;
};

// Calls `visit` with each name of `names`, each followed by a 0 byte as the
// directory's names and a file's attribute names are, until it returns
// false; gives false when it did.
template <typename Visit>
bool EachName(std::string_view names, Visit visit) {
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = std::min(names.find('\0', at), names.size());
    if (!visit(names.substr(at, end - at))) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace demoprep

#endif  // DEMOPREP_HOST_POSIX_POSIX_DIRECTORY_H_
