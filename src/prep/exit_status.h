// The program's exit statuses: every way it ends is one of these three, so
// that a script can tell a ready demonstration, a failure and a refusal
// apart. The help and the manual list them.
#ifndef DEMOPREP_PREP_EXIT_STATUS_H_
#define DEMOPREP_PREP_EXIT_STATUS_H_

namespace demoprep {

enum ExitStatus : int {
  // A run completed, an answer was given, or a dry run found that a run
  // would complete.
  kExitDone = 0,
  // A failure was reported, an answer could not be written, or a dry run
  // found that a run would fail.
  kExitFailed = 1,
  // The command line or DIR was refused, or a dry run could not tell.
  kExitRefused = 2,
};

inline constexpr ExitStatus kExitStatuses[] = {kExitDone, kExitFailed,
                                               kExitRefused};

}  // namespace demoprep

#endif  // DEMOPREP_PREP_EXIT_STATUS_H_
