// WindowsProbes: what the calls of a WindowsFiles would meet, told without
// making them, over the same WindowsDirectory, which the caller owns and
// keeps alive for as long as this. It holds no state of its own.
//
// A probe tells what it found in the way as a cause (a directory, a device,
// a file with another name...), and the system's own words only for what
// the system refused.
#ifndef DEMOPREP_HOST_WINDOWS_PROBES_H_
#define DEMOPREP_HOST_WINDOWS_PROBES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/file_probes.h"
#include "host/windows_directory.h"

namespace demoprep {

class WindowsProbes : public FileProbes {
 public:
  explicit WindowsProbes(const WindowsDirectory& directory);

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

#endif  // DEMOPREP_HOST_WINDOWS_PROBES_H_
