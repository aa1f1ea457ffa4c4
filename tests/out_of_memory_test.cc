// Memory running out, anywhere in a run: it is the failure 7 "Out of memory",
// reported by the trap like any other, or untrapped where the trap cannot
// take it; never an abort, and never a partial ZIZI.BAT.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "prep/run_frame.h"
#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/fake_console.h"
#include "support/faulty_files.h"
#include "support/native_temporaries.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

std::string Untrapped(const std::string& address) {
  return UntrappedReport("Out of memory", address);
}

struct MemoryCase {
  const char* name;
  std::function<void(FaultyFiles&, FakeConsole&)> arrange;
  std::string output;
  bool ziziBatMade;  // ZIZI.BAT was created, empty, before memory ran out
};

class OutOfMemoryTable : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(OutOfMemoryTable, EndsInAReportAndExitStatusOne) {
  const MemoryCase& c = GetParam();
  for (NativeTemporaries temporaries : kNativeTemporaries) {
    ScratchDir dir;
    Lay(dir, FreshDemonstration());
    const std::unique_ptr<NativeHost> real =
        MakeNativeHost(dir.path(), temporaries);
    FaultyFiles host(real->files());
    FakeConsole console;
    c.arrange(host, console);
    EXPECT_EQ(RunProgram(host, console), 1);
    EXPECT_EQ(console.standardOutput, c.output);
    Files left = FreshDemonstration();
    if (c.ziziBatMade) left["ZIZI.BAT"] = "";
    EXPECT_EQ(dir.Snapshot(), left) << "no temporary, no partial script";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, OutOfMemoryTable,
    ::testing::Values(
        MemoryCase{.name = "AtTheFirstOpen",
                   .arrange =
                       [](FaultyFiles& h, FakeConsole&) {
                         h.FailCall(HostCall::kOpen, 1, Fault::OutOfMemory());
                       },
                   .output = kRedirectedReport,
                   .ziziBatMade = false},
        MemoryCase{.name = "ReadingTheScript",
                   .arrange =
                       [](FaultyFiles& h, FakeConsole&) {
                         // The two header reads, then DEMO.BAT.
                         h.FailCall(HostCall::kReadAtOffset, 3,
                                    Fault::OutOfMemory());
                       },
                   .output = kRedirectedReport,
                   .ziziBatMade = true},
        MemoryCase{.name = "WritingTheTemporary",
                   .arrange =
                       [](FaultyFiles& h, FakeConsole&) {
                         h.FailCall(HostCall::kWriteAtOffset, 1,
                                    Fault::OutOfMemory());
                       },
                   .output = kRedirectedReport,
                   .ziziBatMade = true},
        MemoryCase{.name = "BeforeTheRename",
                   .arrange =
                       [](FaultyFiles& h, FakeConsole&) {
                         h.FailCall(HostCall::kCommitReplacement, 1,
                                    Fault::OutOfMemory());
                       },
                   .output = kRedirectedReport,
                   .ziziBatMade = true},
        // The trap clears the screen with the second console write.
        MemoryCase{.name = "InsideTheTrap",
                   .arrange =
                       [](FaultyFiles& h, FakeConsole& console) {
                         h.FailCall(HostCall::kOpen, 1, Fault::OutOfMemory());
                         console.OutOfMemoryAtConsoleWrite(2);
                       },
                   .output = Untrapped("1000:0102"),
                   .ziziBatMade = false},
        // The first clearing of the screen comes before the trap is armed.
        MemoryCase{.name = "BeforeTheTrapIsArmed",
                   .arrange =
                       [](FaultyFiles&, FakeConsole& console) {
                         console.OutOfMemoryAtConsoleWrite(1);
                       },
                   .output = Untrapped("1000:0000"),
                   .ziziBatMade = false}),
    CaseName());

// An address-space limit is POSIX's alone.
#if !defined(_WIN32)
// The stack a small tool needs (`ls` runs with `ulimit -s 24`) is enough
// for a run and a dry run that read the directory, a missing ZIZI.BAT being
// looked for under other spellings.
TEST(OutOfMemoryRunTest, TheStackOfASmallToolIsEnough) {
  if (UnderSanitizers()) {
    GTEST_SKIP() << "the sanitizers' own frames need more stack";
  }
  ChildOptions options;
  options.stackLimit = 24 * 1024;
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "the dry run" : "the run");
    ScratchDir dir;
    Lay(dir, FreshDemonstration());
    options.arguments = dry ? std::vector<std::string>{"--dry-run"}
                            : std::vector<std::string>{};
    const ChildResult result = RunChild(DemoprepBinary(), dir.path(), options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(dir.Snapshot(),
              dry ? FreshDemonstration() : PreparedDemonstration());
  }
}

// The built program under ever smaller address-space limits: from the
// smallest under which it still finishes, down to where it cannot even
// start. Where it starts and memory runs out, it reports and exits with 1;
// no limit makes it abort, and ZIZI.BAT is always empty or complete.
TEST(OutOfMemoryRunTest, TightLimitsGiveTheReportNeverAnAbort) {
  if (UnderSanitizers()) {
    GTEST_SKIP() << "the sanitizers need more address space than a limit "
                    "here leaves";
  }
  const std::string script = Filled(kDemoBat, 32767, ' ');
  const std::string rewritten = Filled(kZiziBat, 32767, ' ');
  auto run = [&](long limit, ScratchDir& dir) {
    Lay(dir, With(FreshDemonstration(), {{"DEMO.BAT", script}}));
    ChildOptions options;
    options.addressSpaceLimit = limit;
    return RunChild(DemoprepBinary(), dir.path(), options);
  };
  constexpr long kStep = 4096;
  long fits = 256L << 20;  // finishes under this limit
  long fails = 0;          // does not
  {
    ScratchDir dir;
    ASSERT_EQ(run(fits, dir).exitStatus, 0);
  }
  while (fits - fails > kStep) {
    const long middle = (fits + fails) / 2 / kStep * kStep;
    ScratchDir dir;
    (run(middle, dir).exitStatus == 0 ? fits : fails) = middle;
  }

  int reported = 0;
  for (long limit = fits - kStep; limit > fits - 1024 * kStep; limit -= kStep) {
    SCOPED_TRACE("address space limit " + std::to_string(limit));
    ScratchDir dir;
    ChildResult result = run(limit, dir);
    std::optional<std::string> ziziBat = dir.Read("ZIZI.BAT");
    EXPECT_TRUE(!ziziBat || ziziBat->empty() || *ziziBat == rewritten)
        << "partial ZIZI.BAT";
    // Below what the runtime needs to start (or the program's image needs
    // to be loaded: status 127), it cannot report.
    if (result.signal != 0 || result.exitStatus == 127) {
      EXPECT_NE(result.signal, SIGABRT) << "aborted";
      break;
    }
    if (result.exitStatus == 0) continue;
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.standardOutput == kRedirectedReport ||
                result.standardOutput == Untrapped("1000:0000"))
        << result.standardOutput;
    ++reported;
  }
  EXPECT_GT(reported, 0) << "no limit let the run start and run out";
}
#endif

}  // namespace
}  // namespace demoprep
