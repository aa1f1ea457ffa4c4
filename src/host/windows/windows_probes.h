// WindowsProbes: what the calls of a WindowsFiles would meet, told without
// making them, over the same WindowsDirectory, which the caller owns and
// keeps alive for as long as this. It holds no state of its own.
//
// A probe tells what it found in the way as a cause (a directory, a device,
// a file with another name...), and the system's own words only for what
// the system refused.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_PROBES_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_PROBES_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "host/file_probes.h"
#include "host/windows/windows_directory.h"

namespace demoprep {

// What a volume tells of its room: whether it told anything, its size and
// the bytes the caller may still have in it, and its cluster size.
struct VolumeSpace {
  bool told = false;
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  std::int64_t clusterSize = 0;
};
// How many of `count` bytes a write at `offset` of a file of `length` bytes
// finds room for; all of them where the volume tells no size (no answer, or
// a size of 0), as there is then nothing to count against.
std::size_t BytesThatFitOn(const VolumeSpace& space, std::int64_t offset,
                           std::size_t count, std::int64_t length);

// The system error a new file meets on a volume of GetVolumeInformationW's
// `volumeFlags` (none when it told none), where a trial creation met
// `trial`: ERROR_WRITE_PROTECT on a read-only volume, else ERROR_SUCCESS.
unsigned long NewEntryRefusal(std::optional<unsigned long> volumeFlags,
                              unsigned long trial);

// What a replacement probe tells of a file that FindReplacementTarget
// refused with `refusal`, the entry under the name listed with
// `attributes` (`found`: there is one).
Probed RefusedReplacement(unsigned long refusal, unsigned long attributes,
                          bool found);

class WindowsProbes : public FileProbes {
 public:
  explicit WindowsProbes(const WindowsDirectory& directory);

  std::string EntryOf(std::string_view name) override;
  Probed ProbeOpen(std::string_view name, Access access) override;
  Probed ProbeCreate(std::string_view name) override;
  Probed ProbeReplacement(std::string_view name, HostHandle original,
                          FileIdentity identity) override;
  Room ProbeWrite(std::int64_t offset, std::size_t count,
                  std::int64_t length) override;

 private:
  // What a new entry under the name would meet.
  Probed ProbeNewEntry(std::string_view name) const;

  const WindowsDirectory& directory_;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_PROBES_H_
