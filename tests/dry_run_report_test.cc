// The dry run's whole report, over the real host of whichever system the
// tests run on: each line and the exit status are the same on every system,
// and the directory is left as it was found, to the modification times.
#include "support/dry_run_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "prep/dry_run.h"
#include "prep/refusal_words.h"
#include "prep/report_layout.h"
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
  const auto timesBefore = ModificationTimes(dir);
  std::FILE* out = std::tmpfile();
  const Told told = DryRunIn(dir, out);
  const std::string report = TakeContents(out);
  EXPECT_EQ(report, GetParam().report);
  EXPECT_EQ(WiderThan80(report), std::vector<std::string>{});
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
                      " bytes made from DEMO.BAT,\n  " + kPutInPlaceWords +
                      "\n" + Found("DEMO.BAT", kDemoBat) + "; read\n" +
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
            "written:\n  No space left on device\n");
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
  const std::string why = TakeContents(errors);
  EXPECT_EQ(Unwrapped(why),
            "demoprep: the dry run cannot tell: " + c.why + "\n");
  EXPECT_EQ(WiderThan80(why), std::vector<std::string>{});
  const std::string printed = TakeContents(out);
  EXPECT_EQ(WiderThan80(printed), std::vector<std::string>{});
  const std::string report = Unwrapped(printed);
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
                  .why = "ZIZI.BAT: " + DoubtReason(RefusedCall::kCreate),
                  .line = "cannot tell whether it can be created: " +
                          DoubtReason(RefusedCall::kCreate)},
        DoubtCase{.name = "Write",
                  .create = std::nullopt,
                  .write = AllOf(1 << 20, Estimate::kTooClose),
                  .why = "ZIZI.BAT: " + DoubtReason(RefusedCall::kWrite),
                  .line = "cannot tell whether it can be written: " +
                          DoubtReason(RefusedCall::kWrite)}),
    CaseName());

// --- Every line within 80 columns --------------------------------------------

// A line is broken only at a blank, so that joined again it is the line it
// was; best after the end of a part or before a reason, when what follows
// then fits on one more line.
struct WrapCase {
  const char* name;
  std::string line;
  std::string printed;
};

class WrapTable : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapTable, BreaksOnlyAtBlanksIntoLinesThatFit) {
  const WrapCase& c = GetParam();
  EXPECT_EQ(Wrapped(c.line), c.printed);
  EXPECT_EQ(Unwrapped(c.printed), c.line + "\n");
}

// `words` words of `letters` letters each, blanks between: a line of known
// width.
std::string Words(int words, int letters) {
  std::string line;
  for (int i = 0; i < words; ++i) {
    line += (i == 0 ? "" : " ") + std::string(letters, 'a' + i % 26);
  }
  return line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WrapTable,
    ::testing::Values(
        // 16 words of 4 letters: 79 columns, and one more makes 84.
        WrapCase{.name = "FitsAsItIs",
                 .line = Words(16, 4),
                 .printed = Words(16, 4) + "\n"},
        WrapCase{.name = "EightyColumnsFit",
                 .line = Words(16, 4) + "z",
                 .printed = Words(16, 4) + "z\n"},
        WrapCase{.name = "EightyOneColumnsBreakAtTheLastBlank",
                 .line = Words(16, 4) + "zz",
                 .printed = Words(15, 4) + "\n  " + "pppp" + "zz\n"},
        // A blank right after the 80th column ends a full first line.
        WrapCase{.name = "ABlankAfterEightyColumnsEndsTheLine",
                 .line = Words(16, 4) + "z tail",
                 .printed = Words(16, 4) + "z\n  tail\n"},
        // A UTF-8 sequence is one column: 80 of them fit.
        WrapCase{.name = "ACharacterOfSeveralBytesIsOneColumn",
                 .line = Words(16, 4) + "\xc3\xa9",
                 .printed = Words(16, 4) + "\xc3\xa9\n"},
        WrapCase{.name = "AfterThePartWhenTheRestFitsOneLine",
                 .line = "ZIZI.BAT: empty; would get 290 bytes made from "
                         "DEMO.BAT, in a new file put in its place",
                 .printed = "ZIZI.BAT: empty; would get 290 bytes made from "
                            "DEMO.BAT,\n  in a new file put in its place\n"},
        // The rest takes all 78 columns of a continuation line.
        WrapCase{.name = "AfterThePartWhenTheRestJustFits",
                 .line = "DEMO.BAT: " + Words(13, 5) + "q",
                 .printed = "DEMO.BAT:\n  " + Words(13, 5) + "q\n"},
        // The reason alone takes more than a line: the first is filled.
        WrapCase{.name = "AtTheLastBlankWhenTheRestIsLonger",
                 .line = "ZIZI.BAT: cannot be created: " + Words(25, 5),
                 .printed = "ZIZI.BAT: cannot be created: " + Words(8, 5) +
                            "\n  " + Words(25, 5).substr(48, 77) + "\n  " +
                            Words(25, 5).substr(126) + "\n"},
        // A blank at the very start would leave an empty first line.
        WrapCase{.name = "ABlankAtTheStartIsNoPlaceToBreak",
                 .line = " " + std::string(90, 'x'),
                 .printed = " " + std::string(90, 'x') + "\n"},
        // No word is cut, even one wider than a line.
        WrapCase{.name = "AWordWiderThanALineStandsAlone",
                 .line = "ZIZI.BAT: cannot be read: " + std::string(90, 'x') +
                         " end",
                 .printed = "ZIZI.BAT: cannot be read:\n  " +
                            std::string(90, 'x') + "\n  end\n"}),
    CaseName());

