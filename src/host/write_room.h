// How much of a write a device's free space lets through, for the probes
// that cannot ask the device by reserving the bytes: both hosts count it in
// the device's units of allocation (blocks, clusters).
#ifndef DEMOPREP_HOST_WRITE_ROOM_H_
#define DEMOPREP_HOST_WRITE_ROOM_H_

#include <cstddef>
#include <cstdint>

namespace demoprep {

// The bytes of a write of `count` at `offset`, into a file of `length`
// bytes, that fit when bytes past the file's end take whole units of `unit`
// bytes from `freeUnits`; `count` when all of them fit, or when `unit` is
// not known (0).
std::size_t BytesThatFit(std::int64_t offset, std::size_t count,
                         std::int64_t length, std::int64_t unit,
                         std::uint64_t freeUnits);

// The units a write of `count` at `offset` takes past the end of a file of
// `length` bytes, in units of `unit` bytes (0 when `unit` is not known).
std::uint64_t UnitsAdded(std::int64_t offset, std::size_t count,
                         std::int64_t length, std::int64_t unit);

// Free units this near what a call takes, either way, leave an estimate
// unable to tell: a file system takes units for its own records as it sees
// fit (a directory's new block, an inode's, the trees over them), and some
// store small files in none.
inline constexpr std::uint64_t kMarginUnits = 64;
bool TooClose(std::uint64_t takenUnits, std::uint64_t freeUnits);

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WRITE_ROOM_H_
