#include "host/write_room.h"

#include <algorithm>
#include <cstdint>

namespace demoprep {

std::size_t BytesThatFit(std::int64_t offset, std::size_t count,
                         std::int64_t length, std::int64_t unit,
                         std::uint64_t freeUnits) {
  if (unit <= 0) return count;
  // More free units than any file could take are as many as it can.
  const auto free = static_cast<std::int64_t>(std::min<std::uint64_t>(
      freeUnits, static_cast<std::uint64_t>(INT64_MAX / 2 / unit)));
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  auto unitsOf = [unit](std::int64_t bytes) {
    return (bytes + unit - 1) / unit;
  };
  if (unitsOf(end) - unitsOf(length) <= free) return count;
  const std::int64_t allowed = (unitsOf(length) + free) * unit - offset;
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(allowed, 0, static_cast<std::int64_t>(count)));
}

}  // namespace demoprep