// What the system says is the host's to choose, and a long reason on a file's
// line goes on a line of its own; the report is still one line per file
// (with its continuations) and the verdict.
constexpr const char* kLongReason =
    "The process cannot access the file because it is being used by another "
    "process.";

struct LongReasonCase {
  const char* name;
  std::optional<Probed> create = {};
  std::optional<Probed> replacement = {};
  std::optional<Room> write = {};
  std::string line;  // ZIZI.BAT's, unwrapped
  int status = kDryRunWouldStop;
  std::string verdict = "A run would stop with the report, changing no file.";
};

class LongReasonTable : public ::testing::TestWithParam<LongReasonCase> {};

TEST_P(LongReasonTable, GoesOnContinuationLinesWithinEightyColumns) {
  const LongReasonCase& c = GetParam();
  ScratchDir dir;
  for (const auto& [name, bytes] : Fresh()) dir.Write(name, bytes);
  NativeHost host(dir.path());
  FaultyProbes probes(host.probes());
  probes.create = c.create;
  probes.replacement = c.replacement;
  probes.write = c.write;
  std::FILE* out = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  EXPECT_EQ(DryRun(host.files(), probes, out, errors), c.status);
  EXPECT_EQ(TakeContents(errors), "");
  const std::string printed = TakeContents(out);
  EXPECT_EQ(WiderThan80(printed), std::vector<std::string>{});
  const std::string zor = Found("DEMO.ZOR", kDemoZor) + "; header read\n" +
                          Found("ZIZI.ZOR", kZiziZor);
  const std::string start =
      zor +
      (c.status == kDryRunWouldStop ? "; header read\n"
                                    : "; would get its first 8 bytes from "
                                      "DEMO.ZOR\n") +
      Found("RUN.EXE", kRunExe) + "; present\n" + c.line + "\n";
  const std::string report = Unwrapped(printed);
  EXPECT_EQ(report.substr(0, start.size()), start);
  EXPECT_EQ(report.substr(start.size()),
            (c.create ? "" : Found("DEMO.BAT", kDemoBat) + "; read\n") +
                c.verdict + "\n");
}

Probed RefusedBecause(const char* reason) {
  Probed probed;
  probed.error = HostError::kSharingConflict;
  probed.reason = reason;
  return probed;
}

Room NoRoomBecause(const char* reason) {
  Room room;
  room.reason = reason;
  return room;
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, LongReasonTable,
    ::testing::Values(
        LongReasonCase{
            .name = "Create",
            .create = RefusedBecause(kLongReason),
            .line = "ZIZI.BAT: cannot be created: " + std::string(kLongReason)},
        LongReasonCase{.name = "Write",
                       .write = NoRoomBecause(kLongReason),
                       .line = "ZIZI.BAT: missing; would be created empty; "
                               "cannot be written: " +
                               std::string(kLongReason),
                       .verdict = "A run would stop with the report, changing "
                                  "ZIZI.BAT."},
        LongReasonCase{.name = "Replacement",
                       .replacement = RefusedBecause(kLongReason),
                       .line = "ZIZI.BAT: missing; would be created and get " +
                               std::to_string(kDemoBat.size()) +
                               " bytes made from DEMO.BAT, " +
                               kWrittenInPlaceWords + ": " + kLongReason,
                       .status = kDryRunWouldComplete,
                       .verdict = "A run would complete, changing ZIZI.ZOR, "
                                  "ZIZI.BAT."}),
    CaseName());

// The reason is never cut: the create's refusal, laid out.
TEST(LongReasonLayoutTest, FillsTheFirstLineAndContinuesIndented) {
  ScratchDir dir;
  for (const auto& [name, bytes] : Fresh()) dir.Write(name, bytes);
  NativeHost host(dir.path());
  FaultyProbes probes(host.probes());
  probes.create = RefusedBecause(kLongReason);
  std::FILE* out = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  EXPECT_EQ(DryRun(host.files(), probes, out, errors), kDryRunWouldStop);
  EXPECT_NE(TakeContents(out).find(
                "\nZIZI.BAT: cannot be created: The process cannot access the "
                "file because it is\n  being used by another process.\nA run "
                "would stop"),
            std::string::npos);
}

}  // namespace
}  // namespace demoprep
