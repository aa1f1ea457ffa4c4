// The frame of the run in one process, on the fault-injecting host: what the
// user is shown and the exit status, whatever failure arrives.
#include "prep/run_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/fake_console.h"
#include "support/faulty_files.h"
#include "support/native_host.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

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

struct FailureCase {
  const char* what;
  std::function<void(ScratchDir&, FaultyFiles&)> arrange;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.what;
  }
};

class TrappedFailureTest : public RunFrameTest,
                           public ::testing::WithParamInterface<FailureCase> {};

// Whatever the failure, the user sees the same report, the tone sounds once
// and the run ends with status 1 and every file closed.
TEST_P(TrappedFailureTest, GivesTheOneReport) {
  GetParam().arrange(dir, host);
  console.inputIsTerminal = true;  // the key prompt is never part of the report
  EXPECT_EQ(RunProgram(host, console), 1);
  EXPECT_EQ(console.standardOutput, kRedirectedReport);
  ASSERT_EQ(console.tonesStarted.size(), 1u);
  EXPECT_EQ(console.tonesStarted[0], std::make_pair(440, 549));
  EXPECT_GE(console.tonesStopped, 1);
  EXPECT_EQ(console.keysAwaited, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TrappedFailureTest,
    ::testing::Values(
        FailureCase{"NoWorkspaceToken",
                    [](ScratchDir& d, FaultyFiles&) {
                      d.Write("DEMO.BAT", kClosingMessage);
                    }},
        FailureCase{"WriteFault",
                    [](ScratchDir&, FaultyFiles& h) {
                      h.FailCall(HostCall::kWriteAtOffset, 1,
                                 Fault(HostError::kWriteFault));
                    }},
        FailureCase{"FileNotFound",
                    [](ScratchDir& d, FaultyFiles&) {
                      d.Write("RUN.EXE", ""),
                          ::unlink(d.PathOf("RUN.EXE").c_str());
                    }},
        FailureCase{"DeviceError",
                    [](ScratchDir&, FaultyFiles& h) {
                      h.FailCall(HostCall::kReadAtOffset, 1,
                                 Fault(HostError::kDeviceError));
                    }},
        FailureCase{"DiskFull",
                    [](ScratchDir&, FaultyFiles& h) {
                      h.FailCall(HostCall::kWriteAtOffset, 1,
                                 Fault(HostError::kNone, 3));
                    }},
        FailureCase{
            "InputPastEnd",
            [](ScratchDir& d, FaultyFiles&) { d.Write("ZIZI.ZOR", "short"); }},
        FailureCase{"TooManyFiles",
                    [](ScratchDir&, FaultyFiles& h) {
                      h.FailCall(HostCall::kCreate, 1,
                                 Fault(HostError::kDirectoryFull));
                    }},
        FailureCase{"DeviceUnavailable",
                    [](ScratchDir&, FaultyFiles& h) {
                      h.FailCall(HostCall::kOpen, 1,
                                 Fault(HostError::kDeviceUnavailable));
                    }},
        FailureCase{"PermissionDenied",
                    [](ScratchDir&, FaultyFiles& h) {
                      h.FailCall(HostCall::kOpen, 2,
                                 Fault(HostError::kSharingConflict));
                    }},
        FailureCase{"DiskNotReady",
                    [](ScratchDir&, FaultyFiles& h) {
                      h.FailCall(HostCall::kOpen, 3,
                                 Fault(HostError::kNotReady));
                    }},
        FailureCase{"DiskMediaError",
                    [](ScratchDir&, FaultyFiles& h) {
                      h.FailCall(HostCall::kReadAtOffset, 2,
                                 Fault(HostError::kUnknownMedium));
                    }},
        FailureCase{"PathFileAccessError",
                    [](ScratchDir&, FaultyFiles& h) {
                      h.FailCall(HostCall::kClose, 1, Fault(HostError::kOther));
                    }},
        FailureCase{"PathNotFound",
                    [](ScratchDir&, FaultyFiles& h) {
                      h.FailCall(HostCall::kOpen, 1,
                                 Fault(HostError::kPathNotFound));
                    }}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(RunFrameTest, TheTrapRunsOnceAndTheFinalStepHasNothingLeftToClose) {
  dir.Write("DEMO.BAT", "no token");
  EXPECT_EQ(RunProgram(host, console), 1);
  EXPECT_EQ(console.tonesStarted.size(), 1u);
  // After the trap's close-all, the final step and the end of the run make no
  // further host call.
  EXPECT_EQ(host.calls().back(), HostCall::kClose);
  EXPECT_EQ(console.standardOutput, kRedirectedReport);
}

// A close that fails inside the trap cannot be trapped again: its text and
// location are written as they are, and a user at a terminal is asked for a
// key before the run ends.
TEST_F(RunFrameTest, AFailureInsideTheTrapIsReportedUntrapped) {
  const std::string untrapped =
      UntrappedReport("Path/File access error", "1000:0102");
  for (bool terminal : {false, true}) {
    NativeHost fresh(dir.path());
    FaultyFiles faulty(fresh.files());
    FakeConsole fresh_console;
    fresh_console.outputIsTerminal = terminal;
    fresh_console.inputIsTerminal = terminal;
    // The header read fails with slot 1 open, and closing it in the trap fails.
    faulty.FailCall(HostCall::kReadAtOffset, 1, Fault(HostError::kDeviceError));
    faulty.FailCall(HostCall::kClose, 1, Fault(HostError::kOther));
    EXPECT_EQ(RunProgram(faulty, fresh_console), 1);
    const std::string prompt = terminal ? kKeyPrompt + "\r\n" : "";
    EXPECT_EQ(fresh_console.standardOutput, untrapped + prompt) << terminal;
    EXPECT_EQ(fresh_console.keysAwaited, terminal ? 1 : 0);
    EXPECT_EQ(fresh_console.tonesStarted.size(), 1u);
    EXPECT_GE(fresh_console.tonesStopped, 1);
  }
}

TEST_F(RunFrameTest, NoKeyPromptWhenStandardInputIsNotATerminal) {
  console.outputIsTerminal = true;
  console.inputIsTerminal = false;
  host.FailCall(HostCall::kReadAtOffset, 1, Fault(HostError::kDeviceError));
  host.FailCall(HostCall::kClose, 1, Fault(HostError::kOther));
  EXPECT_EQ(RunProgram(host, console), 1);
  EXPECT_EQ(console.keysAwaited, 0);
}

}  // namespace
}  // namespace demoprep
