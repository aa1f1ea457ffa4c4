// Back-dating files: a file dated long ago, so that a write of any kind to it
// shows in its modification time, whatever the clock's resolution.
#ifndef DEMOPREP_TESTS_SUPPORT_BACK_DATE_H_
#define DEMOPREP_TESTS_SUPPORT_BACK_DATE_H_

#include <string>

#include "support/demonstration.h"
#include "support/scratch.h"

namespace demoprep {

// Dates the file at `path` (through a symbolic link, its target) long ago:
// on POSIX at 2001-09-09 with a fraction of a second, which no write leaves
// in place; on Windows some thousand days back. False when the system
// refuses.
bool BackDate(const std::string& path);

// Writes each file of `files` into `dir` and back-dates it; false at the
// first the system refuses to date.
bool LayBackDated(const ScratchDir& dir, const Files& files);

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_BACK_DATE_H_
