// The built program stopped hard from outside: by the file size limit, with
// SIGXFSZ at its default as a shell leaves it, and killed at each of its
// system calls in turn. Whatever stops it, ZIZI.BAT is empty or complete, the
// header of ZIZI.ZOR is the old one or the new one whole, and a later run
// finishes the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/replacement_temporary.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

// 1,976 bytes, as long as a real launch script: past the first block of
// 1,024 bytes that a small limit lets through.
std::string ScriptOf(const std::string& token, const std::string& message) {
  const std::string ending = "echo " + message + "\r\n";
  std::string script = "@echo off\r\nrun w=" + token + "\r\nrem";
  script.resize(1976 - ending.size() - 2, '.');
  return script + "\r\n" + ending;
}
const std::string kLongDemoBat = ScriptOf("demo", kClosingMessage);
const std::string kLongZiziBat = ScriptOf("zizi", kMessageReplacement);

Files Start(std::optional<std::string> ziziBat) {
  Files files = With(FreshDemonstration(), {{"DEMO.BAT", kLongDemoBat}});
  if (ziziBat) files["ZIZI.BAT"] = *ziziBat;
  return files;
}

Files Finished(std::optional<std::string> ziziBat) {
  Files files = Start(ziziBat);
  files["ZIZI.ZOR"] = kCopiedZor;
  if (!ziziBat || ziziBat->empty()) files["ZIZI.BAT"] = kLongZiziBat;
  return files;
}

struct LimitCase {
  const char* name;
  std::optional<std::string> ziziBat;  // at the start
  long limit;                          // RLIMIT_FSIZE in bytes
  bool completes;
};

class SizeLimitTable : public ::testing::TestWithParam<LimitCase> {};

// Under the limit a write stops short like on a full disk: the run reports,
// ZIZI.BAT stays empty or the header stays old, and the next run without the
// limit finishes.
TEST_P(SizeLimitTable, ReportsAndLeavesNothingHalfWritten) {
  const LimitCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, Start(c.ziziBat));
  ChildOptions limited;
  limited.fileSizeLimit = c.limit;
  ChildResult result = RunChild(DemoprepBinary(), dir.path(), limited);
  EXPECT_EQ(result.signal, 0) << "killed by signal " << result.signal;
  if (c.completes) {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(dir.Snapshot(), Finished(c.ziziBat));
    return;
  }
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.standardOutput, kRedirectedReport);
  Files left = Start(c.ziziBat);
  if (!c.ziziBat) left["ZIZI.BAT"] = "";
  EXPECT_EQ(dir.Snapshot(), left);

  ChildResult next = RunChild(DemoprepBinary(), dir.path());
  EXPECT_EQ(next.exitStatus, 0);
  EXPECT_EQ(dir.Snapshot(), Finished(c.ziziBat));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SizeLimitTable,
    ::testing::Values(LimitCase{.name = "ScriptMissingLimitZero",
                                .ziziBat = std::nullopt,
                                .limit = 0,
                                .completes = false},
                      LimitCase{.name = "ScriptMissingLimitOne",
                                .ziziBat = std::nullopt,
                                .limit = 1,
                                .completes = false},
                      LimitCase{.name = "ScriptMissingLimitOneBlock",
                                .ziziBat = std::nullopt,
                                .limit = 1024,
                                .completes = false},
                      LimitCase{.name = "ScriptEmptyLimitJustShort",
                                .ziziBat = std::string(),
                                .limit = 1975,
                                .completes = false},
                      LimitCase{.name = "ScriptMissingLimitExact",
                                .ziziBat = std::nullopt,
                                .limit = 1976,
                                .completes = true},
                      LimitCase{.name = "HeaderLimitZero",
                                .ziziBat = std::string("mine\r\n"),
                                .limit = 0,
                                .completes = false},
                      LimitCase{.name = "HeaderLimitHalf",
                                .ziziBat = std::string("mine\r\n"),
                                .limit = 4,
                                .completes = false},
                      LimitCase{.name = "HeaderLimitJustShort",
                                .ziziBat = std::string("mine\r\n"),
                                .limit = 7,
                                .completes = false},
                      LimitCase{.name = "HeaderLimitExact",
                                .ziziBat = std::string("mine\r\n"),
                                .limit = 8,
                                .completes = true}),
    CaseName());

