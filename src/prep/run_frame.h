// The frame of the run: what happens around PreparationRun, from the first
// clearing of the screen to the exit status.
#ifndef DEMOPREP_PREP_RUN_FRAME_H_
#define DEMOPREP_PREP_RUN_FRAME_H_

#include "host/host.h"

namespace demoprep {

// Runs the program once against `host`; gives the process's exit status.
// The host is only borrowed: the run leaves no handle of it open.
int RunProgram(Host& host);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_RUN_FRAME_H_
