// The whole program on what a 32-bit build gets wrong unless its file
// offsets and times are 64 bits: a directory whose positions do not fit in
// 32 bits (any directory of a hashed file system such as ext4, read in full
// when a name is written in another case), files longer than 2 GiB and
// 4 GiB (sparse, so that they cost no disk space), and a time past 2038.
// The files are made and measured with POSIX calls, which this build gives
// the 64-bit types, rather than with std::filesystem, whose code comes
// built with the C++ library (32-bit times on Debian 12's armhf).
// Each of them is an ordinary demonstration for the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;
// Files longer than this are compared by their length and first bytes.
constexpr std::uintmax_t kLarge = std::uintmax_t{1} << 20;
constexpr std::size_t kHeadBytes = 64;

// One file made long: its bytes, then zeros up to `length`, as a hole.
struct LongFile {
  std::string name;
  std::uintmax_t length;
};

// One file dated past 2038: 2040-01-01, in seconds since 1970.
constexpr std::int64_t kPast2038 = 2208988800;

struct LargeCase {
  const char* what;
  Files start;
  std::optional<LongFile> longFile = std::nullopt;
  // The name of the file dated past 2038.
  std::optional<std::string> dated = std::nullopt;
  Files changes = {};  // what the run changes
  bool fails = false;  // a failed run is reported
  friend void PrintTo(const LargeCase& c, std::ostream* out) { *out << c.what; }
};

// A file's bytes as the table compares them: whole, or for a long one its
// length and its first bytes, where a run writes.
std::string Shown(const std::string& head, std::uintmax_t length) {
  if (length <= kLarge) return head;
  std::string first = head.substr(0, kHeadBytes);
  first.resize(kHeadBytes, '\0');
  return std::to_string(length) + " bytes from: " + first;
}

std::map<std::string, std::string> Expected(const LargeCase& c) {
  std::map<std::string, std::string> shown;
  for (const auto& [name, bytes] : With(c.start, c.changes)) {
    const bool isLong = c.longFile && c.longFile->name == name;
    shown[name] = Shown(bytes, isLong ? c.longFile->length : bytes.size());
  }
  return shown;
}

std::map<std::string, std::string> Found(const ScratchDir& dir) {
  std::map<std::string, std::string> shown;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // Measured here, built with this build's 64-bit types: the C++
    // library's own file calls may have been built without them.
    struct stat info;
    if (::stat(entry.path().c_str(), &info) != 0) {
      shown[name] = "<cannot be measured>";
      continue;
    }
    const auto length = static_cast<std::uintmax_t>(info.st_size);
    std::string head(length <= kLarge ? length : kHeadBytes, '\0');
    std::FILE* file = std::fopen(entry.path().c_str(), "rb");
    if (file == nullptr) {
      shown[name] = "<cannot be read>";
      continue;
    }
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    shown[name] = Shown(head, length);
  }
  return shown;
}

// `files` with `count` small files of other names beside them.
Files WithManyEntries(Files files, int count) {
  for (int i = 0; i < count; ++i) {
    files["ENTRY" + std::to_string(i) + ".TXT"] = std::to_string(i);
  }
  return files;
}

const Files kNamesInOtherCases = {{"demo.zor", kDemoZor},
                                  {"Zizi.Zor", kZiziZor},
                                  {"run.exe", kRunExe},
                                  {"Demo.Bat", kDemoBat}};

class LargeFileTable : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeFileTable, IsAnOrdinaryDemonstration) {
  const LargeCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, c.start);
  if (c.longFile) {
    ASSERT_EQ(::truncate(dir.PathOf(c.longFile->name).c_str(),
                         static_cast<off_t>(c.longFile->length)),
              0);
  }
  if (c.dated) {
    const timespec times[2] = {{kPast2038, 0}, {kPast2038, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.PathOf(*c.dated).c_str(), times, 0), 0);
  }
  const ChildResult result = RunChild(DemoprepBinary(), dir.path());
  EXPECT_EQ(result.exitStatus, c.fails ? 1 : 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, c.fails ? kRedirectedReport : "");
  EXPECT_EQ(Found(dir), Expected(c));
}

INSTANTIATE_TEST_SUITE_P(
    Demonstrations, LargeFileTable,
    ::testing::Values(
        LargeCase{
            .what = "NamesInOtherCasesAmongManyEntries",
            .start = WithManyEntries(kNamesInOtherCases, 500),
            .changes = {{"ZIZI.BAT", kZiziBat}, {"Zizi.Zor", kCopiedZor}}},
        LargeCase{
            .what = "EmptyScriptInOtherCaseAmongManyEntries",
            .start = WithManyEntries(
                With(kNamesInOtherCases, {{"zizi.bat", ""}}), 500),
            .changes = {{"zizi.bat", kZiziBat}, {"Zizi.Zor", kCopiedZor}}},
        LargeCase{.what = "ScriptOfFourGiBIsLeftAlone",
                  .start = With(FreshDemonstration(), {{"ZIZI.BAT", ""}}),
                  .longFile = LongFile{"ZIZI.BAT", 4 * kGiB},
                  .changes = {{"ZIZI.ZOR", kCopiedZor}}},
        LargeCase{.what = "ScriptJustPastTwoGiBIsLeftAlone",
                  .start = With(FreshDemonstration(), {{"ZIZI.BAT", ""}}),
                  .longFile = LongFile{"ZIZI.BAT", 2 * kGiB + 1},
                  .changes = {{"ZIZI.ZOR", kCopiedZor}}},
        LargeCase{
            .what = "SecondWorkspaceOfFiveGiBGetsTheHeader",
            .start = FreshDemonstration(),
            .longFile = LongFile{"ZIZI.ZOR", 5 * kGiB},
            .changes = {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}}},
        LargeCase{
            .what = "FirstWorkspaceOfFiveGiBGivesItsHeader",
            .start = FreshDemonstration(),
            .longFile = LongFile{"DEMO.ZOR", 5 * kGiB},
            .changes = {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}}},
        LargeCase{
            .what = "ProgramOfFiveGiB",
            .start = FreshDemonstration(),
            .longFile = LongFile{"RUN.EXE", 5 * kGiB},
            .changes = {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}}},
        // Too long to be made into ZIZI.BAT, as any script past 32,767
        // bytes: the length past 2 GiB must still be told right.
        LargeCase{.what = "FirstScriptJustPastTwoGiBIsRefused",
                  .start = FreshDemonstration(),
                  .longFile = LongFile{"DEMO.BAT", 2 * kGiB + 1},
                  .changes = {{"ZIZI.BAT", ""}},
                  .fails = true},
        LargeCase{
            .what = "SecondWorkspaceDatedPast2038",
            .start = FreshDemonstration(),
            .dated = "ZIZI.ZOR",
            .changes = {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}}},
        LargeCase{.what = "PresentScriptDatedPast2038",
                  .start = With(FreshDemonstration(), {{"ZIZI.BAT", "x"}}),
                  .dated = "ZIZI.BAT",
                  .changes = {{"ZIZI.ZOR", kCopiedZor}}}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace demoprep
