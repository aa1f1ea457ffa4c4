// The lines of the report `demoprep --dry-run` writes, as the tests expect
// them: the start of the line for a file found, and the whole report for a
// fresh demonstration and for one without its program. The same bytes on
// every system.
#ifndef DEMOPREP_TESTS_SUPPORT_DRY_RUN_REPORT_H_
#define DEMOPREP_TESTS_SUPPORT_DRY_RUN_REPORT_H_

#include <set>
#include <string>
#include <vector>

#include "support/demonstration.h"

namespace demoprep {

// `printed` (a report, or what the dry run wrote to standard error) with
// each continuation line joined to the line it continues, as one line, with
// the blank it was broken at; CR LF line ends become LF.
std::string Unwrapped(const std::string& printed);

// The lines of `printed` that take more than 80 columns, a UTF-8 sequence
// counted as one; none when every line fits a common terminal.
std::vector<std::string> WiderThan80(const std::string& printed);

// "NAME: 123 bytes", as a line of the report begins for a file found so.
std::string Found(const std::string& name, const std::string& bytes);

// What the dry run writes for FreshDemonstration(), and for it without
// RUN.EXE.
std::string FreshDryRunReport();
std::string ProgramMissingDryRunReport();

// The files the closing line says a run would change, each followed through
// a symbolic link of `before` to the file it points to, as the run writes
// that; when `closing` is no closing line, a name that no file has.
std::set<std::string> ToldChanges(const std::string& closing,
                                  const Files& before);
// The files whose bytes differ, or that are there only before or after.
std::set<std::string> ChangesMade(const Files& before, const Files& after);

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_DRY_RUN_REPORT_H_
