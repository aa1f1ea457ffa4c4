// How often the built program reads its directory, counted with strace: at
// most once a run, and only when a name is not there as the program spells
// it. In a large directory each read costs more than the rest of the run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>

#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

// Runs demoprep in `dir` under strace; gives how many times it opened the
// directory itself to read it.
int DirectoryReads(const ScratchDir& dir, const std::string& trace) {
  ChildOptions traced;
  traced.launcher = {"strace", "-o", trace, "-e", "trace=openat,open"};
  EXPECT_EQ(RunChild(DemoprepBinary(), dir.path(), traced).exitStatus, 0);
  std::ifstream in(trace);
  const std::string calls((std::istreambuf_iterator<char>(in)), {});
  const std::regex directoryOpen(R"(open(at)?\([^\n]*"\."[^\n]*O_DIRECTORY)");
  return static_cast<int>(std::distance(
      std::sregex_iterator(calls.begin(), calls.end(), directoryOpen),
      std::sregex_iterator()));
}

struct ReadCase {
  const char* name;
  Files files;
  int firstRun;   // directory reads of a first run
  int secondRun;  // and of the run after it
};

class DirectoryReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DirectoryReadTable, AtMostOncePerRunAndOnlyForAMiss) {
  if (UnderSanitizers()) GTEST_SKIP() << "the leak check cannot be traced";
  if (!StraceWorks()) GTEST_SKIP() << "needs strace, allowed to trace";
  const ReadCase& c = GetParam();
  ScratchDir dir;
  ScratchDir traces;  // outside the directory the run reads
  Lay(dir, c.files);
  EXPECT_EQ(DirectoryReads(dir, traces.PathOf("first")), c.firstRun);
  EXPECT_EQ(DirectoryReads(dir, traces.PathOf("second")), c.secondRun);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, DirectoryReadTable,
    ::testing::Values(
        // ZIZI.BAT is missing at first: its lookups miss, then it is made.
        ReadCase{.name = "UpperCaseNames",
                 .files = FreshDemonstration(),
                 .firstRun = 1,
                 .secondRun = 0},
        // Every name misses, in both runs.
        ReadCase{.name = "LowerCaseNames",
                 .files = {{"demo.zor", kDemoZor},
                           {"zizi.zor", kZiziZor},
                           {"run.exe", kRunExe},
                           {"demo.bat", kDemoBat},
                           {"zizi.bat", ""}},
                 .firstRun = 1,
                 .secondRun = 1}),
    CaseName());

}  // namespace
}  // namespace demoprep
