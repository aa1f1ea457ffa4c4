// A fixture for the file services: a scratch directory, the real host on it
// behind FaultyFiles, and a slot table on that.
#ifndef DEMOPREP_TESTS_SUPPORT_SLOT_FIXTURE_H_
#define DEMOPREP_TESTS_SUPPORT_SLOT_FIXTURE_H_

#include <gtest/gtest.h>

#include "services/byte_string.h"
#include "services/file_slots.h"
#include "support/faulty_files.h"
#include "support/native_temporaries.h"
#include "support/scratch.h"

namespace demoprep {

class SlotFixture : public ::testing::Test {
 protected:
  ScratchDir dir;
  NativeHost real{dir.path()};
  FaultyFiles host{real.files()};
  StringSpace space;
  FileSlots files{host, space};
};

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_SLOT_FIXTURE_H_
