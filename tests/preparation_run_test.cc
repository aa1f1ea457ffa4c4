// The whole program, run as a process in scratch directories: every file is
// compared byte for byte afterwards.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <thread>

#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/scratch.h"
#if !defined(_WIN32)
#include "support/hand_over.h"
#endif

namespace demoprep {
namespace {

using case_rows::PrintTo;

// The files the run table relies on: each workspace starts with its whole
// eight-byte header, 0x00 included, and the two headers differ.
TEST(DemonstrationTest, WorkspacesStartWithTheirEightByteHeaders) {
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  EXPECT_EQ(kDemoHeader.size(), 8u);
  EXPECT_EQ(kZiziHeader.size(), 8u);
  EXPECT_EQ(dir.Read("DEMO.ZOR"),
            std::string("DZ\x01\x02\r\n\x00\x7f", 8) + kDemoBody);
  EXPECT_EQ(dir.Read("ZIZI.ZOR"),
            std::string("DZ\x01\x01\r\n\x00\x10", 8) + kZiziBody);
  EXPECT_NE(kCopiedZor, kZiziZor);
}

struct RunCase {
  const char* name;
  Files start;
  Files changes;  // what the run changes; a failed run is reported
  bool fails;
};

class RunTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTable, LeavesExactlyTheExpectedFiles) {
  const RunCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, c.start);
  ChildResult result = RunChild(DemoprepBinary(), dir.path());
  EXPECT_EQ(result.exitStatus, c.fails ? 1 : 0);
  EXPECT_EQ(result.standardOutput, c.fails ? kRedirectedReport : "");
  EXPECT_EQ(dir.Snapshot(), With(c.start, c.changes));
}

const std::string kLongScript = Filled(kDemoBat, 32767, ' ');
// The first workspace's header with one byte changed, the first or the last:
// a compare of fewer than all eight bytes takes one of them as equal.
const std::string kHeaderOffInTheFirstByte = "E" + kDemoHeader.substr(1);
const std::string kHeaderOffInTheLastByte = kDemoHeader.substr(0, 7) + "\x10";

