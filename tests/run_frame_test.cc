// The frame of the run in one process, on the fault-injecting host: what the
// user is shown and the exit status, whatever failure arrives.
#include "prep/run_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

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

class RunFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { Lay(dir, FreshDemonstration()); }

  ScratchDir dir;
  NativeHost real{dir.path()};
  FaultyFiles host{real.files()};
  FakeConsole console;
};

TEST_F(RunFrameTest, ACompletedRunShowsNothingButTheClearedScreen) {
  EXPECT_EQ(RunProgram(host, console), 0);
  EXPECT_EQ(console.standardOutput, "");
  EXPECT_TRUE(console.tonesStarted.empty());
  EXPECT_EQ(console.keysAwaited, 0);
  EXPECT_NE(console.screenBytes.find("\x1b[2J"), std::string::npos);
}

// A host call made to fail: the `occurrence`-th call of `call` meets
// `fault`.
struct FailedCall {
  HostCall call;
  int occurrence;
  Fault fault;
};

struct FailureCase {
  const char* name;
  std::optional<FailedCall> fails = {};  // if set
  // What the directory holds instead of the fresh demonstration's, if set.
  std::function<void(ScratchDir&)> lay = {};
  // The failure comes before any write: every file stays as it was laid.
  bool untouched = false;
};

class TrappedFailureTest : public RunFrameTest,
                           public ::testing::WithParamInterface<FailureCase> {};

