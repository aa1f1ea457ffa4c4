// PreparationRun: the program's work, from the presence checks to the last
// close.
//
// It checks that DEMO.ZOR, ZIZI.ZOR and RUN.EXE are there and takes the first
// 8 bytes of each workspace; makes ZIZI.BAT from DEMO.BAT when ZIZI.BAT is
// missing or empty; and copies the header of DEMO.ZOR over that of ZIZI.ZOR
// when they differ. It never tests a result: any Failure abandons the rest of
// the run and goes to the caller, the frame of the run.
#ifndef DEMOPREP_PREP_PREPARATION_RUN_H_
#define DEMOPREP_PREP_PREPARATION_RUN_H_

#include "services/file_slots.h"

namespace demoprep {

void PreparationRun(FileSlots& files);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_PREPARATION_RUN_H_
