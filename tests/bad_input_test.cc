// Odd starting directories, tried with the built program and judged from
// outside: in each, nothing of the user's may be lost.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>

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

struct BadInput {
  const char* name;
  Files files;                                   // laid out first
  std::function<void(const ScratchDir&)> alter;  // then this, if set
  bool unprivileged;
  bool fails;
  Files after;  // the whole directory afterwards
};

class BadInputTable : public ::testing::TestWithParam<BadInput> {};

TEST_P(BadInputTable, LosesNothing) {
  const BadInput& c = GetParam();
  ScratchDir dir;
  Lay(dir, c.files);
#if !defined(_WIN32)
  if (c.unprivileged && ::geteuid() == 0) {
    ASSERT_EQ(HandOver(dir, c.files, UnprivilegedUid(), UnprivilegedGid()), "");
  }
#endif
  if (c.alter) c.alter(dir);
  ChildOptions options;
  options.unprivileged = c.unprivileged;
  ChildResult result = RunChild(DemoprepBinary(), dir.path(), options);
  EXPECT_EQ(result.exitStatus, c.fails ? 1 : 0);
  EXPECT_EQ(result.standardOutput.empty(), !c.fails);
  EXPECT_EQ(dir.Snapshot(), c.after);
}

auto MakeDirectory(const std::string& name) {
  return [name](const ScratchDir& dir) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.PathOf(name)));
  };
}

const std::string kBinaryScript = Bytes("\x00\x1a\x00w=demo\x1a\x00\x00") +
                                  kClosingMessage + Bytes("\x1a\x00");
const std::string kBinaryResult = Bytes("\x00\x1a\x00w=zizi\x1a\x00\x00") +
                                  kMessageReplacement + Bytes("\x1a\x00");

INSTANTIATE_TEST_SUITE_P(
    Directories, BadInputTable,
    ::testing::Values(
        BadInput{"FirstWorkspaceIsADirectory",
                 Without(FreshDemonstration(), "DEMO.ZOR"),
                 MakeDirectory("DEMO.ZOR"), false, true,
                 With(Without(FreshDemonstration(), "DEMO.ZOR"),
                      {{"DEMO.ZOR", "<dir>"}})},
        BadInput{"SecondWorkspaceIsADirectory",
                 Without(FreshDemonstration(), "ZIZI.ZOR"),
                 MakeDirectory("ZIZI.ZOR"), false, true,
                 With(Without(FreshDemonstration(), "ZIZI.ZOR"),
                      {{"ZIZI.ZOR", "<dir>"}})},
        BadInput{"ProgramIsADirectory",
                 Without(FreshDemonstration(), "RUN.EXE"),
                 MakeDirectory("RUN.EXE"), false, true,
                 With(Without(FreshDemonstration(), "RUN.EXE"),
                      {{"RUN.EXE", "<dir>"}})},
        BadInput{"FirstScriptIsADirectory",
                 Without(FreshDemonstration(), "DEMO.BAT"),
                 MakeDirectory("DEMO.BAT"), false, true,
                 With(Without(FreshDemonstration(), "DEMO.BAT"),
                      {{"DEMO.BAT", "<dir>"}, {"ZIZI.BAT", ""}})},
        BadInput{"SecondScriptIsADirectory", FreshDemonstration(),
                 MakeDirectory("ZIZI.BAT"), false, true,
                 With(FreshDemonstration(), {{"ZIZI.BAT", "<dir>"}})},
        BadInput{"ScriptOf65535Bytes",
                 With(FreshDemonstration(),
                      {{"DEMO.BAT", Filled(kDemoBat, 65535, '.')}}),
                 nullptr, false, true,
                 With(FreshDemonstration(),
                      {{"DEMO.BAT", Filled(kDemoBat, 65535, '.')},
                       {"ZIZI.BAT", ""}})},
        BadInput{"ScriptOf65536Bytes",
                 With(FreshDemonstration(),
                      {{"DEMO.BAT", Filled(kDemoBat, 65536, '.')}}),
                 nullptr, false, true,
                 With(FreshDemonstration(),
                      {{"DEMO.BAT", Filled(kDemoBat, 65536, '.')},
                       {"ZIZI.BAT", ""}})},
        BadInput{"BinaryScript",
                 With(FreshDemonstration(), {{"DEMO.BAT", kBinaryScript}}),
                 nullptr, false, false,
                 With(FreshDemonstration(), {{"DEMO.BAT", kBinaryScript},
                                             {"ZIZI.BAT", kBinaryResult},
                                             {"ZIZI.ZOR", kCopiedZor}})},
        BadInput{"EmptyWorkspace",
                 With(FreshDemonstration(), {{"DEMO.ZOR", ""}}), nullptr, false,
                 true, With(FreshDemonstration(), {{"DEMO.ZOR", ""}})},
        BadInput{"WorkspaceOfNineBytes",
                 With(FreshDemonstration(), {{"ZIZI.ZOR", "123456789"}}),
                 nullptr, false, false,
                 With(FreshDemonstration(), {{"ZIZI.ZOR", kDemoHeader + "9"},
                                             {"ZIZI.BAT", kZiziBat}})}),
    CaseName());

