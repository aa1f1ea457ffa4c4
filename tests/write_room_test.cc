// The bytes of a write that a device's free units of allocation let through,
// as both hosts count them where the device cannot be asked by reserving.
#include "host/write_room.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "support/case_name.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

// One write and the room it meets. The unit is in bytes while freeUnits counts whole units, so the
// two must be multiplied before they can be compared with offset, count and length.
struct RoomCase {
  const char* name;
  std::int64_t offset;
  std::size_t count;
  std::int64_t length;  // of the file before the write
  // Zero stands for a unit size that is not known; the other rows give a positive size.
  std::int64_t unit;
  std::uint64_t freeUnits;
  // The bytes from offset onwards that find room: at least 0 and at most count in each row.
  std::size_t fits;
};

class BytesThatFitTable : public ::testing::TestWithParam<RoomCase> {};

// The rows with a known unit follow one rule: round the file's length up to a whole unit, add the
// free units' bytes, subtract the offset, and keep the result between 0 and count. For a length of
// 100 with no unit free, the room ends at 4096, so a write at 100 gets 4096 - 100 = 3996 bytes,
// whether it asks for 3996 or 3997.
TEST_P(BytesThatFitTable, CountsWholeUnitsPastTheFilesEnd) {
  const RoomCase& c = GetParam();
  EXPECT_EQ(BytesThatFit(c.offset, c.count, c.length, c.unit, c.freeUnits),
            c.fits);
}

// Large enough that multiplying it by a unit overflows 64 bits: times 512 it wraps to 2^64 - 512,
// which is -512 when read as signed. A plain product could thus make an almost boundless device
// look full.
constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

// The rows pair up around the limits: 3996 and 3997 bytes on either side of the last unit's end,
// 8192 and 10000 bytes against two free units. In the hole row those two units reach only to 8192,
// short of the offset 10000, so the result must stop at 0 and not go negative. With a unit of 0
// the whole count passes, and nothing may be divided by the unit.
INSTANTIATE_TEST_SUITE_P(
    Writes, BytesThatFitTable,
    ::testing::Values(RoomCase{.name = "InsideTheFileNeedsNoUnit",
                               .offset = 0,
                               .count = 8,
                               .length = 100,
                               .unit = 4096,
                               .freeUnits = 0,
                               .fits = 8},
                      RoomCase{.name = "TheLastUnitsRoomIsTheFilesOwn",
                               .offset = 100,
                               .count = 3996,
                               .length = 100,
                               .unit = 4096,
                               .freeUnits = 0,
                               .fits = 3996},
                      RoomCase{.name = "OneByteIntoANewUnit",
                               .offset = 100,
                               .count = 3997,
                               .length = 100,
                               .unit = 4096,
                               .freeUnits = 0,
                               .fits = 3996},
                      RoomCase{.name = "AsManyUnitsAsAreFree",
                               .offset = 0,
                               .count = 8192,
                               .length = 0,
                               .unit = 4096,
                               .freeUnits = 2,
                               .fits = 8192},
                      RoomCase{.name = "UpToTheLastFreeUnit",
                               .offset = 0,
                               .count = 10000,
                               .length = 0,
                               .unit = 4096,
                               .freeUnits = 2,
                               .fits = 8192},
                      RoomCase{.name = "PastTheEndLeavesAHole",
                               .offset = 10000,
                               .count = 10,
                               .length = 0,
                               .unit = 4096,
                               .freeUnits = 2,
                               .fits = 0},
                      RoomCase{.name = "AnUnknownUnitSetsNoLimit",
                               .offset = 0,
                               .count = 10000,
                               .length = 0,
                               .unit = 0,
                               .freeUnits = 0,
                               .fits = 10000},
                      RoomCase{.name = "MoreFreeUnitsThanAnyFileTakes",
                               .offset = 0,
                               .count = 10000,
                               .length = 0,
                               .unit = 512,
                               .freeUnits = kMost,
                               .fits = 10000}),
    CaseName());

// Whether free units are too near what a write takes for an estimate to
// tell, either way: a file system takes units of its own beside the bytes,
// and some keep a small file in none.
struct NearCase {
  // There is no unit field here, because the test passes 4096 for each row.
  const char* name;
  std::int64_t offset;
  std::size_t count;
  std::int64_t length;
  std::uint64_t freeUnits;
  // False has two meanings: clearly enough units are free, or clearly too few. It does not by
  // itself say that the write fits.
  bool tooClose;
};

class TooCloseTable : public ::testing::TestWithParam<NearCase> {};

// Chains the two functions: UnitsAdded turns the write into a number of new units, and TooClose
// sets that against the free ones. The rows fit a distance, taken either way, of less than
// kMarginUnits counting as too close.
TEST_P(TooCloseTable, TellsOnlyFarFromWhatTheWriteTakes) {
  const NearCase& c = GetParam();
  EXPECT_EQ(
      TooClose(UnitsAdded(c.offset, c.count, c.length, 4096), c.freeUnits),
      c.tooClose);
}

// Rows written with kMarginUnits follow the constant when it changes; those with fixed numbers
// limit it. One unit taken with none free must be too close, so the margin has to exceed 1; 1 <<
// 20 bytes take 256 units, and a distance of 256 must not be too close, so it cannot exceed 256.
// That row also has fewer units free than taken, where an unsigned subtraction would wrap.
INSTANTIATE_TEST_SUITE_P(
    Estimates, TooCloseTable,
    ::testing::Values(NearCase{.name = "FarMoreFree",
                               .offset = 0,
                               .count = 290,
                               .length = 0,
                               .freeUnits = 1000,
                               .tooClose = false},
                      NearCase{.name = "AMarginBeyondTheOneUnitTaken",
                               .offset = 0,
                               .count = 290,
                               .length = 0,
                               .freeUnits = 1 + kMarginUnits,
                               .tooClose = false},
                      NearCase{.name = "LessThanAMarginBeyond",
                               .offset = 0,
                               .count = 290,
                               .length = 0,
                               .freeUnits = kMarginUnits,
                               .tooClose = true},
                      NearCase{.name = "NoneFreeForOneUnit",
                               .offset = 0,
                               .count = 290,
                               .length = 0,
                               .freeUnits = 0,
                               .tooClose = true},
                      // 256 units taken where none is free: told as a stop.
                      NearCase{.name = "FarFewerFree",
                               .offset = 0,
                               .count = 1 << 20,
                               .length = 0,
                               .freeUnits = 0,
                               .tooClose = false},
                      // Up to the end of the file's last unit takes none.
                      NearCase{.name = "WithinTheFilesLastUnit",
                               .offset = 100,
                               .count = 3996,
                               .length = 100,
                               .freeUnits = kMarginUnits,
                               .tooClose = false}),
    CaseName());

}  // namespace
}  // namespace demoprep
