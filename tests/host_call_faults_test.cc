// Each system call the POSIX host makes to replace ZIZI.BAT, to decide
// whether it may, and to ask what a run would meet, refused one at a time:
// a run then completes with ZIZI.BAT written, through a new file or where
// it is, or reports, and leaves no temporary beside it either way; the
// cause line of a run that reports is in the words of the dry run that met
// the same refusal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/native_host.h"
#include "prep/dry_run.h"
#include "prep/run_witness.h"
#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/dry_run_report.h"
#include "support/failing_call.h"
#include "support/fake_console.h"
#include "support/file_systems.h"
#include "support/replacement_temporary.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

// The demonstration with an empty ZIZI.BAT that asks every call of a
// replacement: another user's, with mode bits the umask takes from a new
// file, an attribute of its own, in a directory whose default ACL a new file
// gets and ZIZI.BAT has not.
Unmet LayDemonstration(const ScratchDir& dir) {
  Lay(dir, With(FreshDemonstration(), {{"ZIZI.BAT", ""}}));
  const std::string zizi = dir.PathOf("ZIZI.BAT");
  if (::chown(zizi.c_str(), UnprivilegedUid(), UnprivilegedGid()) != 0 ||
      ::chmod(zizi.c_str(), 0666) != 0) {
    return std::string("cannot give ZIZI.BAT another owner: ") +
           std::strerror(errno);
  }
  if (::setxattr(zizi.c_str(), "user.demoprep", "kept", 4, 0) != 0) {
    return std::string("the file system takes no user attribute: ") +
           std::strerror(errno);
  }
  const Ran acl = Shell("setfacl -d -m u:4242:rwx " + dir.path());
  if (acl.status != 0) return "the file system takes no ACL: " + acl.output;
  return std::nullopt;
}

struct Told {
  int status = -1;
  std::string out;  // the dry run's report, or the run's cause line
};

Told RealRun(const ScratchDir& dir) {
  NativeHost host(dir.path());
  FakeConsole console;
  std::FILE* causes = std::tmpfile();
  Told told;
  told.status = RunTellingCause(host.files(), host.probes(), console, causes,
                                [] { return false; });
  told.out = TakeContents(causes);
  return told;
}

Told DryRunOf(const ScratchDir& dir) {
  NativeHost host(dir.path());
  std::FILE* out = std::tmpfile();
  std::FILE* errors = std::tmpfile();
  Told told;
  told.status = DryRun(host.files(), host.probes(), out, errors);
  told.out = TakeContents(out) + TakeContents(errors);
  return told;
}

// The line the report gives ZIZI.BAT, its continuations joined to it, or
// what stands for none.
std::string ZiziLine(const std::string& printed) {
  const std::string report = Unwrapped(printed);
  const std::size_t at = report.find("\nZIZI.BAT: ");
  if (at == std::string::npos) return "<no ZIZI.BAT line>";
  return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
}

// What a run that wrote ZIZI.BAT where it is tells of it, and why.
std::string InPlace(const std::string& why) {
  return "would get " + std::to_string(kZiziBat.size()) +
         " bytes made from DEMO.BAT, " + kWrittenInPlaceWords + ": " + why;
}
const std::string kThroughRename =
    "would get " + std::to_string(kZiziBat.size()) +
    " bytes made from DEMO.BAT, " + kPutInPlaceWords;

// What a reader can tell of ZIZI.BAT but its bytes and its inode.
struct Traits {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  std::string attributes;  // their names, each followed by a 0 byte

  bool operator==(const Traits&) const = default;
};

void PrintTo(const Traits& t, std::ostream* out) {
  std::string names = t.attributes;
  std::replace(names.begin(), names.end(), '\0', ' ');
  *out << "owner " << t.uid << ':' << t.gid << ", mode 0" << std::oct << t.mode
       << std::dec << ", attributes " << names;
}

Traits TraitsOf(const std::string& path, ino_t* inode) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  *inode = info.st_ino;
  std::string names(4096, '\0');
  const ssize_t got = ::listxattr(path.c_str(), names.data(), names.size());
  names.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return {info.st_uid, info.st_gid, info.st_mode & 07777, names};
}

enum class Ends {
  kReplaced,  // ZIZI.BAT written through a new file put in its place
  kInPlace,   // ZIZI.BAT written where it is
  kReports,   // the run reports; ZIZI.BAT as it was
};

