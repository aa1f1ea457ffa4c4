// PosixProbes: what the calls of PosixFiles would meet, asked by doing what
// leaves no trace: the open itself with the run's access, closed without a
// write; a file made in the directory and never named for a new entry and
// for the bytes a write adds; the replacement's own rule and a trial
// temporary that takes on what the file carries. Only where the file system
// cannot be asked so is the answer an estimate, from the access bits and
// the device's free space.
//
// It looks names up through the PosixDirectory it is given, which must
// outlive it, and holds nothing open between calls.
#ifndef DEMOPREP_HOST_POSIX_POSIX_PROBES_H_
#define DEMOPREP_HOST_POSIX_POSIX_PROBES_H_

#include "host/file_probes.h"
#include "host/posix/posix_directory.h"

namespace demoprep {

class PosixProbes : public FileProbes {
 public:
  explicit PosixProbes(PosixDirectory& directory) : directory_(directory) {}
  PosixProbes(const PosixProbes&) = delete;
  PosixProbes& operator=(const PosixProbes&) = delete;

  std::string EntryOf(std::string_view name) override;
  Probed ProbeOpen(std::string_view name, Access access) override;
  Probed ProbeCreate(std::string_view name) override;
  Probed ProbeReplacement(std::string_view name, HostHandle original,
                          FileIdentity identity) override;
  Room ProbeWrite(std::int64_t offset, std::size_t count,
                  std::int64_t length) override;

 private:
  // Whether a new file can be made in the directory.
  Probed ProbeNewEntry();
  // What the device's counts tell of a new entry: refused without a free
  // inode, and an estimate only where its free blocks are near none.
  Probed EntryCounts();

  PosixDirectory& directory_;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_POSIX_POSIX_PROBES_H_
