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
#include "support/faulty_probes.h"
#include "support/native_temporaries.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

Files Fresh() { return FreshDemonstration(); }

struct Told {
  int status = -1;
  std::string out;
  std::string errors;
};

Told DryRunIn(const ScratchDir& dir, std::FILE* out = std::tmpfile()) {
  NativeHost host(dir.path());
  std::FILE* errors = std::tmpfile();
  Told told;
  told.status = DryRun(host.files(), host.probes(), out, errors);
  told.errors = TakeContents(errors);
  return told;
}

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
  const auto timesBefore = ModificationTimes(dir);
  std::FILE* out = std::tmpfile();
  const Told told = DryRunIn(dir, out);
  EXPECT_EQ(TakeContents(out), GetParam().report);
  EXPECT_EQ(told.status, GetParam().status);
  EXPECT_EQ(told.errors, "");
  EXPECT_EQ(dir.Snapshot(), GetParam().files);
  EXPECT_EQ(ModificationTimes(dir), timesBefore);
}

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
        // One byte is a byte; a header written over a whole file is no
        // first part of it.
        ReportCase{.name = "WorkspaceOfOneByte",
                   .files = With(Fresh(), {{"DEMO.ZOR", "D"}}),
                   .report = "DEMO.ZOR: 1 byte; has fewer than 8 bytes "
                             "ahead of its end or of a 0x1A byte\n"
                             "A run would stop with the report, changing no "
                             "file.\n",
                   .status = kDryRunWouldStop},
        ReportCase{
            .name = "SecondWorkspaceOfAHeaderAlone",
            .files = With(Fresh(), {{"ZIZI.ZOR", kZiziHeader}}),
            .report = Found("DEMO.ZOR", kDemoZor) + "; header read\n" +
                      "ZIZI.ZOR: 8 bytes; would get 8 bytes from DEMO.ZOR\n" +
                      Found("RUN.EXE", kRunExe) + "; present\n" +
                      "ZIZI.BAT: missing; would be created and get " +
                      std::to_string(kDemoBat.size()) +
                      " bytes made from DEMO.BAT, through a file renamed "
                      "over it\n" +
                      Found("DEMO.BAT", kDemoBat) + "; read\n" +
                      "A run would complete, changing ZIZI.ZOR, ZIZI.BAT.\n"},
        ReportCase{.name = "ProgramMissing",
                   .files = Without(Fresh(), "RUN.EXE"),
                   .report = ProgramMissingDryRunReport(),
                   .status = kDryRunWouldStop}),
    CaseName());

// A report that cannot be written leaves no verdict: that is the dry run's
// own failure, told on the error stream.
TEST(DryRunFaultTest, AReportThatCannotBeWrittenIsStatusTwo) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "needs /dev/full";
  ScratchDir dir;
  for (const auto& [name, bytes] : Fresh()) dir.Write(name, bytes);
  const Told told = DryRunIn(dir, full);
  std::fclose(full);
  EXPECT_EQ(told.status, kDryRunFailed);
  EXPECT_EQ(told.errors,
            "demoprep: the dry run cannot tell: the report could not be "
            "written: No space left on device\n");
  EXPECT_EQ(dir.Snapshot(), Fresh());
}

// A create or write that the probes could only estimate, too near what the
// device has free to tell, leaves a run that would otherwise complete
// untold: status 2, the file named on the error stream, and no promise.
struct DoubtCase {
  const char* name;
  std::optional<Probed> create;
  std::optional<Room> write;
  std::string why;   // on the error stream, after "cannot tell: "
  std::string line;  // the ZIZI.BAT line's last part
};

class DoubtTable : public ::testing::TestWithParam<DoubtCase> {};

TEST_P(DoubtTable, IsNeitherAPromiseNorAStop) {
  const DoubtCase& c = GetParam();
  ScratchDir dir;
  for (const auto& [name, bytes] : Fresh()) dir.Write(name, bytes);
  NativeHost host(dir.path());
  FaultyProbes probes(host.probes());
  probes.create = c.create;
  probes.write = c.write;
  std::FILE* out = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  EXPECT_EQ(DryRun(host.files(), probes, out, errors), kDryRunFailed);
  EXPECT_EQ(TakeContents(errors),
            "demoprep: the dry run cannot tell: " + c.why + "\n");
  const std::string report = TakeContents(out);
  EXPECT_NE(report.find("; " + c.line + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nA run might complete, changing ZIZI.ZOR, "
                        "ZIZI.BAT; the dry run cannot tell.\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(dir.Snapshot(), Fresh());
}

Probed LetThrough(Estimate estimate) {
  Probed probed;
  probed.estimate = estimate;
  return probed;
}

Room AllOf(std::size_t bytes, Estimate estimate) {
  Room room;
  room.fits = bytes;
  room.estimate = estimate;
  return room;
}

INSTANTIATE_TEST_SUITE_P(
    Estimates, DoubtTable,
    ::testing::Values(
        DoubtCase{.name = "Create",
                  .create = LetThrough(Estimate::kTooClose),
                  .write = std::nullopt,
                  .why = "ZIZI.BAT: the device's free blocks are near what a "
                         "new entry takes",
                  .line = "cannot tell whether it can be created: the "
                          "device's free blocks are near what a new entry "
                          "takes"},
        DoubtCase{.name = "Write",
                  .create = std::nullopt,
                  .write = AllOf(1 << 20, Estimate::kTooClose),
                  .why = "ZIZI.BAT: the device's free blocks are near what "
                         "the write takes",
                  .line = "cannot tell whether it can be written: the "
                          "device's free blocks are near what the write "
                          "takes"}),
    CaseName());

}  // namespace
}  // namespace demoprep