INSTANTIATE_TEST_SUITE_P(
    StartingStates, RunTable,
    ::testing::Values(
        RunCase{.name = "ScriptMissingHeadersDiffer",
                .start = FreshDemonstration(),
                .changes = {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}},
                .fails = false},
        RunCase{.name = "ScriptEmptyHeadersDiffer",
                .start = With(FreshDemonstration(), {{"ZIZI.BAT", ""}}),
                .changes = {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}},
                .fails = false},
        RunCase{.name = "ScriptMissingHeadersEqual",
                .start = With(FreshDemonstration(), {{"ZIZI.ZOR", kCopiedZor}}),
                .changes = {{"ZIZI.BAT", kZiziBat}},
                .fails = false},
        RunCase{
            .name = "HeadersDifferOnlyInTheFirstByte",
            .start = With(FreshDemonstration(),
                          {{"ZIZI.ZOR", kHeaderOffInTheFirstByte + kZiziBody}}),
            .changes = {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}},
            .fails = false},
        RunCase{
            .name = "HeadersDifferOnlyInTheLastByte",
            .start = With(FreshDemonstration(),
                          {{"ZIZI.ZOR", kHeaderOffInTheLastByte + kZiziBody}}),
            .changes = {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}},
            .fails = false},
        RunCase{.name = "ScriptPresentHeadersDiffer",
                .start = With(FreshDemonstration(), {{"ZIZI.BAT", "x"}}),
                .changes = {{"ZIZI.ZOR", kCopiedZor}},
                .fails = false},
        RunCase{.name = "ScriptOfOneMarkerHeadersEqual",
                .start = With(FreshDemonstration(),
                              {{"ZIZI.BAT", "\x1a"}, {"ZIZI.ZOR", kCopiedZor}}),
                .changes = {},
                .fails = false},
        RunCase{.name = "DemoWorkspaceMissing",
                .start = Without(FreshDemonstration(), "DEMO.ZOR"),
                .changes = {},
                .fails = true},
        RunCase{.name = "ZiziWorkspaceMissing",
                .start = Without(FreshDemonstration(), "ZIZI.ZOR"),
                .changes = {},
                .fails = true},
        RunCase{.name = "ProgramMissing",
                .start = Without(FreshDemonstration(), "RUN.EXE"),
                .changes = {},
                .fails = true},
        RunCase{.name = "ProgramEmpty",
                .start = With(FreshDemonstration(), {{"RUN.EXE", ""}}),
                .changes = {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}},
                .fails = false},
        RunCase{.name = "WorkspaceOfSevenBytes",
                .start = With(FreshDemonstration(), {{"ZIZI.ZOR", "1234567"}}),
                .changes = {},
                .fails = true},
        RunCase{.name = "WorkspaceOfEightBytes",
                .start = With(FreshDemonstration(), {{"DEMO.ZOR", "12345678"}}),
                .changes = {{"ZIZI.BAT", kZiziBat},
                            {"ZIZI.ZOR", "12345678" + kZiziBody}},
                .fails = false},
        RunCase{.name = "MarkerAmongTheFirstEight",
                .start = With(FreshDemonstration(), {{"DEMO.ZOR",
                                                      "1234\x1a"
                                                      "678 and more"}}),
                .changes = {},
                .fails = true},
        RunCase{.name = "FirstScriptAndSecondMissing",
                .start = Without(FreshDemonstration(), "DEMO.BAT"),
                .changes = {{"DEMO.BAT", ""}, {"ZIZI.BAT", ""}},
                .fails = true},
        RunCase{.name = "FirstScriptMissingSecondPresent",
                .start = With(Without(FreshDemonstration(), "DEMO.BAT"),
                              {{"ZIZI.BAT", "done"}}),
                .changes = {{"ZIZI.ZOR", kCopiedZor}},
                .fails = false},
        RunCase{
            .name = "FirstScriptWithoutWorkspace",
            .start = With(FreshDemonstration(),
                          {{"DEMO.BAT", "echo " + kClosingMessage + "\r\n"}}),
            .changes = {{"ZIZI.BAT", ""}},
            .fails = true},
        RunCase{.name = "FirstScriptWithoutClosingMessage",
                .start = With(FreshDemonstration(),
                              {{"DEMO.BAT", "run w=demo\r\n"}}),
                .changes = {{"ZIZI.BAT", ""}},
                .fails = true},
        RunCase{
            .name = "MarkersInsideTheScriptAreCopied",
            .start = With(FreshDemonstration(),
                          {{"DEMO.BAT", std::string("\x1aw=demo\x00\x1a", 9) +
                                            kClosingMessage + "\x1a"}}),
            .changes = {{"ZIZI.BAT", std::string("\x1aw=zizi\x00\x1a", 9) +
                                         kMessageReplacement + "\x1a"},
                        {"ZIZI.ZOR", kCopiedZor}},
            .fails = false},
        RunCase{
            .name = "LongestScript",
            .start = With(FreshDemonstration(), {{"DEMO.BAT", kLongScript}}),
            .changes = {{"ZIZI.BAT", Filled(kZiziBat, 32767, ' ')},
                        {"ZIZI.ZOR", kCopiedZor}},
            .fails = false},
        RunCase{.name = "ScriptTooLongForAString",
                .start = With(FreshDemonstration(),
                              {{"DEMO.BAT", kLongScript + " "}}),
                .changes = {{"ZIZI.BAT", ""}},
                .fails = true},
        // Read whole it would be cut to its first 4,464 bytes: refused as well.
        RunCase{
            .name = "ScriptPastSixtyFourKiB",
            .start = With(FreshDemonstration(),
                          {{"DEMO.BAT",
                            kLongScript + std::string(70000 - 32767, ' ')}}),
            .changes = {{"ZIZI.BAT", ""}},
            .fails = true},
        RunCase{.name = "NamesInOtherCases",
                .start = {{"demo.zor", kDemoZor},
                          {"Zizi.Zor", kZiziZor},
                          {"run.exe", "MZ"},
                          {"Demo.Bat", kDemoBat}},
                .changes = {{"ZIZI.BAT", kZiziBat}, {"Zizi.Zor", kCopiedZor}},
                .fails = false}),
    CaseName());

struct Stamp {
  std::string bytes;
  std::filesystem::file_time_type modified;
  friend bool operator==(const Stamp& a, const Stamp& b) = default;
};

