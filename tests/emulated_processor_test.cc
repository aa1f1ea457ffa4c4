// Under qemu-user the tests run on qemu's model of the oldest processor the
// build's package is for: the test programs that CTest starts through the
// emulator, and the build's programs that the tests start through it
// themselves. Code that needs more than that processor then fails the tests
// that reach it, as it would fail on the oldest board of the package. The
// processors are stated here by what qemu tells a program on them, apart
// from the options the build gives the emulator.
#include <gtest/gtest.h>
#include <sys/auxv.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "support/emulation.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

// AT_HWCAP bits, as the kernel's headers of each target name them; a test
// program is built for one target only, so they are spelt out here.
constexpr unsigned long kArmNeon = 1UL << 12;      // HWCAP_NEON
constexpr unsigned long kArmVfpV3 = 1UL << 13;     // HWCAP_VFPv3
constexpr unsigned long kArm64Atomics = 1UL << 8;  // HWCAP_ATOMICS (v8.1)

struct Floor {
  std::string_view architecture;  // the Debian architecture of the package
  std::string_view processor;
  std::string_view platform;  // AT_PLATFORM on it
  unsigned long lacks;        // AT_HWCAP bits it does not have
};

// qemu's ARM926 has a VFP unit, which the armel package must not use: the
// package's build attributes are checked for that (install/check_floor.sh).
constexpr Floor kFloors[] = {
    {"armhf", "ARM1176", "v6l", kArmNeon | kArmVfpV3},
    {"armel", "ARM926", "v5l", kArmNeon | kArmVfpV3},
    {"arm64", "Cortex-A53", "aarch64", kArm64Atomics},
};

const Floor* FloorOfThisBuild() {
  for (const Floor& floor : kFloors) {
    if (floor.architecture == DEMOPREP_DEBIAN_ARCHITECTURE) return &floor;
  }
  return nullptr;
}

struct Processor {
  std::string platform;
  unsigned long capabilities = 0;
};

void ExpectOnTheFloor(const Processor& processor, const std::string& who) {
  const Floor* floor = FloorOfThisBuild();
  ASSERT_NE(floor, nullptr)
      << "no oldest processor is stated for " << DEMOPREP_DEBIAN_ARCHITECTURE;
  EXPECT_EQ(processor.platform, floor->platform)
      << who << " does not run on the " << floor->processor;
  EXPECT_EQ(processor.capabilities & floor->lacks, 0UL)
      << who << " runs on a processor with more than the " << floor->processor
      << " has: AT_HWCAP " << std::hex << processor.capabilities;
}

TEST(EmulatedProcessorTest, TheTestProgramRunsOnTheOldestProcessor) {
  const char* platform =
      reinterpret_cast<const char*>(::getauxval(AT_PLATFORM));
  ExpectOnTheFloor(
      {platform != nullptr ? platform : "-", ::getauxval(AT_HWCAP)},
      "the test program");
}

TEST(EmulatedProcessorTest, TheProgramsItStartsRunOnTheOldestProcessorToo) {
  ScratchDir dir;
  ChildOptions options;
  options.launcher = EmulatorWords("demoprep_processor_report");
  const ChildResult result =
      RunChild(DEMOPREP_PROCESSOR_REPORT, dir.path(), options);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  char platform[64] = {};
  unsigned long capabilities = 0;
  ASSERT_EQ(std::sscanf(result.standardOutput.c_str(), "%63s %lx", platform,
                        &capabilities),
            2)
      << result.standardOutput;
  ExpectOnTheFloor({platform, capabilities}, "a program the tests start");
}

}  // namespace
}  // namespace demoprep