// The system calls of a run, in order, as strace -o writes them.
std::vector<std::string> TracedCalls(const std::string& trace) {
  std::vector<std::string> calls;
  std::ifstream in(trace);
  static const std::regex kCall(R"(^([a-z0-9_]+)\()");
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (std::regex_search(line, match, kCall)) calls.push_back(match[1]);
  }
  return calls;
}

// A first run is killed on entering each of its system calls in turn (with
// SIGKILL, which nothing can catch). Only a kill between naming the unnamed
// temporary and removing the old, empty file that took its name in the
// exchange may leave a file under the temporary's name; nothing else stays
// but the demonstration, in a state the next run finishes.
TEST(KillTest, AKillAtAnySystemCallLeavesZiziBatEmptyOrComplete) {
  if (UnderSanitizers()) GTEST_SKIP() << "the leak check cannot be traced";
  if (!StraceWorks()) GTEST_SKIP() << "needs strace, allowed to trace";
  std::vector<std::string> calls;
  bool unnamed = false;
  {
    ScratchDir dir;
    Lay(dir, Start(std::nullopt));
    const std::string trace = dir.PathOf("trace.txt");
    ChildOptions traced;
    traced.launcher = {"strace", "-o", trace};
    ASSERT_EQ(RunChild(DemoprepBinary(), dir.path(), traced).exitStatus, 0);
    calls = TracedCalls(trace);
    std::ifstream in(trace);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    unnamed = std::regex_search(all, std::regex(R"(O_TMPFILE.*\) = \d)"));
  }
  ASSERT_GT(calls.size(), 20u);
  // From the call after the one that names the temporary to the one that
  // removes what the exchange took out (or the rename, without one).
  const auto named = std::find(calls.begin(), calls.end(), "linkat");
  auto gone = std::find(named, calls.end(), "unlinkat");
  if (gone == calls.end()) gone = std::find(named, calls.end(), "renameat");
  const auto mayLeave = [&](std::size_t at) {
    return at > static_cast<std::size_t>(named - calls.begin()) &&
           at <= static_cast<std::size_t>(gone - calls.begin());
  };

  std::map<std::string, int> seen;
  int temporariesLeft = 0;
  for (std::size_t at = 0; at < calls.size(); ++at) {
    const std::string& call = calls[at];
    const int occurrence = ++seen[call];
    const std::string point = call + " #" + std::to_string(occurrence);
    SCOPED_TRACE("killed on entering " + point);
    ScratchDir dir;
    Lay(dir, Start(std::nullopt));
    ChildOptions killed;
    killed.launcher = {
        "strace",
        "-o",
        "/dev/null",
        "-e",
        "trace=" + call,
        "-e",
        "inject=" + call + ":signal=KILL:when=" + std::to_string(occurrence)};
    ChildResult result = RunChild(DemoprepBinary(), dir.path(), killed);
    Files files = dir.Snapshot();
    std::erase_if(files, [&](const auto& entry) {
      if (!IsReplacementTemporary(entry.first)) return false;
      ++temporariesLeft;
      if (unnamed) {
        EXPECT_TRUE(mayLeave(at)) << "a temporary stayed";
      }
      return true;
    });
    if (result.exitStatus == 0) {
      EXPECT_EQ(files, Finished(std::nullopt));
      continue;
    }
    EXPECT_EQ(result.signal, SIGKILL);
    if (files.count("ZIZI.BAT") != 0) {
      const std::string& script = files["ZIZI.BAT"];
      EXPECT_TRUE(script.empty() || script == kLongZiziBat)
          << "partial ZIZI.BAT";
      files.erase("ZIZI.BAT");
    }
    Files untouched = Start(std::nullopt);
    if (files["ZIZI.ZOR"] == kCopiedZor) untouched["ZIZI.ZOR"] = kCopiedZor;
    EXPECT_EQ(files, untouched);

    EXPECT_EQ(RunChild(DemoprepBinary(), dir.path()).exitStatus, 0);
    EXPECT_EQ(WithoutTemporaries(dir.Snapshot()), Finished(std::nullopt));
  }
  // Every instant of that stretch was met, and left its temporary.
  if (unnamed) {
    EXPECT_EQ(temporariesLeft, gone - named);
  }
}

}  // namespace
}  // namespace demoprep