std::map<std::string, Stamp> Stamps(const ScratchDir& dir) {
  std::map<std::string, Stamp> stamps;
  for (const auto& [name, bytes] : dir.Snapshot()) {
    std::error_code error;
    stamps[name] = {bytes,
                    std::filesystem::last_write_time(dir.PathOf(name), error)};
  }
  return stamps;
}

TEST(RunAgainTest, ASecondRunChangesNoFile) {
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  ASSERT_EQ(RunChild(DemoprepBinary(), dir.path()).exitStatus, 0);
  const auto before = Stamps(dir);
  // A write now would show in the modification times.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ChildResult again = RunChild(DemoprepBinary(), dir.path());
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_EQ(again.standardOutput, "");
  EXPECT_TRUE(Stamps(dir) == before);
}

// A file size limit stands in for the full disk: POSIX's alone.
#if !defined(_WIN32)
TEST(RunFaultTest, ADiskThatFillsLeavesNoPartialScriptAndTheNextRunFinishes) {
  ScratchDir dir;
  const std::string script = Filled(kDemoBat, 20000, '.');
  Lay(dir, With(FreshDemonstration(), {{"DEMO.BAT", script}}));
  ChildOptions full;
  full.fileSizeLimit = 4096;  // the write of ZIZI.BAT stops after 4,096 bytes
  ChildResult result = RunChild(DemoprepBinary(), dir.path(), full);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, kRedirectedReport);
  EXPECT_EQ(dir.Snapshot(), With(FreshDemonstration(),
                                 {{"DEMO.BAT", script}, {"ZIZI.BAT", ""}}));

  EXPECT_EQ(RunChild(DemoprepBinary(), dir.path()).exitStatus, 0);
  EXPECT_EQ(dir.Read("ZIZI.BAT"), Filled(kZiziBat, 20000, '.'));
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), kCopiedZor);
}
#endif

// Read-only files, with the program run as an unprivileged user: as root,
// permission bits would not bind. On Windows the read-only attribute binds
// every user.
struct ReadOnlyCase {
  const char* name;
  Files start;
  const char* readOnly;
  Files changes;
  bool fails;
};

class ReadOnlyTable : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyTable, RunsUnprivileged) {
  const ReadOnlyCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, c.start);
  ChildOptions options;
#if !defined(_WIN32)
  if (::geteuid() == 0) {
    ASSERT_EQ(HandOver(dir, dir.Snapshot(), UnprivilegedUid(),
                       UnprivilegedGid(), AndTheDirectory::kYes),
              "");
  }
  options.unprivileged = true;
#endif
  MakeReadOnly(dir.PathOf(c.readOnly));
  for (int run = 1; run <= 2; ++run) {
    ChildResult result = RunChild(DemoprepBinary(), dir.path(), options);
    EXPECT_EQ(result.exitStatus, c.fails ? 1 : 0) << "run " << run;
    EXPECT_EQ(result.standardOutput, c.fails ? kRedirectedReport : "")
        << "run " << run;
    EXPECT_EQ(dir.Snapshot(), With(c.start, c.changes));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadOnlyTable,
    ::testing::Values(ReadOnlyCase{.name = "CompleteSecondScript",
                                   .start = With(FreshDemonstration(),
                                                 {{"ZIZI.BAT", kZiziBat}}),
                                   .readOnly = "ZIZI.BAT",
                                   .changes = {},
                                   .fails = true},
                      ReadOnlyCase{.name = "SecondWorkspaceHeadersDiffer",
                                   .start = FreshDemonstration(),
                                   .readOnly = "ZIZI.ZOR",
                                   .changes = {{"ZIZI.BAT", kZiziBat}},
                                   .fails = true},
                      ReadOnlyCase{.name = "SecondWorkspaceHeadersEqual",
                                   .start = With(FreshDemonstration(),
                                                 {{"ZIZI.ZOR", kCopiedZor}}),
                                   .readOnly = "ZIZI.ZOR",
                                   .changes = {{"ZIZI.BAT", kZiziBat}},
                                   .fails = false},
                      ReadOnlyCase{.name = "FirstScript",
                                   .start = FreshDemonstration(),
                                   .readOnly = "DEMO.BAT",
                                   .changes = {{"ZIZI.BAT", kZiziBat},
                                               {"ZIZI.ZOR", kCopiedZor}},
                                   .fails = false}),
    CaseName());

}  // namespace
}  // namespace demoprep
