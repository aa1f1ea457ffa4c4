// The words of a failed run's cause line are those of the call that failed,
// as the host gave them: a probe asked afterwards sees the machine as it is
// then, which may differ (a read-only volume that reports no free inode
// says "No space left on device"), and may only add to them. The dry run
// tells the same refusal in the same words. Faults are injected on the real
// host of the system the tests run on.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "prep/dry_run.h"
#include "prep/run_witness.h"
#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/dry_run_report.h"
#include "support/fake_console.h"
#include "support/faulty_files.h"
#include "support/faulty_probes.h"
#include "support/native_temporaries.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

struct CauseWordsCase {
  const char* name;
  HostCall call;  // the first call of this kind meets `fault`
  Fault fault;
  // What the probes answer for a create, if set: for the run, asked after
  // it failed; for the dry run, asked instead of the create.
  std::optional<Probed> create = {};
  // What the probes answer for a write, if set.
  std::optional<Room> write = {};
  std::string cause;  // the run's line on standard error, without "demoprep: "
  // The dry run's line for ZIZI.BAT, where the row pins it.
  std::string dryLine = {};
};

Probed Refused(HostError error, const char* reason) {
  Probed probed;
  probed.error = error;
  probed.reason = reason;
  return probed;
}

class CauseWordsTable : public ::testing::TestWithParam<CauseWordsCase> {};

TEST_P(CauseWordsTable, AreTheFailedCallsOwn) {
  const CauseWordsCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  NativeHost real(dir.path());
  FaultyFiles files(real.files());
  files.FailCall(c.call, 1, c.fault);
  FaultyProbes probes(real.probes());
  probes.create = c.create;
  probes.write = c.write;
  FakeConsole console;
  std::FILE* causes = std::tmpfile();
  ASSERT_NE(causes, nullptr);
  EXPECT_EQ(
      RunTellingCause(files, probes, console, causes, [] { return false; }), 1);
  EXPECT_EQ(TakeContents(causes), "demoprep: " + c.cause + "\n");
  if (c.dryLine.empty()) return;

  ScratchDir told;
  Lay(told, FreshDemonstration());
  NativeHost other(told.path());
  FaultyProbes asked(other.probes());
  asked.create = c.create;
  std::FILE* out = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  EXPECT_EQ(DryRun(other.files(), asked, out, errors), kDryRunWouldStop);
  const std::string printed = TakeContents(out);
  EXPECT_EQ(WiderThan80(printed), std::vector<std::string>{});
  const std::string report = Unwrapped(printed);
  EXPECT_NE(report.find("\n" + c.dryLine + "\n"), std::string::npos) << report;
  EXPECT_EQ(TakeContents(errors), "");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CauseWordsTable,
    ::testing::Values(
        // A read-only volume: the create and the dry run's probe meet it.
        CauseWordsCase{
            .name = "ReadOnlyAtCreate",
            .call = HostCall::kCreate,
            .fault = Fault(HostError::kSharingConflict)
                         .Because("Read-only file system"),
            .create = Refused(HostError::kSharingConflict,
                              "Read-only file system"),
            .cause = "ZIZI.BAT: cannot be created: Read-only file system",
            .dryLine = "ZIZI.BAT: cannot be created: Read-only file system"},
        // One that reports no free inode besides: the probe asked after the
        // run failed says so, and the create's own error is still told.
        CauseWordsCase{
            .name = "ReadOnlyAtCreateWithNoFreeInode",
            .call = HostCall::kCreate,
            .fault = Fault(HostError::kSharingConflict)
                         .Because("Read-only file system"),
            .create = Refused(HostError::kDirectoryFull,
                              "No space left on device"),
            .cause = "ZIZI.BAT: cannot be created: Read-only file system"},
        // A host that keeps no words (the Windows one, for now): the probe's
        // are told, as before.
        CauseWordsCase{
            .name = "NoWordsKeptAtCreate",
            .call = HostCall::kCreate,
            .fault = Fault(HostError::kSharingConflict),
            .create = Refused(HostError::kSharingConflict,
                              "Read-only file system"),
            .cause = "ZIZI.BAT: cannot be created: Read-only file system"},
        // The volume went away under the run.
        CauseWordsCase{
            .name = "NotConnectedAtWrite",
            .call = HostCall::kWriteAtOffset,
            .fault = Fault(HostError::kOther)
                         .Because("Transport endpoint is not connected"),
            .cause = "ZIZI.BAT: cannot be written: Transport endpoint is not "
                     "connected"},
        // A device full to the write where the probe, asked later, finds
        // room (another file was removed meanwhile, say).
        CauseWordsCase{
            .name = "FullAtWrite",
            .call = HostCall::kWriteAtOffset,
            .fault =
                Fault(HostError::kNone, 0).Because("No space left on device"),
            .cause = "ZIZI.BAT: cannot be written: No space left on device"},
        // A write taken short with no error and no words of the host's: the
        // probe tells what stops such a write.
        CauseWordsCase{.name = "ShortWriteWithNoWordsAsksTheProbe",
                       .call = HostCall::kWriteAtOffset,
                       .fault = Fault(HostError::kNone, 0),
                       .write = Room{.fits = 0, .reason = "File too large"},
                       .cause = "ZIZI.BAT: cannot be written: File too large"},
        // The new ZIZI.BAT is in place; only the directory's flush failed.
        CauseWordsCase{
            .name = "DirectoryFlushAfterTheRename",
            .call = HostCall::kCommitReplacement,
            .fault = Fault(HostError::kWriteFault)
                         .AfterTheCall()
                         .Because("Input/output error"),
            .cause = "ZIZI.BAT: cannot be written: Input/output error"},
        // Memory runs out once ZIZI.BAT was made: the open that found it
        // missing before is no cause.
        CauseWordsCase{.name = "OutOfMemoryAfterTheCreate",
                       .call = HostCall::kWriteAtOffset,
                       .fault = Fault::OutOfMemory(),
                       .cause = "ZIZI.BAT: stops the run: Out of memory"},
        // A write the driver lost: it does not read back.
        CauseWordsCase{.name = "DroppedAtWrite",
                       .call = HostCall::kWriteAtOffset,
                       .fault = Fault::Dropped(),
                       .cause = "ZIZI.BAT: does not read back as written"},
        // A read is told as a read, with the reason the host gave.
        CauseWordsCase{.name = "DeviceErrorAtRead",
                       .call = HostCall::kReadAtOffset,
                       .fault = Fault(HostError::kDeviceError)
                                    .Because("Input/output error"),
                       .cause = "DEMO.ZOR: cannot be read: Input/output error"},
        // A write refused with an error of its own is not taken for one the
        // size limit or a full device stopped short, whatever the probe
        // would say of such a write.
        CauseWordsCase{.name = "WriteFaultWithNoWordsAsksNoProbe",
                       .call = HostCall::kWriteAtOffset,
                       .fault = Fault(HostError::kWriteFault),
                       .write = Room{.fits = 0, .reason = "File too large"},
                       .cause = "ZIZI.BAT: cannot be written"},
        CauseWordsCase{
            .name = "NotConnectedAtClose",
            .call = HostCall::kClose,
            .fault = Fault(HostError::kOther)
                         .Because("Transport endpoint is not connected"),
            .cause = "DEMO.ZOR: cannot be closed: Transport endpoint is not "
                     "connected"}),
    CaseName());

}  // namespace
}  // namespace demoprep
