// A HostError printed by its name (kNotFound, say) wherever a test shows one,
// as EXPECT_EQ does when two differ: GoogleTest finds PrintTo through the
// type's namespace.
#ifndef DEMOPREP_TESTS_SUPPORT_HOST_ERROR_PRINT_H_
#define DEMOPREP_TESTS_SUPPORT_HOST_ERROR_PRINT_H_

#include <ostream>

#include "host/file_host.h"
#include "support/faulty_files.h"

namespace demoprep {

inline void PrintTo(HostError error, std::ostream* out) {
  *out << HostErrorName(error);
}

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_HOST_ERROR_PRINT_H_
