#include "prep/run_frame.h"

#include "prep/preparation_run.h"
#include "services/byte_string.h"
#include "services/failure.h"
#include "services/file_slots.h"

namespace demoprep {

int RunProgram(Host& host) {
  StringSpace space;
  FileSlots files(host, space);
  try {
    PreparationRun(files);
    files.CloseAll();
    return 0;
  } catch (const Failure&) {
    host.WriteStandardOutput(
        " \r\nOops: all VRIX Demo files, including DEMO.ZOR, DEMO.BAT,\r\n"
        "and RUN.EXE must be present in this directory.\r\n \r\n");
    return 1;
  }
}

}  // namespace demoprep
