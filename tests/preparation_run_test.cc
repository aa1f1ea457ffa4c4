// The whole program, run as a process in scratch directories: every file is
// compared byte for byte afterwards.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "support/demo_texts.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using Files = std::map<std::string, std::optional<std::string>>;

const std::string kDemoHeader = "DZ\x01\x02\r\n\x00\x7f";
const std::string kZiziHeader = "DZ\x01\x01\r\n\x00\x10";
const std::string kDemoBody = std::string("\x1a demo workspace \x00\xff", 19);
const std::string kZiziBody = std::string("zizi workspace\x1a\x00 tail", 21);
const std::string kDemoZor = std::string(kDemoHeader.data(), 8) + kDemoBody;
const std::string kZiziZor = std::string(kZiziHeader.data(), 8) + kZiziBody;
const std::string kCopiedZor = std::string(kDemoHeader.data(), 8) + kZiziBody;
const std::string kEqualZor = std::string(kDemoHeader.data(), 8) + kZiziBody;

const std::string kDemoBat =
    "@echo off\r\nrun w=demo p=1\r\nrun w=demo p=2\r\necho " + kClosingMessage +
    "\r\n\x1a";
const std::string kZiziBat =
    "@echo off\r\nrun w=zizi p=1\r\nrun w=zizi p=2\r\necho " +
    kMessageReplacement + "\r\n\x1a";

// A complete first demonstration, the second one not yet prepared.
Files FreshDemonstration() {
  return {{"DEMO.ZOR", kDemoZor},
          {"ZIZI.ZOR", kZiziZor},
          {"RUN.EXE", "MZ placeholder"},
          {"DEMO.BAT", kDemoBat}};
}

Files With(Files files, const Files& changes) {
  for (const auto& [name, bytes] : changes) files[name] = bytes;
  return files;
}

void Lay(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    if (bytes) dir.Write(name, *bytes);
  }
}

// The directory holds exactly `expected`.
void ExpectDirectory(const ScratchDir& dir, const Files& expected) {
  std::map<std::string, std::string> want;
  for (const auto& [name, bytes] : expected) {
    if (bytes) want[name] = *bytes;
  }
  EXPECT_EQ(dir.Snapshot(), want);
}

struct RunCase {
  const char* what;
  Files start;
  Files changes;  // what the run changes; a failed run is reported
  bool fails;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const RunCase& c, std::ostream* out) { *out << c.what; }
};

class RunTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTable, LeavesExactlyTheExpectedFiles) {
  const RunCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, c.start);
  ChildResult result = RunChild(DemoprepBinary(), dir.path());
  EXPECT_EQ(result.exitStatus, c.fails ? 1 : 0);
  EXPECT_EQ(result.standardOutput, c.fails ? kRedirectedReport : "");
  ExpectDirectory(dir, With(c.start, c.changes));
}

const std::string kLongScript = [] {
  std::string script = "run w=demo\r\necho " + kClosingMessage + "\r\n";
  script.resize(32767, ' ');
  return script;
}();

