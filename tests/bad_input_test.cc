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
  Files files;                                        // laid out first
  std::function<void(const ScratchDir&)> alter = {};  // then this, if set
  bool unprivileged = false;
  bool fails = false;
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

// A directory under `name`, where the run wants a file: the run fails, and
// leaves the directory with nothing made but `made`.
BadInput DirectoryAs(const char* caseName, const std::string& name,
                     const Files& made = {}) {
  const Files others = Without(FreshDemonstration(), name);
  return {.name = caseName,
          .files = others,
          .alter = MakeDirectory(name),
          .fails = true,
          .after = With(With(others, {{name, "<dir>"}}), made)};
}

const std::string kBinaryScript = Bytes("\x00\x1a\x00w=demo\x1a\x00\x00") +
                                  kClosingMessage + Bytes("\x1a\x00");
const std::string kBinaryResult = Bytes("\x00\x1a\x00w=zizi\x1a\x00\x00") +
                                  kMessageReplacement + Bytes("\x1a\x00");

INSTANTIATE_TEST_SUITE_P(
    Directories, BadInputTable,
    ::testing::Values(
        DirectoryAs("FirstWorkspaceIsADirectory", "DEMO.ZOR"),
        DirectoryAs("SecondWorkspaceIsADirectory", "ZIZI.ZOR"),
        DirectoryAs("ProgramIsADirectory", "RUN.EXE"),
        DirectoryAs("FirstScriptIsADirectory", "DEMO.BAT", {{"ZIZI.BAT", ""}}),
        DirectoryAs("SecondScriptIsADirectory", "ZIZI.BAT"),
        BadInput{.name = "ScriptOf65535Bytes",
                 .files = With(FreshDemonstration(),
                               {{"DEMO.BAT", Filled(kDemoBat, 65535, '.')}}),
                 .fails = true,
                 .after = With(FreshDemonstration(),
                               {{"DEMO.BAT", Filled(kDemoBat, 65535, '.')},
                                {"ZIZI.BAT", ""}})},
        BadInput{.name = "ScriptOf65536Bytes",
                 .files = With(FreshDemonstration(),
                               {{"DEMO.BAT", Filled(kDemoBat, 65536, '.')}}),
                 .fails = true,
                 .after = With(FreshDemonstration(),
                               {{"DEMO.BAT", Filled(kDemoBat, 65536, '.')},
                                {"ZIZI.BAT", ""}})},
        BadInput{
            .name = "BinaryScript",
            .files = With(FreshDemonstration(), {{"DEMO.BAT", kBinaryScript}}),
            .fails = false,
            .after = With(FreshDemonstration(), {{"DEMO.BAT", kBinaryScript},
                                                 {"ZIZI.BAT", kBinaryResult},
                                                 {"ZIZI.ZOR", kCopiedZor}})},
        BadInput{.name = "EmptyWorkspace",
                 .files = With(FreshDemonstration(), {{"DEMO.ZOR", ""}}),
                 .fails = true,
                 .after = With(FreshDemonstration(), {{"DEMO.ZOR", ""}})},
        BadInput{
            .name = "WorkspaceOfNineBytes",
            .files = With(FreshDemonstration(), {{"ZIZI.ZOR", "123456789"}}),
            .fails = false,
            .after = With(FreshDemonstration(),
                          {{"ZIZI.ZOR", kDemoHeader + "9"},
                           {"ZIZI.BAT", kZiziBat}})}),
    CaseName());

// What a Windows volume cannot hold or does not have: two names differing only
// in case, symbolic links to nowhere, permissions that an unprivileged user
// meets.
#if !defined(_WIN32)
auto LinkAs(const std::string& name, const std::string& target) {
  return [=](const ScratchDir& dir) {
    ASSERT_EQ(::symlink(target.c_str(), dir.PathOf(name).c_str()), 0);
  };
}

void CloseTheDirectory(const ScratchDir& dir) {
  ::chmod(dir.path().c_str(), 0555);
}

