// The name a replacement's temporary file is given beside the file it
// replaces: ".ZIZI.BAT.<number>" for ZIZI.BAT, the number the process's (or,
// for a file that has no name until its commit, its inode's, which no other
// file has at the time), and ".<attempt>" after it when that is taken (by
// what a killed earlier run left behind). Both hosts make their temporaries
// under these names.
#ifndef DEMOPREP_HOST_TEMPORARY_NAME_H_
#define DEMOPREP_HOST_TEMPORARY_NAME_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace demoprep {

// How many names are tried before the temporary is given up.
inline constexpr int kTemporaryNameAttempts = 16;

// The `attempt`-th name (from 0) for the temporary of `base` numbered
// `number`.
std::string TemporaryName(std::string_view base, std::uint64_t number,
                          int attempt);

}  // namespace demoprep

#endif  // DEMOPREP_HOST_TEMPORARY_NAME_H_
