// The frame of the run in one process, on the fault-injecting host: what the
// user is shown and the exit status, whatever failure arrives.
#include "prep/run_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/faulty_host.h"
#include "support/native_host.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

class RunFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { Lay(dir, FreshDemonstration()); }

  ScratchDir dir;
  NativeHost real{dir.path()};
  FaultyHost host{real};
};

TEST_F(RunFrameTest, ACompletedRunShowsNothingButTheClearedScreen) {
  EXPECT_EQ(RunProgram(host), 0);
  EXPECT_EQ(host.standardOutput, "");
  EXPECT_TRUE(host.tonesStarted.empty());
  EXPECT_EQ(host.keysAwaited, 0);
  EXPECT_NE(host.screenBytes.find("\x1b[2J"), std::string::npos);
}

struct FailureCase {
  const char* name;
  std::function<void(ScratchDir&, FaultyHost&)> arrange;
};

class TrappedFailureTest : public RunFrameTest,
                           public ::testing::WithParamInterface<FailureCase> {};

// Whatever the failure, the user sees the same report, the tone sounds once
// and the run ends with status 1 and every file closed.
TEST_P(TrappedFailureTest, GivesTheOneReport) {
  GetParam().arrange(dir, host);
  host.inputIsTerminal = true;  // the key prompt is never part of the report
  EXPECT_EQ(RunProgram(host), 1);
  EXPECT_EQ(host.standardOutput, kRedirectedReport);
  ASSERT_EQ(host.tonesStarted.size(), 1u);
  EXPECT_EQ(host.tonesStarted[0], std::make_pair(440, 549));
  EXPECT_GE(host.tonesStopped, 1);
  EXPECT_EQ(host.keysAwaited, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TrappedFailureTest,
    ::testing::Values(
        FailureCase{"NoWorkspaceToken",
                    [](ScratchDir& d, FaultyHost&) {
                      d.Write("DEMO.BAT", kClosingMessage);
                    }},
        FailureCase{"WriteFault",
                    [](ScratchDir&, FaultyHost& h) {
                      h.FailCall(HostCall::kWriteAtOffset, 1,
                                 Fault(HostError::kWriteFault));
                    }},
        FailureCase{"FileNotFound",
                    [](ScratchDir& d, FaultyHost&) {
                      d.Write("RUN.EXE", ""),
                          ::unlink(d.PathOf("RUN.EXE").c_str());
                    }},
        FailureCase{"DeviceError",
                    [](ScratchDir&, FaultyHost& h) {
                      h.FailCall(HostCall::kReadAtOffset, 1,
                                 Fault(HostError::kDeviceError));
                    }},
        FailureCase{"DiskFull",
                    [](ScratchDir&, FaultyHost& h) {
                      h.FailCall(HostCall::kWriteAtOffset, 1,
                                 Fault(HostError::kNone, 3));
                    }},
        FailureCase{
            "InputPastEnd",
            [](ScratchDir& d, FaultyHost&) { d.Write("ZIZI.ZOR", "short"); }},
        FailureCase{"TooManyFiles",
                    [](ScratchDir&, FaultyHost& h) {
                      h.FailCall(HostCall::kCreate, 1,
                                 Fault(HostError::kDirectoryFull));
                    }},
        FailureCase{"DeviceUnavailable",
                    [](ScratchDir&, FaultyHost& h) {
                      h.FailCall(HostCall::kOpen, 1,
                                 Fault(HostError::kDeviceUnavailable));
                    }},
        FailureCase{"PermissionDenied",
                    [](ScratchDir&, FaultyHost& h) {
                      h.FailCall(HostCall::kOpen, 2,
                                 Fault(HostError::kSharingConflict));
                    }},
        FailureCase{"DiskNotReady",
                    [](ScratchDir&, FaultyHost& h) {
                      h.FailCall(HostCall::kOpen, 3,
                                 Fault(HostError::kNotReady));
                    }},
        FailureCase{"DiskMediaError",
                    [](ScratchDir&, FaultyHost& h) {
                      h.FailCall(HostCall::kReadAtOffset, 2,
                                 Fault(HostError::kUnknownMedium));
                    }},
        FailureCase{"PathFileAccessError",
                    [](ScratchDir&, FaultyHost& h) {
                      h.FailCall(HostCall::kClose, 1, Fault(HostError::kOther));
                    }},
        FailureCase{"PathNotFound",
                    [](ScratchDir&, FaultyHost& h) {
                      h.FailCall(HostCall::kOpen, 1,
                                 Fault(HostError::kPathNotFound));
                    }}),
    CaseName());

TEST_F(RunFrameTest, TheTrapRunsOnceAndTheFinalStepHasNothingLeftToClose) {
  dir.Write("DEMO.BAT", "no token");
  EXPECT_EQ(RunProgram(host), 1);
  EXPECT_EQ(host.tonesStarted.size(), 1u);
  // After the trap's close-all, the final step and the end of the run make no
  // further host call.
  EXPECT_EQ(host.calls().back(), HostCall::kClose);
  EXPECT_EQ(host.standardOutput, kRedirectedReport);
}

// A close that fails inside the trap cannot be trapped again: its text and
// location are written as they are, and a user at a terminal is asked for a
// key before the run ends.
TEST_F(RunFrameTest, AFailureInsideTheTrapIsReportedUntrapped) {
  const std::string untrapped =
      UntrappedReport("Path/File access error", "1000:0102");
  for (bool terminal : {false, true}) {
    NativeHost fresh(dir.path());
    FaultyHost faulty(fresh);
    faulty.outputIsTerminal = terminal;
    faulty.inputIsTerminal = terminal;
    // The header read fails with slot 1 open, and closing it in the trap fails.
    faulty.FailCall(HostCall::kReadAtOffset, 1, Fault(HostError::kDeviceError));
    faulty.FailCall(HostCall::kClose, 1, Fault(HostError::kOther));
    EXPECT_EQ(RunProgram(faulty), 1);
    const std::string prompt = terminal ? kKeyPrompt + "\r\n" : "";
    EXPECT_EQ(faulty.standardOutput, untrapped + prompt) << terminal;
    EXPECT_EQ(faulty.keysAwaited, terminal ? 1 : 0);
    EXPECT_EQ(faulty.tonesStarted.size(), 1u);
    EXPECT_GE(faulty.tonesStopped, 1);
  }
}

TEST_F(RunFrameTest, NoKeyPromptWhenStandardInputIsNotATerminal) {
  host.outputIsTerminal = true;
  host.inputIsTerminal = false;
  host.FailCall(HostCall::kReadAtOffset, 1, Fault(HostError::kDeviceError));
  host.FailCall(HostCall::kClose, 1, Fault(HostError::kOther));
  EXPECT_EQ(RunProgram(host), 1);
  EXPECT_EQ(host.keysAwaited, 0);
}

}  // namespace
}  // namespace demoprep
