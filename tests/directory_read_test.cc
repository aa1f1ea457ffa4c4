// How often the built program reads its directory, counted with strace: at
// most once a run, and only when a name is not there as the program spells
// it. In a large directory each read costs more than the rest of the run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <string>

#include "support/demo_texts.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using Files = std::map<std::string, std::string>;

const std::string kDemoBat = "run w=demo\r\necho " + kClosingMessage + "\r\n";
const std::string kZiziBat =
    "run w=zizi\r\necho " + kMessageReplacement + "\r\n";

bool StraceWorks() {
  ScratchDir dir;
  ChildOptions traced;
  traced.launcher = {"strace", "-o", "/dev/null"};
  return RunChild("/bin/true", dir.path(), traced).exitStatus == 0;
}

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
  const char* what;
  Files files;
  int firstRun;   // directory reads of a first run
  int secondRun;  // and of the run after it
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.what; }
};

class DirectoryReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DirectoryReadTable, AtMostOncePerRunAndOnlyForAMiss) {
  if (UnderSanitizers()) GTEST_SKIP() << "the leak check cannot be traced";
  if (!StraceWorks()) GTEST_SKIP() << "needs strace, allowed to trace";
  const ReadCase& c = GetParam();
  ScratchDir dir;
  ScratchDir traces;  // outside the directory the run reads
  for (const auto& [name, bytes] : c.files) dir.Write(name, bytes);
  EXPECT_EQ(DirectoryReads(dir, traces.PathOf("first")), c.firstRun);
  EXPECT_EQ(DirectoryReads(dir, traces.PathOf("second")), c.secondRun);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, DirectoryReadTable,
    ::testing::Values(
        // ZIZI.BAT is missing at first: its lookups miss, then it is made.
        ReadCase{"UpperCaseNames",
                 {{"DEMO.ZOR", "DEMOHEAD"},
                  {"ZIZI.ZOR", "ZIZIHEAD"},
                  {"RUN.EXE", "MZ"},
                  {"DEMO.BAT", kDemoBat}},
                 1,
                 0},
        // Every name misses, in both runs.
        ReadCase{"LowerCaseNames",
                 {{"demo.zor", "DEMOHEAD"},
                  {"zizi.zor", "ZIZIHEAD"},
                  {"run.exe", "MZ"},
                  {"demo.bat", kDemoBat},
                  {"zizi.bat", ""}},
                 1,
                 1}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace demoprep
