// Fails every host call of a run in turn, with every kind of refusal that
// call can meet, and stops the run dead after every call in turn, with the
// replacement's temporary file unnamed and named. Whatever happens, no byte
// of the user's files may be lost, ZIZI.BAT must be empty or complete, no
// half-made file may stay but the temporary of a run stopped before its
// rename, and the next run must finish the job.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "prep/run_frame.h"
#include "support/demonstration.h"
#include "support/fake_console.h"
#include "support/faulty_files.h"
#include "support/native_temporaries.h"
#include "support/replacement_temporary.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

struct StartingState {
  const char* name;
  std::optional<std::string> ziziBat;
  std::string ziziHeader;
};

const StartingState kStates[] = {
    {"fresh", std::nullopt, kZiziHeader},
    {"empty script, equal headers", std::string(), kDemoHeader},
    {"script present, headers differ", std::string("mine\r\n"), kZiziHeader},
    {"script present, equal headers", std::string("mine\r\n"), kDemoHeader},
};

Files Start(const StartingState& state) {
  Files files =
      With(FreshDemonstration(), {{"ZIZI.ZOR", state.ziziHeader + kZiziBody}});
  if (state.ziziBat) files["ZIZI.BAT"] = *state.ziziBat;
  return files;
}

// What a completed run leaves.
Files Finished(const StartingState& state) {
  Files files = PreparedDemonstration();
  if (state.ziziBat && !state.ziziBat->empty()) {
    files["ZIZI.BAT"] = *state.ziziBat;
  }
  return files;
}

// Everything that may be true of the files after a run that did not finish;
// a temporary may stay only where the run could not remove it. Returns what
// is wrong, or an empty string.
std::string Damage(const ScratchDir& dir, const StartingState& state,
                   bool temporaryMayStay) {
  std::string wrong;
  auto files = dir.Snapshot();
  if (files.size() != WithoutTemporaries(files).size() && !temporaryMayStay) {
    wrong += "temporary left; ";
  }
  files = WithoutTemporaries(std::move(files));
  if (files["DEMO.ZOR"] != kDemoZor) wrong += "DEMO.ZOR changed; ";
  if (files["RUN.EXE"] != kRunExe) wrong += "RUN.EXE changed; ";
  if (files["DEMO.BAT"] != kDemoBat) wrong += "DEMO.BAT changed; ";
  const std::string& zor = files["ZIZI.ZOR"];
  if (zor != state.ziziHeader + kZiziBody && zor != kDemoHeader + kZiziBody) {
    wrong += "ZIZI.ZOR damaged; ";
  }
  if (state.ziziBat && !state.ziziBat->empty()) {
    if (files["ZIZI.BAT"] != *state.ziziBat) wrong += "ZIZI.BAT changed; ";
  } else if (files.count("ZIZI.BAT") && !files["ZIZI.BAT"].empty() &&
             files["ZIZI.BAT"] != kZiziBat) {
    wrong += "ZIZI.BAT partial; ";
  }
  if (files.size() > 5) wrong += "stray files; ";
  return wrong;
}

// The refusals each kind of host call can meet.
std::vector<Fault> FaultsFor(HostCall call) {
  switch (call) {
    case HostCall::kOpen:
      return {Fault(HostError::kNotFound), Fault(HostError::kAccessDenied),
              Fault(HostError::kSharingConflict),
              Fault(HostError::kDeviceError), Fault(HostError::kOther)};
    case HostCall::kCreate:
      return {Fault(HostError::kDirectoryFull), Fault(HostError::kAccessDenied),
              Fault(HostError::kDeviceError)};
    case HostCall::kIdentify:
      return {Fault(HostError::kNotFound), Fault(HostError::kDeviceError)};
    case HostCall::kClose:
      return {Fault(HostError::kOther), Fault(HostError::kSharingConflict),
              Fault(HostError::kDeviceError)};
    // A read that stops early without a refusal is the end of the file, not a
    // fault; a refusal may come after part of the bytes.
    case HostCall::kReadAtOffset:
      return {Fault(HostError::kDeviceError), Fault(HostError::kDeviceError, 3),
              Fault(HostError::kSharingConflict)};
    // The read back of what was written: a refusal, or bytes that differ
    // (a driver that dropped the write).
    case HostCall::kReadAnewAtOffset:
      return {Fault(HostError::kDeviceError), Fault(HostError::kOther)};
    case HostCall::kWriteAtOffset:
      return {Fault(HostError::kNone, 0), Fault(HostError::kNone, 5),
              Fault(HostError::kWriteFault, 2),
              Fault(HostError::kSharingConflict),
              Fault(HostError::kAccessDenied)};
    case HostCall::kTruncate:
      return {Fault(HostError::kOther)};
    case HostCall::kFlush:
      return {Fault(HostError::kWriteFault), Fault(HostError::kDeviceFull)};
    // Any refusal to begin a replacement makes the write go in place.
    case HostCall::kBeginReplacement:
      return {Fault(HostError::kAccessDenied), Fault(HostError::kDirectoryFull),
              Fault(HostError::kDeviceError)};
    case HostCall::kCommitReplacement:
      return {Fault(HostError::kDeviceError), Fault(HostError::kDirectoryFull),
              Fault(HostError::kOther)};
    // The temporary cannot be removed: it stays.
    case HostCall::kDiscardReplacement:
      return {Fault(HostError::kOther)};
  }
  return {};
}