INSTANTIATE_TEST_SUITE_P(
    PosixDirectories, BadInputTable,
    ::testing::Values(
        // The entry spelt exactly so is the one used; the other is left
        // alone.
        BadInput{.name = "TwoEntriesDifferingInCase",
                 .files = With(FreshDemonstration(), {{"zizi.zor", kZiziZor}}),
                 .fails = false,
                 .after = With(FreshDemonstration(), {{"zizi.zor", kZiziZor},
                                                      {"ZIZI.ZOR", kCopiedZor},
                                                      {"ZIZI.BAT", kZiziBat}})},
        BadInput{
            .name = "TwoEntriesNeitherExact",
            .files = With(Without(FreshDemonstration(), "ZIZI.ZOR"),
                          {{"zizi.ZOR", kZiziZor}, {"Zizi.zor", kZiziZor}}),
            .fails = false,
            .after = With(Without(FreshDemonstration(), "ZIZI.ZOR"),
                          {{"zizi.ZOR", kZiziZor},
                           {"Zizi.zor", kCopiedZor},
                           {"ZIZI.BAT", kZiziBat}})},
        // A link to nowhere is not followed to make a file elsewhere.
        BadInput{.name = "SecondScriptLinksToNothing",
                 .files = FreshDemonstration(),
                 .alter = LinkAs("ZIZI.BAT", "gone/ZIZI.BAT"),
                 .fails = true,
                 .after = With(FreshDemonstration(),
                               {{"ZIZI.BAT", "<link gone/ZIZI.BAT>"}})},
        // Under another case a link to nowhere is found all the same,
        // and refused: nothing is made beside it.
        BadInput{.name = "SecondScriptLinksToNothingInLowerCase",
                 .files = FreshDemonstration(),
                 .alter = LinkAs("zizi.bat", "nowhere"),
                 .fails = true,
                 .after = With(FreshDemonstration(),
                               {{"zizi.bat", "<link nowhere>"}})},
        BadInput{
            .name = "FirstScriptLinksToNothingInLowerCase",
            .files = Without(FreshDemonstration(), "DEMO.BAT"),
            .alter = LinkAs("demo.bat", "nowhere"),
            .fails = true,
            .after = With(Without(FreshDemonstration(), "DEMO.BAT"),
                          {{"demo.bat", "<link nowhere>"}, {"ZIZI.BAT", ""}})},
        // The file a link points to is written where it is; the link
        // stays.
        BadInput{
            .name = "SecondScriptLinksToAnEmptyFile",
            .files = With(FreshDemonstration(), {{"S.BAT", ""}}),
            .alter = LinkAs("zizi.bat", "S.BAT"),
            .fails = false,
            .after = With(FreshDemonstration(), {{"S.BAT", kZiziBat},
                                                 {"zizi.bat", "<link S.BAT>"},
                                                 {"ZIZI.ZOR", kCopiedZor}})},
        // A replacement needs a new entry; the empty file is written in
        // place.
        BadInput{
            .name = "DirectoryNotWritableScriptEmpty",
            .files = With(FreshDemonstration(), {{"ZIZI.BAT", ""}}),
            .alter = CloseTheDirectory,
            .unprivileged = true,
            .fails = false,
            .after = With(FreshDemonstration(),
                          {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}})},
        BadInput{.name = "DirectoryNotWritableScriptMissing",
                 .files = FreshDemonstration(),
                 .alter = CloseTheDirectory,
                 .unprivileged = true,
                 .fails = true,
                 .after = FreshDemonstration()},
        BadInput{
            .name = "DirectoryNotWritableScriptPresent",
            .files = With(FreshDemonstration(), {{"ZIZI.BAT", kZiziBat}}),
            .alter = CloseTheDirectory,
            .unprivileged = true,
            .fails = false,
            .after = With(FreshDemonstration(),
                          {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}})}),
    CaseName());
#endif

}  // namespace
}  // namespace demoprep
