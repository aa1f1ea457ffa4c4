// The frame of the run: what happens around PreparationRun, from the first
// clearing of the screen to the exit status.
#ifndef DEMOPREP_PREP_RUN_FRAME_H_
#define DEMOPREP_PREP_RUN_FRAME_H_

#include <functional>

#include "host/console_host.h"
#include "host/file_host.h"
#include "services/failure.h"

namespace demoprep {

// Runs the program once on `files` and `console`; gives the process's exit
// status. Both are only borrowed: the run leaves no handle of them open. The
// run's first failure is handed to `failed`, when one is given, as it is met,
// before the trap reports it.
int RunProgram(FileHost& files, ConsoleHost& console,
               const std::function<void(const Failure&)>& failed = nullptr);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_RUN_FRAME_H_
