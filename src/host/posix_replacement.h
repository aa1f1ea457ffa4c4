// PosixReplacement: a replacement of a file's whole content on POSIX, and the
// rule of where one may be made.
//
// A file is replaced only when the new one can be the same file to every
// reader: a regular file with one name, not mounted over, in a directory
// that is neither append-only nor immutable (ReplaceableAt), and a temporary
// that took on its owner, group, mode with the special bits, access control
// list and every other extended attribute (TakeOn). The temporary is unnamed
// (O_TMPFILE) where the file system offers that, and gets a name only just
// before it is renamed over the file; elsewhere it is made under a name of
// its own (temporary_name.h), created exclusively.
//
// The object owns its temporary until the commit hands the new file's
// descriptor to the caller; destroyed before that, it removes it. The
// directory it is given must outlive it.
#ifndef DEMOPREP_HOST_POSIX_REPLACEMENT_H_
#define DEMOPREP_HOST_POSIX_REPLACEMENT_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_host.h"
#include "host/file_probes.h"
#include "host/posix_directory.h"

namespace demoprep {

// Whether the file `original` under `name` may be replaced rather than
// written in place: kNone, with its entry as spelt on disk in `target`;
// otherwise the refusal, and in `why` its cause. `status`, when given, gets
// the entry's.
HostError ReplaceableAt(PosixDirectory& directory, std::string_view name,
                        FileIdentity original, std::string* target, Probed* why,
                        struct stat* status = nullptr);

class PosixReplacement : public Replacement {
 public:
  // The replacement of `base` (the program's name), whose entry is spelt
  // `target` on disk, in `directory` (a descriptor).
  PosixReplacement(int directory, std::string base, std::string target);
  ~PosixReplacement() override;
  PosixReplacement(const PosixReplacement&) = delete;
  PosixReplacement& operator=(const PosixReplacement&) = delete;

  // Makes the empty temporary, unnamed where the file system can, or under
  // a name of its own; false, with errno, when it cannot be made.
  bool MakeUnnamed(mode_t mode);
  bool MakeNamed(mode_t mode);

  // Makes the temporary the same file as `original` (open as `from`) to
  // every reader; false, with the cause in `refused`, when it cannot.
  bool TakeOn(int from, const struct stat& original, Probed* refused);

  Transferred Write(std::int64_t offset, const char* from,
                    std::size_t count) override;
  HostError Flush() override;
  Opened Commit() override;
  std::string RefusalReason() override;

 private:
  int directory_;
  std::string base_;    // the program's name of the file it replaces
  std::string target_;  // that file's entry, as it is spelt on disk
  std::string name_;    // its own name, once it has one or is to have
  bool named_ = false;  // `name_` is on disk
  int fd_ = -1;         // -1 once the new file is the caller's
  FileIdentity identity_;
  mode_t mode_ = 0;           // the file's it replaces
  bool sameFile_ = true;      // the bits a write dropped came back
  std::int64_t written_ = 0;  // the new file's length
  int refused_ = 0;           // the error of the last call refused
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_POSIX_REPLACEMENT_H_