INSTANTIATE_TEST_SUITE_P(
    StartingStates, RunTable,
    ::testing::Values(
        RunCase{"ScriptMissingHeadersDiffer",
                FreshDemonstration(),
                {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}},
                false},
        RunCase{"ScriptEmptyHeadersDiffer",
                With(FreshDemonstration(), {{"ZIZI.BAT", ""}}),
                {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}},
                false},
        RunCase{"ScriptMissingHeadersEqual",
                With(FreshDemonstration(), {{"ZIZI.ZOR", kEqualZor}}),
                {{"ZIZI.BAT", kZiziBat}},
                false},
        RunCase{"ScriptPresentHeadersDiffer",
                With(FreshDemonstration(), {{"ZIZI.BAT", "x"}}),
                {{"ZIZI.ZOR", kCopiedZor}},
                false},
        RunCase{"ScriptOfOneMarkerHeadersEqual",
                With(FreshDemonstration(),
                     {{"ZIZI.BAT", "\x1a"}, {"ZIZI.ZOR", kEqualZor}}),
                {},
                false},
        RunCase{"DemoWorkspaceMissing",
                With(FreshDemonstration(), {{"DEMO.ZOR", std::nullopt}}),
                {},
                true},
        RunCase{"ZiziWorkspaceMissing",
                With(FreshDemonstration(), {{"ZIZI.ZOR", std::nullopt}}),
                {},
                true},
        RunCase{"ProgramMissing",
                With(FreshDemonstration(), {{"RUN.EXE", std::nullopt}}),
                {},
                true},
        RunCase{"ProgramEmpty",
                With(FreshDemonstration(), {{"RUN.EXE", ""}}),
                {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}},
                false},
        RunCase{"WorkspaceOfSevenBytes",
                With(FreshDemonstration(), {{"ZIZI.ZOR", "1234567"}}),
                {},
                true},
        RunCase{"WorkspaceOfEightBytes",
                With(FreshDemonstration(), {{"DEMO.ZOR", "12345678"}}),
                {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", "12345678" + kZiziBody}},
                false},
        RunCase{"MarkerAmongTheFirstEight",
                With(FreshDemonstration(), {{"DEMO.ZOR",
                                             "1234\x1a"
                                             "678 and more"}}),
                {},
                true},
        RunCase{"FirstScriptAndSecondMissing",
                With(FreshDemonstration(), {{"DEMO.BAT", std::nullopt}}),
                {{"DEMO.BAT", ""}, {"ZIZI.BAT", ""}},
                true},
        RunCase{"FirstScriptMissingSecondPresent",
                With(FreshDemonstration(),
                     {{"DEMO.BAT", std::nullopt}, {"ZIZI.BAT", "done"}}),
                {{"ZIZI.ZOR", kCopiedZor}},
                false},
        RunCase{"FirstScriptWithoutWorkspace",
                With(FreshDemonstration(),
                     {{"DEMO.BAT", "echo " + kClosingMessage + "\r\n"}}),
                {{"ZIZI.BAT", ""}},
                true},
        RunCase{"FirstScriptWithoutClosingMessage",
                With(FreshDemonstration(), {{"DEMO.BAT", "run w=demo\r\n"}}),
                {{"ZIZI.BAT", ""}},
                true},
        RunCase{"MarkersInsideTheScriptAreCopied",
                With(FreshDemonstration(),
                     {{"DEMO.BAT", std::string("\x1aw=demo\x00\x1a", 9) +
                                       kClosingMessage + "\x1a"}}),
                {{"ZIZI.BAT", std::string("\x1aw=zizi\x00\x1a", 9) +
                                  kMessageReplacement + "\x1a"},
                 {"ZIZI.ZOR", kCopiedZor}},
                false},
        RunCase{"LongestScript",
                With(FreshDemonstration(), {{"DEMO.BAT", kLongScript}}),
                {{"ZIZI.BAT",
                  "run w=zizi\r\necho " + kMessageReplacement + "\r\n" +
                      kLongScript.substr(kLongScript.find_last_of('\n') + 1)},
                 {"ZIZI.ZOR", kCopiedZor}},
                false},
        RunCase{"ScriptTooLongForAString",
                With(FreshDemonstration(), {{"DEMO.BAT", kLongScript + " "}}),
                {{"ZIZI.BAT", ""}},
                true},
        // Read whole it would be cut to its first 4,464 bytes: refused as well.
        RunCase{
            "ScriptPastSixtyFourKiB",
            With(FreshDemonstration(),
                 {{"DEMO.BAT", kLongScript + std::string(70000 - 32767, ' ')}}),
            {{"ZIZI.BAT", ""}},
            true},
        RunCase{"NamesInOtherCases",
                {{"demo.zor", kDemoZor},
                 {"Zizi.Zor", kZiziZor},
                 {"run.exe", "MZ"},
                 {"Demo.Bat", kDemoBat}},
                {{"ZIZI.BAT", kZiziBat}, {"Zizi.Zor", kCopiedZor}},
                false}),
    [](const auto& info) { return std::string(info.param.what); });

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
  std::string script = "run w=demo\r\necho " + kClosingMessage + "\r\n";
  script.resize(20000, '.');
  Lay(dir, With(FreshDemonstration(), {{"DEMO.BAT", script}}));
  ChildOptions full;
  full.fileSizeLimit = 4096;  // the write of ZIZI.BAT stops after 4,096 bytes
  ChildResult result = RunChild(DemoprepBinary(), dir.path(), full);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, kRedirectedReport);
  ExpectDirectory(dir, With(FreshDemonstration(),
                            {{"DEMO.BAT", script}, {"ZIZI.BAT", ""}}));

  EXPECT_EQ(RunChild(DemoprepBinary(), dir.path()).exitStatus, 0);
  EXPECT_EQ(dir.Read("ZIZI.BAT"),
            "run w=zizi\r\necho " + kMessageReplacement + "\r\n" +
                script.substr(script.find_last_of('\n') + 1));
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), kCopiedZor);
}
#endif

// Read-only files, with the program run as an unprivileged user: as root,
// permission bits would not bind. On Windows the read-only attribute binds
// every user.
struct ReadOnlyCase {
  const char* what;
  Files start;
  const char* readOnly;
  Files changes;
  bool fails;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const ReadOnlyCase& c, std::ostream* out) {
    *out << c.what;
  }
};

class ReadOnlyTable : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyTable, RunsUnprivileged) {
  const ReadOnlyCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, c.start);
  ChildOptions options;
#if !defined(_WIN32)
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.path().c_str(), UnprivilegedUid(), UnprivilegedGid()),
              0);
    for (const auto& [name, bytes] : dir.Snapshot()) {
      ASSERT_EQ(::chown(dir.PathOf(name).c_str(), UnprivilegedUid(),
                        UnprivilegedGid()),
                0);
    }
  }
  options.unprivileged = true;
#endif
  MakeReadOnly(dir.PathOf(c.readOnly));
  for (int run = 1; run <= 2; ++run) {
    ChildResult result = RunChild(DemoprepBinary(), dir.path(), options);
    EXPECT_EQ(result.exitStatus, c.fails ? 1 : 0) << "run " << run;
    EXPECT_EQ(result.standardOutput, c.fails ? kRedirectedReport : "")
        << "run " << run;
    ExpectDirectory(dir, With(c.start, c.changes));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadOnlyTable,
    ::testing::Values(
        ReadOnlyCase{"CompleteSecondScript",
                     With(FreshDemonstration(), {{"ZIZI.BAT", kZiziBat}}),
                     "ZIZI.BAT",
                     {},
                     true},
        ReadOnlyCase{"SecondWorkspaceHeadersDiffer",
                     FreshDemonstration(),
                     "ZIZI.ZOR",
                     {{"ZIZI.BAT", kZiziBat}},
                     true},
        ReadOnlyCase{"SecondWorkspaceHeadersEqual",
                     With(FreshDemonstration(), {{"ZIZI.ZOR", kEqualZor}}),
                     "ZIZI.ZOR",
                     {{"ZIZI.BAT", kZiziBat}},
                     false},
        ReadOnlyCase{"FirstScript",
                     FreshDemonstration(),
                     "DEMO.BAT",
                     {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}},
                     false}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace demoprep
