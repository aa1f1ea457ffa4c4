// PosixReplacement: a replacement of a file's whole content on POSIX, and the
// rule of where one may be made.
//
// A file is replaced only when the new one can be the same file to every
// reader: a regular file with one name, not mounted over, in a directory
// that is neither append-only nor immutable (ReplaceableAt), which the run
// made itself or whose every trait can be seen and given (SeenWhole), and a
// temporary that took on its owner, group, mode with the special bits,
// access control list and every other extended attribute (TakeOn). The
// temporary is unnamed (O_TMPFILE) where the file system offers that, and
// gets a name only just before it takes the file's place; elsewhere, for a
// file the run made, it is made under a name of its own (temporary_name.h),
// created exclusively.
//
// The object owns its temporary until the commit hands the new file's
// descriptor to the caller; destroyed before that, it removes it. The
// directory it is given must outlive it.
#ifndef DEMOPREP_HOST_POSIX_POSIX_REPLACEMENT_H_
#define DEMOPREP_HOST_POSIX_POSIX_REPLACEMENT_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_host.h"
#include "host/file_probes.h"
#include "host/posix/posix_directory.h"

namespace demoprep {

// Whether the file `original` under `name` may be replaced rather than
// written in place: kNone, with its entry as spelt on disk in `target`;
// otherwise the refusal, and in `why` its cause. `status`, when given, gets
// the entry's.
HostError ReplaceableAt(PosixDirectory& directory, std::string_view name,
                        FileIdentity original, std::string* target, Probed* why,
                        struct stat* status = nullptr);

// Whether the file open as `fd`, one the run found rather than made, carries
// nothing that this program cannot see and give a new file: kNone; else the
// refusal, with its cause in `why`. Such a file is written in place: on a
// volume that keeps DOS attributes, short names or a driver's own state, with
// inode flags of its own, or where this user cannot list every attribute.
HostError SeenWhole(int fd, Probed* why);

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

  // Makes the temporary the same file as `original` (open as `from`, which
  // must stay open until the commit) to every reader; false, with the cause
  // in `refused`, when it cannot.
  bool TakeOn(int from, const struct stat& original, Probed* refused);

  Transferred Write(std::int64_t offset, const char* from,
                    std::size_t count) override;
  HostError Flush() override;
  // The new file takes the old one's place by an exchange of the two
  // entries where the file system offers one, so that the file that comes
  // out can be looked at once more and put back if another process wrote it
  // or gave it another name meanwhile; the old file then goes. Elsewhere a
  // rename puts it in place, and a write into the old file between the last
  // look and the rename is lost with it.
  Opened Commit() override;
  std::string RefusalReason() override;

 private:
  // The old file as it is `now`, against what TakeOn found: kNoLongerEmpty
  // once it holds a byte or has no name left, kAccessDenied when it has
  // another name, owner, group or mode, or (with `sinceTaken`) changed
  // otherwise; kNone.
  HostError Changed(const struct stat& now, bool sinceTaken) const;
  // Swaps the temporary's entry and the file's, in one step; false, with
  // errno, when the file system cannot (a second call swaps them back).
  bool Exchange();

  int directory_;
  std::string base_;    // the program's name of the file it replaces
  std::string target_;  // that file's entry, as it is spelt on disk
  std::string name_;    // its own name, once it has one or is to have
  bool named_ = false;  // `name_` is on disk
  int fd_ = -1;         // -1 once the new file is the caller's
  FileIdentity identity_;
  int from_ = -1;             // the old file, the caller's descriptor
  struct stat taken_ {};      // the old file when TakeOn looked at it
  mode_t mode_ = 0;           // the file's it replaces
  bool sameFile_ = true;      // the bits a write dropped came back
  std::int64_t written_ = 0;  // the new file's length
  int refused_ = 0;           // the error of the last call refused
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_POSIX_POSIX_REPLACEMENT_H_
