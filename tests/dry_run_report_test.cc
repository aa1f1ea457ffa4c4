// The dry run's whole report, over the real host of whichever system the
// tests run on: each line and the exit status are the same on every system,
// and the directory is left as it was found, to the modification times.
#include "support/dry_run_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "prep/dry_run.h"
#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/native_host.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

Files Fresh() { return FreshDemonstration(); }

// What one dry run gave back apart from its report, which stays in the stream the caller passed
// in.
struct Told {
  int status = -1;
  std::string out;
  std::string errors;
};

// Runs the dry run in this process over `dir`, through the native host's files and probes. The
// error stream is a temporary file made here and read back once DryRun has returned; `out` is left
// to the caller, who must keep the pointer to read the report.
Told DryRunIn(const ScratchDir& dir, std::FILE* out = std::tmpfile()) {
  NativeHost host(dir.path());
  std::FILE* errors = std::tmpfile();
  Told told;
  told.status = DryRun(host.files(), host.probes(), out, errors);
  told.errors = TakeContents(errors);
  return told;
}

// One starting directory and the exact report expected for it. The status defaults to a run that
// would complete, so only rows that stop have to name one.
struct ReportCase {
  const char* name;
  Files files;
  std::string report;
  int status = kDryRunWouldComplete;
};

class ReportTable : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportTable, TellsEachFileInTheOrderARunUsesThem) {
  ScratchDir dir;
  for (const auto& [name, bytes] : GetParam().files) dir.Write(name, bytes);
  // Taken after the files are laid out and before the dry run, so that any difference later is the
  // dry run's doing.
  const auto timesBefore = ModificationTimes(dir);
  std::FILE* out = std::tmpfile();
  const Told told = DryRunIn(dir, out);
  EXPECT_EQ(TakeContents(out), GetParam().report);
  EXPECT_EQ(told.status, GetParam().status);
  EXPECT_EQ(told.errors, "");
  EXPECT_EQ(dir.Snapshot(), GetParam().files);
  // The snapshot compares names and bytes; the times also show a file rewritten with the bytes it
  // already had.
  EXPECT_EQ(ModificationTimes(dir), timesBefore);
}

// In NothingToDo the second workspace already carries the copied header and the script has text,
// so no file is left to change. Its script is laid out as zizi.bat, and the report must give the
// name in that case. In NoClosingMessage ZIZI.BAT is empty, yet it is left as it is because the
// run stops at DEMO.BAT.
INSTANTIATE_TEST_SUITE_P(
    Reports, ReportTable,
    ::testing::Values(
        ReportCase{.name = "FirstRun",
                   .files = Fresh(),
                   .report = FreshDryRunReport()},
        ReportCase{.name = "NothingToDo",
                   .files = With(Fresh(), {{"zizi.bat", kZiziBat},
                                           {"ZIZI.ZOR", kCopiedZor}}),
                   .report = Found("DEMO.ZOR", kDemoZor) + "; header read\n" +
                             Found("ZIZI.ZOR", kCopiedZor) + "; header read\n" +
                             Found("RUN.EXE", kRunExe) + "; present\n" +
                             Found("zizi.bat", kZiziBat) + "; left as it is\n" +
                             "A run would complete, changing no file.\n"},
        ReportCase{.name = "NoClosingMessage",
                   .files = With(Fresh(),
                                 {{"ZIZI.BAT", ""}, {"DEMO.BAT", kNoMessage}}),
                   .report = Found("DEMO.ZOR", kDemoZor) + "; header read\n" +
                             Found("ZIZI.ZOR", kZiziZor) + "; header read\n" +
                             Found("RUN.EXE", kRunExe) + "; present\n" +
                             "ZIZI.BAT: empty; left as it is\n" +
                             Found("DEMO.BAT", kNoMessage) +
                             "; has no closing message\n" +
                             "A run would stop with the report, changing no "
                             "file.\n",
                   .status = kDryRunWouldStop},
        ReportCase{.name = "ProgramMissing",
                   .files = Without(Fresh(), "RUN.EXE"),
                   .report = ProgramMissingDryRunReport(),
                   .status = kDryRunWouldStop}),
    CaseName());

// A report that cannot be written leaves no verdict: that is the dry run's
// own failure, told on the error stream.
TEST(DryRunFaultTest, AReportThatCannotBeWrittenIsStatusTwo) {
  // Writes to /dev/full fail for want of space. Output through a FILE is buffered, so a short
  // report may fail only when it is flushed; the status is expected to show that before the stream
  // is closed below.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "needs /dev/full";
  ScratchDir dir;
  for (const auto& [name, bytes] : Fresh()) dir.Write(name, bytes);
  const Told told = DryRunIn(dir, full);
  std::fclose(full);
  EXPECT_EQ(told.status, kDryRunFailed);
  EXPECT_EQ(told.errors,
            "demoprep: the dry run cannot tell: the report could not be "
            "written\n");
  // The failed report must not cost the directory anything either.
  EXPECT_EQ(dir.Snapshot(), Fresh());
}

}  // namespace
}  // namespace demoprep
