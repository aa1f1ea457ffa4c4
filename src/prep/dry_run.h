// The dry run: what a run would do in this directory, told and not done.
//
// DryRun makes the same PreparationRun over a DryRunHost, which answers every
// read from the real host and every creation or write with what the real
// host says it would meet, changing nothing. The run's own steps decide
// what would happen; the report only tells it: one line per file in the
// order the run uses them (its name as found on disk, what the run would do
// with it, and on the file where the run would stop, what stops it), then
// one closing line. No console is made: no screen is cleared, no tone sounds
// and no terminal mode changes.
#ifndef DEMOPREP_PREP_DRY_RUN_H_
#define DEMOPREP_PREP_DRY_RUN_H_

#include <cstdio>
#include <string>
#include <string_view>

#include "host/file_host.h"
#include "host/file_probes.h"
#include "prep/exit_status.h"

namespace demoprep {

// Exit statuses of a dry run.
inline constexpr int kDryRunWouldComplete = kExitDone;
inline constexpr int kDryRunWouldStop = kExitFailed;
// The dry run could not tell.
inline constexpr int kDryRunFailed = kExitRefused;

// On the line of a file the run would make whole, after its bytes: how the
// run would write it. As a new file put where the old one was, or, where the
// old one cannot be replaced without losing what it carries, into the old
// file itself, followed by ": " and why.
inline constexpr const char* kPutInPlaceWords =
    "in a new file put in its place";
inline constexpr const char* kWrittenInPlaceWords = "written in place";

// What goes to `errors` when the dry run cannot tell, for `what` keeps it
// from telling: "demoprep: the dry run cannot tell: " and that, laid out as
// the report's lines are.
std::string FaultText(std::string_view what);

// Writes the report to `out` and gives the exit status; what keeps the dry
// run from telling goes to `errors`.
// `files` and `probes` are the real host's; nothing is changed through them.
int DryRun(FileHost& files, FileProbes& probes, std::FILE* out,
           std::FILE* errors);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_DRY_RUN_H_