// What a Windows volume cannot hold or does not have: two names differing only
// in case, symbolic links to nowhere, permissions that an unprivileged user
// meets.
#if !defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(
    PosixDirectories, BadInputTable,
    ::testing::Values(
        // The entry spelt exactly so is the one used; the other is left
        // alone.
        BadInput{"TwoEntriesDifferingInCase",
                 With(FreshDemonstration(), {{"zizi.zor", kZiziZor}}), nullptr,
                 false, false,
                 With(FreshDemonstration(), {{"zizi.zor", kZiziZor},
                                             {"ZIZI.ZOR", kCopiedZor},
                                             {"ZIZI.BAT", kZiziBat}})},
        BadInput{"TwoEntriesNeitherExact",
                 With(Without(FreshDemonstration(), "ZIZI.ZOR"),
                      {{"zizi.ZOR", kZiziZor}, {"Zizi.zor", kZiziZor}}),
                 nullptr, false, false,
                 With(Without(FreshDemonstration(), "ZIZI.ZOR"),
                      {{"zizi.ZOR", kZiziZor},
                       {"Zizi.zor", kCopiedZor},
                       {"ZIZI.BAT", kZiziBat}})},
        // A link to nowhere is not followed to make a file elsewhere.
        BadInput{
            "SecondScriptLinksToNothing", FreshDemonstration(),
            [](const ScratchDir& dir) {
              ASSERT_EQ(
                  ::symlink("gone/ZIZI.BAT", dir.PathOf("ZIZI.BAT").c_str()),
                  0);
            },
            false, true,
            With(FreshDemonstration(), {{"ZIZI.BAT", "<link gone/ZIZI.BAT>"}})},
        // Under another case a link to nowhere is found all the same,
        // and refused: nothing is made beside it.
        BadInput{"SecondScriptLinksToNothingInLowerCase", FreshDemonstration(),
                 [](const ScratchDir& dir) {
                   ASSERT_EQ(
                       ::symlink("nowhere", dir.PathOf("zizi.bat").c_str()), 0);
                 },
                 false, true,
                 With(FreshDemonstration(), {{"zizi.bat", "<link nowhere>"}})},
        BadInput{"FirstScriptLinksToNothingInLowerCase",
                 Without(FreshDemonstration(), "DEMO.BAT"),
                 [](const ScratchDir& dir) {
                   ASSERT_EQ(
                       ::symlink("nowhere", dir.PathOf("demo.bat").c_str()), 0);
                 },
                 false, true,
                 With(Without(FreshDemonstration(), "DEMO.BAT"),
                      {{"demo.bat", "<link nowhere>"}, {"ZIZI.BAT", ""}})},
        // The file a link points to is written where it is; the link
        // stays.
        BadInput{"SecondScriptLinksToAnEmptyFile",
                 With(FreshDemonstration(), {{"S.BAT", ""}}),
                 [](const ScratchDir& dir) {
                   ASSERT_EQ(::symlink("S.BAT", dir.PathOf("zizi.bat").c_str()),
                             0);
                 },
                 false, false,
                 With(FreshDemonstration(), {{"S.BAT", kZiziBat},
                                             {"zizi.bat", "<link S.BAT>"},
                                             {"ZIZI.ZOR", kCopiedZor}})},
        // A replacement needs a new entry; the empty file is written in
        // place.
        BadInput{
            "DirectoryNotWritableScriptEmpty",
            With(FreshDemonstration(), {{"ZIZI.BAT", ""}}),
            [](const ScratchDir& dir) { ::chmod(dir.path().c_str(), 0555); },
            true, false,
            With(FreshDemonstration(),
                 {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}})},
        BadInput{
            "DirectoryNotWritableScriptMissing", FreshDemonstration(),
            [](const ScratchDir& dir) { ::chmod(dir.path().c_str(), 0555); },
            true, true, FreshDemonstration()},
        BadInput{
            "DirectoryNotWritableScriptPresent",
            With(FreshDemonstration(), {{"ZIZI.BAT", kZiziBat}}),
            [](const ScratchDir& dir) { ::chmod(dir.path().c_str(), 0555); },
            true, false,
            With(FreshDemonstration(),
                 {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}})}),
    CaseName());
#endif

}  // namespace
}  // namespace demoprep
