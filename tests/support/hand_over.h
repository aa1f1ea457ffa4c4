// Handing a test's files to the user who runs the program, for the tests that
// run it as another user than the tester: each file laid out, and the
// directory itself where the run must make entries in it. POSIX only.
#ifndef DEMOPREP_TESTS_SUPPORT_HAND_OVER_H_
#define DEMOPREP_TESTS_SUPPORT_HAND_OVER_H_

#include <sys/types.h>

#include <string>

#include "support/demonstration.h"
#include "support/scratch.h"

namespace demoprep {

enum class AndTheDirectory { kNo, kYes };

// Gives each entry of `dir` named in `files` (their bytes do not matter) to
// `uid` and `gid`, and `dir` itself too when told. What the system refused,
// as "chown PATH: reason", or empty when all is handed over.
std::string HandOver(const ScratchDir& dir, const Files& files, uid_t uid,
                     gid_t gid,
                     AndTheDirectory directory = AndTheDirectory::kNo);

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_HAND_OVER_H_