struct Outcome {
  int status = -1;
  bool stopped = false;
  std::string output;
};

Outcome RunOnce(const ScratchDir& dir, NativeTemporaries temporaries,
                const std::function<void(FaultyFiles&)>& arrange,
                std::vector<HostCall>* calls = nullptr) {
  const std::unique_ptr<NativeHost> real =
      MakeNativeHost(dir.path(), temporaries);
  FaultyFiles host(real->files());
  FakeConsole console;
  arrange(host);
  Outcome outcome;
  try {
    outcome.status = RunProgram(host, console);
  } catch (const HostStopped&) {
    outcome.stopped = true;
  }
  outcome.output = console.standardOutput;
  if (calls) *calls = host.calls();
  return outcome;
}

struct Sweep {
  const char* name;
  NativeTemporaries temporaries;
};

const Sweep kSweeps[] = {
#if !defined(_WIN32)
    {"unnamed temporary", NativeTemporaries::kUnnamedWherePossible},
#endif
    {"named temporary", NativeTemporaries::kNamed},
};

// Checks what one faulty run left and that a clean run then finishes.
void CheckRecovery(const Sweep& sweep, const StartingState& state,
                   const std::string& point, bool temporaryMayStay,
                   const std::function<void(FaultyFiles&)>& arrange) {
  ScratchDir dir;
  Lay(dir, Start(state));
  Outcome faulty = RunOnce(dir, sweep.temporaries, arrange);
  SCOPED_TRACE(std::string(sweep.name) + ", " + state.name + ", " + point);
  if (faulty.status == 0) {
    EXPECT_EQ(dir.Snapshot(), Finished(state))
        << "exit status 0 with the work undone";
  } else if (!faulty.stopped) {
    EXPECT_EQ(faulty.status, 1);
    EXPECT_FALSE(faulty.output.empty()) << "a failure without the report";
  }
  EXPECT_EQ(Damage(dir, state, temporaryMayStay || faulty.stopped), "");
  Outcome next = RunOnce(dir, sweep.temporaries, [](FaultyFiles&) {});
  EXPECT_EQ(next.status, 0) << "the next run did not finish";
  EXPECT_EQ(WithoutTemporaries(dir.Snapshot()), Finished(state));
}

TEST(FaultSweepTest, EveryFaultAndEveryStopLeavesARecoverableDemonstration) {
  int points = 0;
  for (const Sweep& sweep : kSweeps) {
    for (const StartingState& state : kStates) {
      std::vector<HostCall> calls;
      {
        ScratchDir dir;
        Lay(dir, Start(state));
        ASSERT_EQ(RunOnce(
                      dir, sweep.temporaries, [](FaultyFiles&) {}, &calls)
                      .status,
                  0)
            << state.name;
        ASSERT_EQ(dir.Snapshot(), Finished(state)) << state.name;
      }
      for (std::size_t k = 1; k <= calls.size(); ++k) {
        const HostCall call = calls[k - 1];
        for (const Fault& fault : FaultsFor(call)) {
          const std::string point =
              "call " + std::to_string(k) + " " + HostCallName(call) +
              " fails (" + HostErrorName(fault.error) +
              (fault.transfer ? ", moves " + std::to_string(*fault.transfer)
                              : std::string()) +
              ")";
          CheckRecovery(sweep, state, point, false, [&](FaultyFiles& host) {
            host.FailCall(static_cast<int>(k), fault);
          });
          ++points;
        }
        CheckRecovery(
            sweep, state, "stops dead after call " + std::to_string(k), true,
            [&](FaultyFiles& host) { host.StopAfter(static_cast<int>(k)); });
        ++points;
      }
    }
  }
  std::printf(
      "fault sweep: %d fault points over %zu starting states and %zu kinds "
      "of temporary\n",
      points, std::size(kStates), std::size(kSweeps));
}

// A failed run calls DiscardReplacement only when the replacement failed, so
// the sweep of a clean run never meets it: fail the write, then the removal.
TEST(FaultSweepTest, ATemporaryThatCannotBeRemovedIsAllThatStays) {
  for (const Sweep& sweep : kSweeps) {
    const StartingState& fresh = kStates[0];
    CheckRecovery(sweep, fresh, "write fails, then its removal",
                  sweep.temporaries == NativeTemporaries::kNamed,
                  [](FaultyFiles& host) {
                    host.FailCall(HostCall::kWriteAtOffset, 1,
                                  Fault(HostError::kWriteFault, 4));
                    host.FailCall(HostCall::kDiscardReplacement, 1,
                                  Fault(HostError::kOther));
                  });
  }
}

}  // namespace
}  // namespace demoprep
