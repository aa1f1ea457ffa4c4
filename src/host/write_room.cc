#include "host/write_room.h"

#include <algorithm>
#include <cstdint>

namespace demoprep {

std::size_t BytesThatFit(std::int64_t offset, std::size_t count,
                         std::int64_t length, std::int64_t unit,
                         std::uint64_t freeUnits) {
  if (unit <= 0) return count;
  // More free units than a count holds are as many as it holds.
  const auto free =
      static_cast<std::int64_t>(std::min<std::uint64_t>(freeUnits, INT64_MAX));
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  auto unitsOf = [unit](std::int64_t bytes) {
    return (bytes + unit - 1) / unit;
  };
  if (unitsOf(end) - unitsOf(length) <= free) return count;
  // With unit 4096, length 5000, one free unit and 10000 bytes at offset 5000, (2 + 1) * 4096 -
  // 5000 leaves 7288 bytes. An offset beyond that space gives a negative number, clamped to 0.
  const std::int64_t allowed = (unitsOf(length) + free) * unit - offset;
  return static_cast<std::size_t>(
      std::clamp<std::int64_t>(allowed, 0, static_cast<std::int64_t>(count)));
}

std::uint64_t UnitsAdded(std::int64_t offset, std::size_t count,
                         std::int64_t length, std::int64_t unit) {
  if (unit <= 0) return 0;
  auto unitsOf = [unit](std::int64_t bytes) {
    return (bytes + unit - 1) / unit;
  };
  const std::int64_t end = offset + static_cast<std::int64_t>(count);
  return static_cast<std::uint64_t>(
      std::max<std::int64_t>(unitsOf(end) - unitsOf(length), 0));
}

bool TooClose(std::uint64_t takenUnits, std::uint64_t freeUnits) {
  const std::uint64_t apart =
      takenUnits > freeUnits ? takenUnits - freeUnits : freeUnits - takenUnits;
  return apart < kMarginUnits;
}

}  // namespace demoprep
