/*
 * Puts together the dry run's expected output from the demonstration's own bytes, so the sizes in
 * it follow the files.
 */
#include "support/dry_run_report.h"

#include "support/demonstration.h"

namespace demoprep {

std::string Found(const std::string& name, const std::string& bytes) {
  return name + ": " + std::to_string(bytes.size()) + " bytes";
}

// ZIZI.BAT is given the size of DEMO.BAT because the rewrite keeps the length: the closing message
// and its replacement are both 49 bytes.
std::string FreshDryRunReport() {
  return Found("DEMO.ZOR", kDemoZor) + "; header read\n" +
         Found("ZIZI.ZOR", kZiziZor) +
         "; would get its first 8 bytes from DEMO.ZOR\n" +
         Found("RUN.EXE", kRunExe) + "; present\n" +
         "ZIZI.BAT: missing; would be created and get " +
         std::to_string(kDemoBat.size()) +
         " bytes made from DEMO.BAT, through a file renamed over it\n" +
         Found("DEMO.BAT", kDemoBat) + "; read\n" +
         "A run would complete, changing ZIZI.ZOR, ZIZI.BAT.\n";
}

// Without RUN.EXE no header copy is announced for ZIZI.ZOR, and the two scripts get no line.
std::string ProgramMissingDryRunReport() {
  return Found("DEMO.ZOR", kDemoZor) + "; header read\n" +
         Found("ZIZI.ZOR", kZiziZor) + "; header read\n" +
         "RUN.EXE: missing\n" +
         "A run would stop with the report, changing no file.\n";
}

}  // namespace demoprep