// Whatever the failure, the user sees the same report, the tone sounds once
// and the run ends with status 1 and every file closed.
TEST_P(TrappedFailureTest, GivesTheOneReport) {
  const FailureCase& c = GetParam();
  if (c.lay) c.lay(dir);
  if (c.fails)
    host.FailCall(c.fails->call, c.fails->occurrence, c.fails->fault);
  console.inputIsTerminal = true;  // the key prompt is never part of the report
  const Files laid = dir.Snapshot();
  EXPECT_EQ(RunProgram(host, console), 1);
  if (c.untouched) {
    EXPECT_EQ(dir.Snapshot(), laid);
  }
  EXPECT_EQ(console.standardOutput, kRedirectedReport);
  ASSERT_EQ(console.tonesStarted.size(), 1u);
  EXPECT_EQ(console.tonesStarted[0], std::make_pair(440, 549));
  EXPECT_GE(console.tonesStopped, 1);
  EXPECT_EQ(console.keysAwaited, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TrappedFailureTest,
    ::testing::Values(
        FailureCase{
            .name = "NoWorkspaceToken",
            .lay = [](ScratchDir& d) { d.Write("DEMO.BAT", kClosingMessage); }},
        FailureCase{.name = "WriteFault",
                    .fails = FailedCall{HostCall::kWriteAtOffset, 1,
                                        Fault(HostError::kWriteFault)}},
        FailureCase{
            .name = "FileNotFound",
            .lay =
                [](ScratchDir& d) { ::unlink(d.PathOf("RUN.EXE").c_str()); }},
        FailureCase{.name = "DeviceError",
                    .fails = FailedCall{HostCall::kReadAtOffset, 1,
                                        Fault(HostError::kDeviceError)}},
        // The read of a ZIZI.BAT the Append open finds with bytes in it:
        // ZIZI.ZOR's header, which differs, is not written after it.
        FailureCase{.name = "DeviceErrorAtTheAppendOpen",
                    .fails = FailedCall{HostCall::kReadAtOffset, 3,
                                        Fault(HostError::kDeviceError)},
                    .lay = [](ScratchDir& d) { d.Write("ZIZI.BAT", kZiziBat); },
                    .untouched = true},
        FailureCase{.name = "DiskFull",
                    .fails = FailedCall{HostCall::kWriteAtOffset, 1,
                                        Fault(HostError::kNone, 3)}},
        FailureCase{.name = "InputPastEnd",
                    .lay = [](ScratchDir& d) { d.Write("ZIZI.ZOR", "short"); }},
        FailureCase{.name = "TooManyFiles",
                    .fails = FailedCall{HostCall::kCreate, 1,
                                        Fault(HostError::kDirectoryFull)}},
        FailureCase{.name = "DeviceUnavailable",
                    .fails = FailedCall{HostCall::kOpen, 1,
                                        Fault(HostError::kDeviceUnavailable)}},
        FailureCase{.name = "PermissionDenied",
                    .fails = FailedCall{HostCall::kOpen, 2,
                                        Fault(HostError::kSharingConflict)}},
        FailureCase{.name = "DiskNotReady",
                    .fails = FailedCall{HostCall::kOpen, 3,
                                        Fault(HostError::kNotReady)}},
        FailureCase{.name = "DiskMediaError",
                    .fails = FailedCall{HostCall::kReadAtOffset, 2,
                                        Fault(HostError::kUnknownMedium)}},
        FailureCase{
            .name = "PathFileAccessError",
            .fails = FailedCall{HostCall::kClose, 1, Fault(HostError::kOther)}},
        FailureCase{.name = "PathNotFound",
                    .fails = FailedCall{HostCall::kOpen, 1,
                                        Fault(HostError::kPathNotFound)}}),
    CaseName());

// ZIZI.ZOR's header slot, refused reading and writing, is opened for writing
// alone; the header is written through it all the same.
TEST_F(RunFrameTest, TheHeaderIsWrittenThroughAWriteOnlyOpen) {
  dir.Write("ZIZI.BAT", kZiziBat);  // prepared: the header is all that is left
  // The presence checks' three opens, the Append open, then the header's.
  host.FailCall(HostCall::kOpen, 5, Fault(HostError::kAccessDenied));
  EXPECT_EQ(RunProgram(host, console), 0);
  EXPECT_EQ(console.standardOutput, "");
  EXPECT_EQ(dir.Snapshot(), PreparedDemonstration());
  EXPECT_EQ(
      std::count(host.calls().begin(), host.calls().end(), HostCall::kOpen), 6)
      << "the header slot was not opened again, for writing";
}

TEST_F(RunFrameTest, TheTrapRunsOnceAndTheFinalStepHasNothingLeftToClose) {
  dir.Write("DEMO.BAT", "no token");
  EXPECT_EQ(RunProgram(host, console), 1);
  EXPECT_EQ(console.tonesStarted.size(), 1u);
  // After the trap's close-all, the final step and the end of the run make no
  // further host call.
  EXPECT_EQ(host.calls().back(), HostCall::kClose);
  EXPECT_EQ(console.standardOutput, kRedirectedReport);
}

// Standard output and input, terminals or not, and what the user is asked
// then.
struct TerminalCase {
  const char* name;
  bool outputIsTerminal;
  bool inputIsTerminal;
  bool asked;  // for a key, after the untrapped report
};

class UntrappedFailureTest
    : public RunFrameTest,
      public ::testing::WithParamInterface<TerminalCase> {};

// A close that fails inside the trap cannot be trapped again: its text and
// location are written as they are, and a user at a terminal is asked for a
// key before the run ends; no key prompt when standard input is not a
// terminal.
TEST_P(UntrappedFailureTest, IsReportedAsItIs) {
  const TerminalCase& c = GetParam();
  console.outputIsTerminal = c.outputIsTerminal;
  console.inputIsTerminal = c.inputIsTerminal;
  // The header read fails with slot 1 open, and closing it in the trap fails.
  host.FailCall(HostCall::kReadAtOffset, 1, Fault(HostError::kDeviceError));
  host.FailCall(HostCall::kClose, 1, Fault(HostError::kOther));
  EXPECT_EQ(RunProgram(host, console), 1);
  const std::string prompt = c.asked ? kKeyPrompt + "\r\n" : "";
  EXPECT_EQ(console.standardOutput,
            UntrappedReport("Path/File access error", "1000:0102") + prompt);
  EXPECT_EQ(console.keysAwaited, c.asked ? 1 : 0);
  EXPECT_EQ(console.tonesStarted.size(), 1u);
  EXPECT_GE(console.tonesStopped, 1);
  if (!c.asked) {
    EXPECT_TRUE(console.waits.empty());
    return;
  }
  // The prompt is on the screen through a pause before the key is waited
  // for, so that a key already on its way is not the one that ends the run.
  const std::size_t prompted = console.standardOutput.size() - 2;
  ASSERT_EQ(console.waits.size(), 2u);
  EXPECT_FALSE(console.waits[0].forKey);
  EXPECT_GT(console.waits[0].milliseconds, 0);
  EXPECT_EQ(console.waits[0].outputBefore, prompted);
  EXPECT_TRUE(console.waits[1].forKey);
  EXPECT_EQ(console.waits[1].outputBefore, prompted);
}

// On a terminal, a run that completes and one whose failure is trapped end
// at once: no pause, no key wait.
TEST_F(RunFrameTest, OnATerminalOnlyAnUntrappedFailureWaits) {
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "trapped failure" : "completed");
    FaultyFiles files{real.files()};
    if (fails) {
      files.FailCall(HostCall::kReadAtOffset, 1,
                     Fault(HostError::kDeviceError));
    }
    FakeConsole terminal;
    terminal.outputIsTerminal = true;
    terminal.inputIsTerminal = true;
    EXPECT_EQ(RunProgram(files, terminal), fails ? 1 : 0);
    EXPECT_TRUE(terminal.waits.empty());
    EXPECT_EQ(terminal.keysAwaited, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, UntrappedFailureTest,
    ::testing::Values(TerminalCase{.name = "Redirected",
                                   .outputIsTerminal = false,
                                   .inputIsTerminal = false,
                                   .asked = false},
                      TerminalCase{.name = "OnATerminal",
                                   .outputIsTerminal = true,
                                   .inputIsTerminal = true,
                                   .asked = true},
                      TerminalCase{.name = "InputNotATerminal",
                                   .outputIsTerminal = true,
                                   .inputIsTerminal = false,
                                   .asked = false}),
    CaseName());

}  // namespace
}  // namespace demoprep
