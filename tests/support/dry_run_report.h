// The lines of the report `demoprep --dry-run` writes, as the tests expect
// them: the start of the line for a file found, and the whole report for a
// fresh demonstration and for one without its program. The same bytes on
// every system.
#ifndef DEMOPREP_TESTS_SUPPORT_DRY_RUN_REPORT_H_
#define DEMOPREP_TESTS_SUPPORT_DRY_RUN_REPORT_H_

#include <string>

namespace demoprep {

// "NAME: 123 bytes", as a line of the report begins for a file found so.
std::string Found(const std::string& name, const std::string& bytes);

// What the dry run writes for FreshDemonstration(), and for it without
// RUN.EXE.
std::string FreshDryRunReport();
std::string ProgramMissingDryRunReport();

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_DRY_RUN_REPORT_H_
