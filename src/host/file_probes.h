// FileProbes: what a call of the FileHost would meet, told without making it,
// for the dry run and for the words of a failed run's cause.
//
// Each probe asks from the same lookups and rules as the call it stands for,
// and opens nothing for writing, creates nothing and changes nothing that
// stays. A probe tells a cause, never words: putting it in words is the
// business of whoever reports it.
#ifndef DEMOPREP_HOST_FILE_PROBES_H_
#define DEMOPREP_HOST_FILE_PROBES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/file_host.h"

namespace demoprep {

// What a probe found in the way, beyond the system's own refusal.
enum class ProbeCause {
  kSystem,              // only the system's words tell it
  kUntrustedLink,       // a symbolic link of another user, not followed
  kDirectory,           // a directory under the name
  kNotRegular,          // a device, FIFO or socket under the name
  kNotOnDisk,           // a file that is not on a disk (a device)
  kDanglingLink,        // a symbolic link that points nowhere
  kSymbolicLink,        // a symbolic link, which is written where it is
  kNotTheOpenedFile,    // another file under the name than the one opened
  kOtherName,           // a file with more than one name
  kMountedOver,         // a file mounted over another
  kFixedEntries,        // a directory that lets no entry be replaced
  kNotLookedAt,         // the temporary's state cannot be read
  kOwnerNotKept,        // the temporary cannot take the owner and group
  kAttributesNotKept,   // nor the attributes
  kModeNotKept,         // nor the mode
  kNoTemporary,         // no temporary can be made beside the file
  kOpaqueVolume,        // a volume whose files carry what this system does
                        // not show (FAT, exFAT, NTFS, FUSE, network shares)
  kFlagsUnseen,         // the file's inode flags cannot be read
  kFileFlags,           // the file has inode flags of its own (chattr)
  kUnlistedAttributes,  // attributes this user cannot list (trusted.*)
  kNoUnnamedFile,       // no file without a name can be made beside it
  kReadOnlyAttribute,   // the read-only attribute of a DOS or NTFS volume
};

// How an answer was found where the file system could not be asked by
// doing what leaves no trace.
enum class Estimate {
  kNone,        // the system itself answered
  kUnreported,  // the device reports no size, and counts as unlimited
  kTooClose,    // the free counts it reports are within a margin of what
                // the call takes: the answer cannot be told
};

// What a call that would change a file would meet.
struct Probed {
  HostError error = HostError::kNone;
  ProbeCause cause = ProbeCause::kSystem;
  Estimate estimate = Estimate::kNone;  // of an answer that lets it through
  std::string reason;  // the system's own words for the refusal, or empty
  // The entry the name finds, as it is spelt on disk; empty when there is
  // none (a link that points nowhere is an entry).
  std::string entry;
  FileIdentity identity;    // ProbeOpen: the file's, when it would open
  std::int64_t length = 0;  // ProbeOpen: the file's length
  // ProbeOpen: where a symbolic link that points nowhere points, as it is
  // written.
  std::string pointsTo;
};

// How much of a write there would be room for.
struct Room {
  std::size_t fits = 0;  // the bytes the write would move
  std::string reason;    // the system's words for what stops it, or empty
  Estimate estimate = Estimate::kNone;
};

class FileProbes {
 public:
  virtual ~FileProbes() = default;

  // The entry `name` finds, as it is spelt on disk, or empty when there is
  // none; found by looking, with no file opened, so that it waits for
  // nothing a file's holders do.
  virtual std::string EntryOf(std::string_view name) = 0;

  // What FileHost::Open(name, access) would meet.
  virtual Probed ProbeOpen(std::string_view name, Access access) = 0;
  // What FileHost::Create(name) would meet; `entry` is set when there is an
  // entry under the name already, so that Create would make nothing. A new
  // entry may need more than a file without one: a free inode, and room
  // for the directory to grow.
  virtual Probed ProbeCreate(std::string_view name) = 0;
  // Whether FileHost::BeginReplacement(name, original, identity) would begin
  // one; `cause` and `reason` say why not. `original` may be kNoHandle when
  // no real file is held, and then only what needs none is asked; with no
  // `identity` either, it is asked of a file the run would first create
  // under the name.
  virtual Probed ProbeReplacement(std::string_view name, HostHandle original,
                                  FileIdentity identity) = 0;
  // How many of `count` bytes a write at `offset` of a file of `length`
  // bytes would move before the file size limit or the free space of the
  // device stops it.
  virtual Room ProbeWrite(std::int64_t offset, std::size_t count,
                          std::int64_t length) = 0;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_FILE_PROBES_H_