struct CallFaultCase {
  const char* name;
  const char* call;  // the entry of PosixCalls that refuses
  int error;
  int nth = 0;     // the run's call that refuses; 0: the run makes none
  int dryNth = 0;  // the dry run's that stands for it; 0: it makes none
  int times = 1;   // the calls from those on that refuse
  Ends ends = Ends::kReplaced;
  std::string cause = {};  // kReports: the cause line, after "ZIZI.BAT: "
  // The dry run's ZIZI.BAT line after "ZIZI.BAT: empty; ", with its call
  // refused.
  std::string dryTold = {};
  // A call whose first refuses too, in the run and in the dry run alike.
  const char* alsoCall = nullptr;
  int alsoError = 0;
};

// Arms the row's other refusal, when it has one.
void ArmAlso(const CallFaultCase& c, std::optional<FailingCall>* also) {
  if (c.alsoCall != nullptr) also->emplace(c.alsoCall, 1, c.alsoError);
}

class HostCallFaultTable : public ::testing::TestWithParam<CallFaultCase> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root to give ZIZI.BAT another owner";
    }
  }
};

// The run with the call refused ends as the row says, leaves no temporary
// and ZIZI.BAT with every trait it had; the dry run with the same call
// refused tells the same way of writing it, and why.
TEST_P(HostCallFaultTable, EndsAsTheDryRunTellsAndLeavesNothingBehind) {
  const CallFaultCase& c = GetParam();
  if (c.nth > 0) {
    ScratchDir dir;
    if (Unmet unmet = LayDemonstration(dir)) GTEST_SKIP() << *unmet;
    const Files before = dir.Snapshot();
    ino_t inode = 0;
    const Traits traits = TraitsOf(dir.PathOf("ZIZI.BAT"), &inode);
    Told run;
    {
      std::optional<FailingCall> also;
      ArmAlso(c, &also);
      FailingCall failing(c.call, c.nth, c.error, c.times);
      run = RealRun(dir);
      ASSERT_TRUE(failing.met()) << "the run made " << failing.calls();
    }
    ino_t after = 0;
    EXPECT_EQ(TraitsOf(dir.PathOf("ZIZI.BAT"), &after), traits);
    if (c.ends == Ends::kReports) {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "demoprep: ZIZI.BAT: " + c.cause + "\n");
      EXPECT_EQ(dir.Snapshot(), before);
    } else {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "");
      // PreparedDemonstration() has the names the run began with: no
      // temporary is among them.
      EXPECT_EQ(dir.Snapshot(), PreparedDemonstration());
      EXPECT_EQ(after == inode, c.ends == Ends::kInPlace);
    }
    if (c.dryNth > 0) {
      EXPECT_EQ(c.ends == Ends::kInPlace,
                c.dryTold.find(std::string(", ") + kWrittenInPlaceWords) !=
                    std::string::npos)
          << "the dry run tells another way of writing ZIZI.BAT";
    }
  }
  if (c.dryNth > 0 || c.nth == 0) {
    ScratchDir dir;
    if (Unmet unmet = LayDemonstration(dir)) GTEST_SKIP() << *unmet;
    const Files before = dir.Snapshot();
    Told dry;
    {
      std::optional<FailingCall> also;
      ArmAlso(c, &also);
      FailingCall failing(c.call, c.dryNth, c.error, c.times);
      dry = DryRunOf(dir);
      ASSERT_TRUE(failing.met()) << "the dry run made " << failing.calls();
    }
    EXPECT_EQ(ZiziLine(dry.out), "ZIZI.BAT: empty; " + c.dryTold) << dry.out;
    EXPECT_EQ(WiderThan80(dry.out), std::vector<std::string>{});
    EXPECT_EQ(dir.Snapshot(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HostCallFaultTable,
    ::testing::Values(
        // Whether it may be replaced at all.
        CallFaultCase{.name = "EntryUnseen",
                      .call = "statx",
                      .error = EIO,
                      .nth = 1,
                      .dryNth = 6,
                      .ends = Ends::kInPlace,
                      .dryTold = InPlace("Input/output error")},
        // A directory whose flags cannot be read has none.
        CallFaultCase{.name = "DirectoryFlagsUnread",
                      .call = "ioctl",
                      .error = ENOTTY,
                      .nth = 1,
                      .dryNth = 1,
                      .dryTold = kThroughRename},
        CallFaultCase{
            .name = "VolumeUnseen",
            .call = "fstatfs",
            .error = EIO,
            .nth = 3,
            .dryNth = 3,
            .ends = Ends::kInPlace,
            .dryTold = InPlace("Cannot be looked at: Input/output error")},
        CallFaultCase{.name = "FileFlagsUnread",
                      .call = "ioctl",
                      .error = ENOTTY,
                      .nth = 2,
                      .dryNth = 2,
                      .ends = Ends::kInPlace,
                      .dryTold = InPlace("Its flags cannot be read: "
                                         "Inappropriate ioctl for device")},
        CallFaultCase{
            .name = "CapabilitiesUnread",
            .call = "capget",
            .error = EPERM,
            .nth = 1,
            .dryNth = 1,
            .ends = Ends::kInPlace,
            .dryTold = InPlace("May carry attributes only root can list")},
        // One who cannot see every attribute namespace, and cannot list
        // the file's attributes either, does not know what it carries.
        CallFaultCase{
            .name = "UnlistedWithoutTheCapability",
            .call = "flistxattr",
            .error = EIO,
            .nth = 1,
            .dryNth = 1,
            .ends = Ends::kInPlace,
            .dryTold = InPlace("May carry attributes only root can list"),
            .alsoCall = "capget",
            .alsoError = EPERM},
        // The temporary.
        CallFaultCase{.name = "NoTemporary",
                      .call = "openat",
                      .error = EACCES,
                      .nth = 1,
                      .dryNth = 1,
                      .ends = Ends::kInPlace,
                      .dryTold = InPlace(
                          "No file can be made beside it: Permission denied")},
        // A quota is a refusal of its own, not a file system without
        // unnamed files.
        CallFaultCase{.name = "UnnamedTemporaryOverQuota",
                      .call = "openat",
                      .error = EDQUOT,
                      .nth = 1,
                      .dryNth = 1,
                      .ends = Ends::kInPlace,
                      .dryTold = InPlace("No file can be made beside it: "
                                         "Disk quota exceeded")},
        CallFaultCase{
            .name = "NoUnnamedTemporary",
            .call = "openat",
            .error = EOPNOTSUPP,
            .nth = 1,
            .dryNth = 1,
            .ends = Ends::kInPlace,
            .dryTold = InPlace("No unnamed file can be made beside it")},
        // What the temporary takes on.
        CallFaultCase{
            .name = "TemporaryUnseen",
            .call = "fstat",
            .error = EIO,
            .nth = 1,
            .dryNth = 1,
            .ends = Ends::kInPlace,
            .dryTold = InPlace("Cannot be looked at: Input/output error")},
        CallFaultCase{.name = "OwnerRefused",
                      .call = "fchown",
                      .error = EPERM,
                      .nth = 1,
                      .dryNth = 1,
                      .ends = Ends::kInPlace,
                      .dryTold = InPlace("Owner and group cannot be kept: "
                                         "Operation not permitted")},
        CallFaultCase{.name = "AttributesUnlisted",
                      .call = "flistxattr",
                      .error = EIO,
                      .nth = 1,
                      .dryNth = 1,
                      .ends = Ends::kInPlace,
                      .dryTold = InPlace(
                          "Attributes cannot be kept: Input/output error")},
        // One file of the volume said to keep no attributes while the
        // other does: what it carries cannot be told.
        CallFaultCase{
            .name = "FileSaidToKeepNoAttributes",
            .call = "flistxattr",
            .error = ENOTSUP,
            .nth = 1,
            .dryNth = 1,
            .ends = Ends::kInPlace,
            .dryTold =
                InPlace("Attributes cannot be kept: Operation not supported")},
        CallFaultCase{
            .name = "TemporarySaidToKeepNoAttributes",
            .call = "flistxattr",
            .error = ENOTSUP,
            .nth = 2,
            .dryNth = 2,
            .ends = Ends::kInPlace,
            .dryTold =
                InPlace("Attributes cannot be kept: Operation not supported")},
        // The attribute grew between its size and its value.
        CallFaultCase{.name = "AttributeGrew",
                      .call = "fgetxattr",
                      .error = ERANGE,
                      .nth = 2,
                      .dryNth = 2,
                      .ends = Ends::kInPlace,
                      .dryTold = InPlace("Attributes cannot be kept: "
                                         "Numerical result out of range")},
        CallFaultCase{.name = "AttributeRefused",
                      .call = "fsetxattr",
                      .error = ENOSPC,
                      .nth = 1,
                      .dryNth = 1,
                      .ends = Ends::kInPlace,
                      .dryTold = InPlace("Attributes cannot be kept: No "
                                         "space left on device")},
        CallFaultCase{.name = "DefaultAclKept",
                      .call = "fremovexattr",
                      .error = EPERM,
                      .nth = 1,
                      .dryNth = 1,
                      .ends = Ends::kInPlace,
                      .dryTold = InPlace("Attributes cannot be kept: "
                                         "Operation not permitted")},
        CallFaultCase{
            .name = "ModeRefused",
            .call = "fchmod",
            .error = EPERM,
            .nth = 1,
            .dryNth = 1,
            .ends = Ends::kInPlace,
            .dryTold = InPlace("Mode cannot be kept: Operation not permitted")},
        CallFaultCase{
            .name = "ModeUnseen",
            .call = "fstat",
            .error = EIO,
            .nth = 2,
            .dryNth = 2,
            .ends = Ends::kInPlace,
            .dryTold = InPlace("Cannot be looked at: Input/output error")},
        // The commit, which the dry run does not make.
        CallFaultCase{.name = "TemporaryNotFlushed",
                      .call = "fsync",
                      .error = EIO,
                      .nth = 1,
                      .ends = Ends::kReports,
                      .cause = "cannot be written: Input/output error"},
        CallFaultCase{.name = "OldFileUnseenAtTheCommit",
                      .call = "fstat",
                      .error = EIO,
                      .nth = 3,
                      .ends = Ends::kInPlace},
        // A name taken since the unnamed file was made: the next is tried.
        CallFaultCase{.name = "TemporaryNameTaken",
                      .call = "linkat",
                      .error = EEXIST,
                      .nth = 1},
        CallFaultCase{.name = "EveryTemporaryNameTaken",
                      .call = "linkat",
                      .error = EEXIST,
                      .nth = 1,
                      .times = 16,
                      .ends = Ends::kInPlace},
        CallFaultCase{.name = "TemporaryNotNamed",
                      .call = "linkat",
                      .error = ENOSPC,
                      .nth = 1,
                      .ends = Ends::kInPlace},
        CallFaultCase{.name = "ExchangeRefused",
                      .call = "renameat2",
                      .error = EIO,
                      .nth = 1,
                      .ends = Ends::kInPlace},
        // A file system without the exchange: the rename puts it in place.
        CallFaultCase{.name = "NoExchange",
                      .call = "renameat2",
                      .error = EINVAL,
                      .nth = 1},
        CallFaultCase{.name = "ExchangedFileUnseen",
                      .call = "fstatat",
                      .error = EIO,
                      .nth = 1,
                      .ends = Ends::kInPlace},
        // The directory keeps the old file: it is put back and written.
        CallFaultCase{.name = "OldFileKept",
                      .call = "unlinkat",
                      .error = EBUSY,
                      .nth = 1,
                      .ends = Ends::kInPlace},
        // The new name may not be on the device: the new file is cut again.
        CallFaultCase{.name = "DirectoryNotFlushed",
                      .call = "fsync",
                      .error = EIO,
                      .nth = 2,
                      .ends = Ends::kReports,
                      .cause = "cannot be written: Input/output error"},
        // One that cannot flush a directory at all keeps what it keeps.
        CallFaultCase{.name = "DirectoryNeverFlushed",
                      .call = "fsync",
                      .error = EINVAL,
                      .nth = 2},
        // What only the dry run asks.
        CallFaultCase{.name = "EntryUnseenByTheDryRun",
                      .call = "statx",
                      .error = EIO,
                      .dryNth = 4,
                      .dryTold = kThroughRename},
        CallFaultCase{.name = "NoRoomReserved",
                      .call = "fallocate",
                      .error = ENOSPC,
                      .dryNth = 1,
                      .dryTold = "cannot be written: No space left on device"},
        // Without a trial file the free space the device tells answers.
        CallFaultCase{.name = "NoTrialFile",
                      .call = "openat",
                      .error = EIO,
                      .dryNth = 2,
                      .dryTold = kThroughRename},
        CallFaultCase{.name = "SizeLimitUnread",
                      .call = "getrlimit",
                      .error = EPERM,
                      .dryNth = 2,
                      .dryTold = kThroughRename}),
    CaseName());

}  // namespace
}  // namespace demoprep
