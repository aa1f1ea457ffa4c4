// The ZIZI.BAT that a run fills stays, to every reader, the file it was: its
// owner and group, its mode with the setuid, setgid and sticky bits, its
// access control list, its extended attributes and its other hard links are
// all there after the run. Where putting a new file in its place would lose
// any of that, or the system refuses the rename, the text is written into
// the file where it is. Also: a lease another process holds on a file the
// run writes is waited for, and what the run writes reaches the disk, the
// directory entry of a renamed ZIZI.BAT included, before it exits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/emulation.h"
#include "support/file_systems.h"
#include "support/hand_over.h"
#include "support/lease.h"
#include "support/replacement_temporary.h"
#include "support/scratch.h"
#include "support/users.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

namespace fs = std::filesystem;

// Why the machine refuses what a case needs; nothing when it does not.
using Refusal = Unmet;

// Everything about a file that a reader can tell apart, but its bytes.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  nlink_t links = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  off_t size = 0;
  blkcnt_t blocks = 0;
  long long modified = 0;  // ns
  // Every extended attribute by name, the access ACL
  // (system.posix_acl_access) among them.
  std::map<std::string, std::string> attributes;
  int flags = -1;  // the inode flags (chattr), -1 where they cannot be read

  bool operator==(const FileState&) const = default;
};

std::map<std::string, std::string> AttributesOf(const std::string& path) {
  std::map<std::string, std::string> attributes;
  std::string names(4096, '\0');
  const ssize_t length = ::listxattr(path.c_str(), names.data(), names.size());
  if (length <= 0) return attributes;
  names.resize(static_cast<std::size_t>(length));
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    std::string value(65536, '\0');
    const ssize_t got =
        ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
    attributes[name] = got < 0 ? "<unreadable>" : value;
  }
  return attributes;
}

int FlagsOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int flags = -1;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) ::close(fd);
  return flags;
}

std::optional<FileState> StateOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileState{info.st_dev,
                   info.st_ino,
                   info.st_nlink,
                   info.st_uid,
                   info.st_gid,
                   info.st_mode,
                   info.st_size,
                   info.st_blocks,
                   info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                   AttributesOf(path),
                   FlagsOf(path)};
}

void PrintTo(const FileState& s, std::ostream* out) {
  *out << "inode " << s.inode << ", " << s.links << " links, owner " << s.uid
       << ':' << s.gid << ", mode 0" << std::oct << s.mode << std::dec << ", "
       << s.size << " bytes, " << s.attributes.size() << " extended attributes";
}

// Every entry of `dir` and the directory itself ("."), without reading any
// file: a ZIZI.BAT of 4 GiB is among them.
std::map<std::string, FileState> States(const std::string& dir) {
  std::map<std::string, FileState> states;
  states["."] = *StateOf(dir);
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (auto state = StateOf(entry.path().string())) states[name] = *state;
  }
  return states;
}

// The names a replacement in progress would use: no run leaves one behind.
std::vector<std::string> TemporariesIn(const std::string& dir) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".ZIZI.BAT", 0) == 0) left.push_back(name);
  }
  return left;
}

// A starting state: the demonstration in `dir`, and what a case does to it.
// Undone in the order the members go: the flags, the mount over ZIZI.BAT,
// the demonstration, then the file system it was on.
struct Scene {
  ScratchDir elsewhere;  // beside the demonstration, never read by the run
  // The file system the demonstration was moved onto, if it was.
  std::unique_ptr<OwnFileSystem> disk;
  std::unique_ptr<ScratchDir> dir = std::make_unique<ScratchDir>();
  std::unique_ptr<BoundFile> bound;   // a file mounted over ZIZI.BAT
  std::unique_ptr<InodeFlags> flags;  // of the directory or of ZIZI.BAT
  const TestAccounts* accounts = nullptr;
  std::string accountsRefusal;

  Scene() = default;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  std::string ZiziBat() const { return dir->PathOf("ZIZI.BAT"); }
};

// Gives every file of the demonstration to `account`, whose it is.
void GiveDemonstrationTo(const Scene& scene, const TestAccount& account) {
  ASSERT_EQ(
      HandOver(*scene.dir, FreshDemonstration(), account.uid, account.gid), "");
}

// An empty ZIZI.BAT with this owner and mode.
void EmptyZiziBat(const Scene& scene, uid_t uid, gid_t gid, mode_t mode) {
  scene.dir->Write("ZIZI.BAT", "");
  ASSERT_EQ(::chown(scene.ZiziBat().c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(scene.ZiziBat().c_str(), mode), 0);
}

Refusal SetAcl(const std::string& arguments) {
  Ran ran = Shell("setfacl " + arguments);
  if (ran.status == 0) return std::nullopt;
  if (ran.output.find("not supported") != std::string::npos) {
    return "the file system takes no ACL: " + ran.output;
  }
  ADD_FAILURE() << "setfacl " << arguments << ": " << ran.output;
  return "setfacl failed";
}

// Moves the scene's directory onto a small ext4 file system of its own, on a
// loop device: for what the file system of the scratch directories refuses.
Refusal MoveOntoExt4(Scene& scene) {
  Refusal refused;
  scene.disk =
      OwnFileSystem::Ext4Image(scene.elsewhere.path(), 16 << 20, &refused);
  if (!scene.disk) return refused;
  scene.dir = std::make_unique<ScratchDir>(scene.disk->path());
  Lay(*scene.dir, FreshDemonstration());
  return std::nullopt;
}

// The starting states. Each finds the demonstration laid out, ZIZI.BAT
// missing, every file the tester's.

Refusal NeedsAccounts(const Scene& scene) {
  if (scene.accounts == nullptr) return scene.accountsRefusal;
  return std::nullopt;
}

Refusal AllModeBits(Scene& scene) {
  EmptyZiziBat(scene, ::geteuid(), ::getegid(), 07755);
  return std::nullopt;
}

Refusal OwnedByAnother(Scene& scene) {
  if (Refusal refused = NeedsAccounts(scene)) return refused;
  EmptyZiziBat(scene, scene.accounts->second.uid, scene.accounts->shared, 0640);
  return std::nullopt;
}

// Ids the ACLs name: an ACL may name users and groups with no account here,
// as one unpacked from an archive does.
constexpr unsigned kAclUser = 4242;
constexpr unsigned kAclGroup = 4243;

Refusal WithAccessAcl(Scene& scene) {
  scene.dir->Write("ZIZI.BAT", "");
  return SetAcl("-m u:" + std::to_string(kAclUser) + ":rw,g:" +
                std::to_string(kAclGroup) + ":r,m::rw " + scene.ZiziBat());
}

// A file made in the directory now would get the directory's default ACL,
// which ZIZI.BAT has not.
Refusal WithoutAclUnderDefaultAcl(Scene& scene) {
  scene.dir->Write("ZIZI.BAT", "");
  return SetAcl("-d -m u:" + std::to_string(kAclUser) + ":rwx " +
                scene.dir->path());
}

Refusal WithUserAttributes(Scene& scene) {
  scene.dir->Write("ZIZI.BAT", "");
  const std::string origin = Bytes("first demonstration\x00\xff");
  for (const auto& [name, value] : std::map<std::string, std::string>{
           {"user.demoprep.origin", origin}, {"user.demoprep.empty", ""}}) {
    if (::setxattr(scene.ZiziBat().c_str(), name.c_str(), value.data(),
                   value.size(), 0) != 0) {
      return Errno("the file system takes no user attribute");
    }
  }
  return std::nullopt;
}

Refusal WithSecondLink(Scene& scene) {
  scene.dir->Write("ZIZI.BAT", "");
  if (::link(scene.ZiziBat().c_str(), scene.dir->PathOf("KEPT.LNK").c_str()) !=
      0) {
    return Errno("link");
  }
  return std::nullopt;
}

// The other name shows the new text: it is the same file.
void SecondLinkShowsTheText(const Scene& scene) {
  EXPECT_EQ(scene.dir->Read("KEPT.LNK"), kZiziBat);
  EXPECT_EQ(StateOf(scene.dir->PathOf("KEPT.LNK"))->inode,
            StateOf(scene.ZiziBat())->inode);
}

Refusal GroupWritableOfAnother(Scene& scene) {
  if (Refusal refused = NeedsAccounts(scene)) return refused;
  GiveDemonstrationTo(scene, scene.accounts->first);
  EmptyZiziBat(scene, scene.accounts->second.uid, scene.accounts->shared, 0664);
  return std::nullopt;
}

Refusal InStickyDirectory(Scene& scene) {
  if (Refusal refused = NeedsAccounts(scene)) return refused;
  GiveDemonstrationTo(scene, scene.accounts->first);
  const TestAccount& other = scene.accounts->second;
  EmptyZiziBat(scene, other.uid, other.gid, 0666);
  EXPECT_EQ(::chmod(scene.dir->path().c_str(), 01777), 0);
  return std::nullopt;
}

Refusal BindMountedFromElsewhere(Scene& scene) {
  scene.dir->Write("ZIZI.BAT", "");
  scene.elsewhere.Write("SOURCE.BAT", "");
  Refusal refused;
  scene.bound = BoundFile::Over(scene.elsewhere.PathOf("SOURCE.BAT"),
                                scene.ZiziBat(), &refused);
  return refused;
}

void BindSourceHoldsTheText(const Scene& scene) {
  EXPECT_EQ(scene.elsewhere.Read("SOURCE.BAT"), kZiziBat);
}

// Tried on the scratch directory's own file system first, on an ext4 of its
// own when that refuses the flag.
Refusal InAppendOnlyDirectory(Scene& scene) {
  Refusal refused;
  scene.flags = InodeFlags::Set(scene.dir->path(), FS_APPEND_FL, &refused);
  if (!scene.flags) {
    // Refused to the tester, not by the file system: ext4 would refuse too.
    if (errno == EPERM) return refused;
    const std::string here = *refused;
    if (Refusal moved = MoveOntoExt4(scene)) return here + "; " + *moved;
    scene.flags = InodeFlags::Set(scene.dir->path(), FS_APPEND_FL, &refused);
    if (!scene.flags) return here + "; and on ext4: " + *refused;
  }
  // A new entry is what an append-only directory still takes.
  scene.dir->Write("ZIZI.BAT", "");
  return std::nullopt;
}

// An empty ZIZI.BAT with flags of its own, which a file made anew would
// not have.
Refusal WithFlagsOfItsOwn(Scene& scene) {
  scene.dir->Write("ZIZI.BAT", "");
  Refusal refused;
  scene.flags = InodeFlags::Set(
      scene.ZiziBat(), FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL, &refused);
  return refused;
}

// An attribute in a namespace only a holder of CAP_SYS_ADMIN lists: root
// sees it and carries it over.
Refusal WithTrustedAttribute(Scene& scene) {
  scene.dir->Write("ZIZI.BAT", "");
  if (::setxattr(scene.ZiziBat().c_str(), "trusted.demoprep", "kept", 4, 0) !=
      0) {
    return Errno("a trusted attribute is refused");
  }
  return std::nullopt;
}

// An empty ZIZI.BAT of the user who runs the program, who cannot list every
// attribute it may carry.
Refusal EmptyOfItsOwner(Scene& scene) {
  if (Refusal refused = NeedsAccounts(scene)) return refused;
  GiveDemonstrationTo(scene, scene.accounts->first);
  EmptyZiziBat(scene, scene.accounts->first.uid, scene.accounts->first.gid,
               0644);
  return std::nullopt;
}

Refusal SetIdBitsOfItsOwner(Scene& scene) {
  if (Refusal refused = NeedsAccounts(scene)) return refused;
  GiveDemonstrationTo(scene, scene.accounts->first);
  EmptyZiziBat(scene, scene.accounts->first.uid, scene.accounts->shared, 06775);
  return std::nullopt;
}

// The setgid bit alone, with the group's execute bit, which a write by one
// who is not root clears.
Refusal SetgidOfItsOwner(Scene& scene) {
  if (Refusal refused = NeedsAccounts(scene)) return refused;
  GiveDemonstrationTo(scene, scene.accounts->first);
  EmptyZiziBat(scene, scene.accounts->first.uid, scene.accounts->shared, 02775);
  return std::nullopt;
}

Refusal MissingForUser(Scene& scene) {
  if (Refusal refused = NeedsAccounts(scene)) return refused;
  GiveDemonstrationTo(scene, scene.accounts->first);
  return std::nullopt;
}

Refusal SparseFourGiB(Scene& scene) {
  scene.dir->Write("ZIZI.BAT", "");
  if (::truncate(scene.ZiziBat().c_str(), 4294967296LL) != 0) {
    return Errno("a file of 4 GiB is refused");
  }
  fs::remove(scene.dir->PathOf("DEMO.BAT"));
  return std::nullopt;
}

enum class Runner {
  kTester,     // the test process's own user: root in CI
  kFirstUser,  // demoprep-a, in its own group and demoprep-shared
};

struct KeepCase {
  const char* name;
  Refusal (*setup)(Scene&);
  Runner runner = Runner::kTester;
  std::optional<unsigned> umask = std::nullopt;  // the runner's, if set
  // ZIZI.BAT is still the same inode afterwards (written where it is).
  bool sameFile = false;
  // ZIZI.BAT was not empty and is left as it was, DEMO.BAT unread.
  bool leftAlone = false;
  std::optional<mode_t> modeMade = std::nullopt;  // of one missing at first
  void (*alsoHolds)(const Scene&) = nullptr;
};

class FileKeepingTable : public ::testing::TestWithParam<KeepCase> {};

// A first run exits 0 with the text in ZIZI.BAT, which every reader sees as
// the file it was, nothing left beside it; a second run changes nothing.
TEST_P(FileKeepingTable, ZiziBatStaysTheSameFile) {
  const KeepCase& c = GetParam();
  Scene scene;
  scene.accounts = Accounts(&scene.accountsRefusal);
  Lay(*scene.dir, FreshDemonstration());
  if (Refusal refused = c.setup(scene)) GTEST_SKIP() << *refused;
  if (HasFatalFailure() || HasNonfatalFailure()) return;
  ChildOptions options;
  if (c.runner == Runner::kFirstUser) {
    options.user = AsUser(scene.accounts->first, *scene.accounts);
  }
  options.fileModeMask = c.umask;
  const std::optional<FileState> before = StateOf(scene.ZiziBat());

  ChildResult first = RunChild(DemoprepBinary(), scene.dir->path(), options);
  EXPECT_EQ(first.exitStatus, 0);
  EXPECT_EQ(first.standardOutput, "");
  EXPECT_EQ(TemporariesIn(scene.dir->path()), std::vector<std::string>{});
  EXPECT_EQ(scene.dir->Read("ZIZI.ZOR"), kCopiedZor);
  const std::optional<FileState> after = StateOf(scene.ZiziBat());
  ASSERT_TRUE(after.has_value()) << "no ZIZI.BAT";
  if (c.leftAlone) {
    EXPECT_EQ(after, before);
    EXPECT_FALSE(scene.dir->Exists("DEMO.BAT"));
  } else {
    EXPECT_EQ(scene.dir->Read("ZIZI.BAT"), kZiziBat);
  }
  if (before) {
    EXPECT_EQ(after->uid, before->uid);
    EXPECT_EQ(after->gid, before->gid);
    EXPECT_EQ(after->mode, before->mode)
        << std::oct << "0" << after->mode << " instead of 0" << before->mode;
    EXPECT_EQ(after->attributes, before->attributes);
    EXPECT_EQ(after->flags, before->flags);
    EXPECT_EQ(after->links, before->links);
    if (c.sameFile) {
      EXPECT_EQ(after->inode, before->inode) << "not written where it is";
    }
  }
  if (c.modeMade) {
    EXPECT_EQ(after->mode & 07777, *c.modeMade)
        << std::oct << "0" << (after->mode & 07777);
  }
  if (c.alsoHolds) c.alsoHolds(scene);

  const std::map<std::string, FileState> done = States(scene.dir->path());
  ChildResult second = RunChild(DemoprepBinary(), scene.dir->path(), options);
  EXPECT_EQ(second.exitStatus, 0) << "second run";
  EXPECT_EQ(States(scene.dir->path()), done) << "the second run changed it";
}

INSTANTIATE_TEST_SUITE_P(
    StartingStates, FileKeepingTable,
    ::testing::Values(
        KeepCase{.name = "SetuidSetgidStickyRunByTester", .setup = AllModeBits},
        KeepCase{.name = "OwnedByAnotherRunByRoot", .setup = OwnedByAnother},
        KeepCase{.name = "AccessAcl", .setup = WithAccessAcl},
        KeepCase{.name = "NoAclInDirectoryWithDefaultAcl",
                 .setup = WithoutAclUnderDefaultAcl},
        KeepCase{.name = "UserAttributes", .setup = WithUserAttributes},
        KeepCase{.name = "SecondHardLink",
                 .setup = WithSecondLink,
                 .sameFile = true,
                 .alsoHolds = SecondLinkShowsTheText},
        KeepCase{.name = "OwnedByAnotherRunByUser",
                 .setup = GroupWritableOfAnother,
                 .runner = Runner::kFirstUser,
                 .sameFile = true},
        KeepCase{.name = "AnothersInStickyDirectory",
                 .setup = InStickyDirectory,
                 .runner = Runner::kFirstUser,
                 .sameFile = true},
        KeepCase{.name = "BindMountOfFileElsewhere",
                 .setup = BindMountedFromElsewhere,
                 .sameFile = true,
                 .alsoHolds = BindSourceHoldsTheText},
        KeepCase{.name = "AppendOnlyDirectory",
                 .setup = InAppendOnlyDirectory,
                 .sameFile = true},
        KeepCase{.name = "FlagsOfItsOwn",
                 .setup = WithFlagsOfItsOwn,
                 .sameFile = true},
        KeepCase{.name = "TrustedAttributeRunByRoot",
                 .setup = WithTrustedAttribute},
        KeepCase{.name = "EmptyOfItsOwnerRunByUser",
                 .setup = EmptyOfItsOwner,
                 .runner = Runner::kFirstUser,
                 .sameFile = true},
        KeepCase{.name = "SetuidSetgidOfItsOwnerRunByUser",
                 .setup = SetIdBitsOfItsOwner,
                 .runner = Runner::kFirstUser},
        KeepCase{.name = "SetgidOfItsOwnerRunByUser",
                 .setup = SetgidOfItsOwner,
                 .runner = Runner::kFirstUser},
        KeepCase{.name = "MissingUnderUmask222RunByUser",
                 .setup = MissingForUser,
                 .runner = Runner::kFirstUser,
                 .umask = 0222,
                 .modeMade = 0644},
        KeepCase{.name = "SparseFourGiB",
                 .setup = SparseFourGiB,
                 .sameFile = true,
                 .leftAlone = true}),
    CaseName());

struct LeaseCase {
  const char* name;
  const char* leased;  // the file under the lease
  int type;            // of the lease
  Files files;
  // The run sees no /proc, as in a chroot without one.
  bool withoutProc = false;
  // The holder takes this long to give the lease up once it is broken.
  std::chrono::milliseconds giveUpAfter{0};
};

class LeaseTable : public ::testing::TestWithParam<LeaseCase> {};

// The run waits for the lease to be given up and completes, long before the
// kernel would end the lease by itself (lease-break-time, 45 s by default).
TEST_P(LeaseTable, TheRunWaitsForTheBreakAndCompletes) {
  const LeaseCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, c.files);
  LeaseHolder holder(dir.PathOf(c.leased), c.type,
                     LeaseHolder::AtBreak{.giveUpAfter = c.giveUpAfter});
  if (holder.refusal()) GTEST_SKIP() << *holder.refusal();

  ChildOptions options;
  // The sanitizers' runtime and the emulator read /proc themselves.
  if (c.withoutProc && (UnderSanitizers() || UnderEmulation())) {
    GTEST_SKIP() << "the sanitizers and the emulator need /proc";
  }
  if (c.withoutProc) {
    // An empty file system over /proc, in a mount namespace of the run's.
    options.launcher = {"unshare",
                        "--mount",
                        "--propagation",
                        "private",
                        "sh",
                        "-c",
                        "mount -t tmpfs none /proc && exec \"$@\"",
                        "sh"};
    if (Shell("unshare --mount true").status != 0) {
      GTEST_SKIP() << "no mount namespace of its own for the run";
    }
  }
  const auto start = std::chrono::steady_clock::now();
  ChildResult result = RunChild(DemoprepBinary(), dir.path(), options);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(dir.Snapshot(), PreparedDemonstration());
  EXPECT_LT(took, std::chrono::seconds(4)) << "not released by the break";
  EXPECT_TRUE(holder.GaveUp()) << "the lease was never broken";
}

INSTANTIATE_TEST_SUITE_P(
    Leases, LeaseTable,
    ::testing::Values(
        LeaseCase{.name = "OnZiziZor",
                  .leased = "ZIZI.ZOR",
                  .type = F_RDLCK,
                  .files = FreshDemonstration()},
        LeaseCase{.name = "OnEmptyZiziBat",
                  .leased = "ZIZI.BAT",
                  .type = F_RDLCK,
                  .files = With(FreshDemonstration(), {{"ZIZI.BAT", ""}})},
        // Even an open for reading alone waits for a write lease to go.
        LeaseCase{.name = "WriteLeaseOnDemoZor",
                  .leased = "DEMO.ZOR",
                  .type = F_WRLCK,
                  .files = FreshDemonstration()},
        LeaseCase{.name = "OnZiziZorWithoutProc",
                  .leased = "ZIZI.ZOR",
                  .type = F_RDLCK,
                  .files = FreshDemonstration(),
                  .withoutProc = true},
        LeaseCase{.name = "WriteLeaseOnDemoZorWithoutProc",
                  .leased = "DEMO.ZOR",
                  .type = F_WRLCK,
                  .files = FreshDemonstration(),
                  .withoutProc = true},
        // A holder that takes a second to let go is waited for, however
        // the open waits: the run's opens for reading alone ask not to
        // wait, and wait then as they can.
        LeaseCase{.name = "GivenUpASecondAfterTheBreak",
                  .leased = "DEMO.ZOR",
                  .type = F_WRLCK,
                  .files = FreshDemonstration(),
                  .giveUpAfter = std::chrono::seconds(1)},
        LeaseCase{.name = "GivenUpASecondAfterTheBreakWithoutProc",
                  .leased = "DEMO.ZOR",
                  .type = F_WRLCK,
                  .files = FreshDemonstration(),
                  .withoutProc = true,
                  .giveUpAfter = std::chrono::seconds(1)}),
    CaseName());

// What the lease's holder puts under DEMO.ZOR's name while the run that broke
// the lease waits for it, before it lets the lease go; the run's open, which
// holds the file the refusal came from but cannot reopen it without /proc,
// keeps asking under the name until the lease is gone, and meets what is
// there then.
struct SwapCase {
  const char* name;
  // Makes NEW, the thing put under the name, in `dir`; `elsewhere` is beside
  // it. Why the machine refuses it, if it does.
  Refusal (*make)(const ScratchDir& dir, const ScratchDir& elsewhere);
};

class LeaseSwapTable : public ::testing::TestWithParam<SwapCase> {};

// The run reports and writes nothing: it never opens the FIFO as a file, nor
// follows another user's link to the file it leads to (a workspace that
// would let the run complete).
TEST_P(LeaseSwapTable, WhatIsPutUnderTheNameMeanwhileIsRefused) {
  const SwapCase& c = GetParam();
  if (UnderSanitizers() || UnderEmulation()) {
    GTEST_SKIP() << "the sanitizers and the emulator need /proc";
  }
  if (Shell("unshare --mount true").status != 0) {
    GTEST_SKIP() << "no mount namespace of its own for the run";
  }
  ScratchDir elsewhere;
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  if (Refusal refused = c.make(dir, elsewhere)) GTEST_SKIP() << *refused;
  // Read before the lease is taken, which any open breaks.
  const Files before = WithoutTemporaries(dir.Snapshot());
  LeaseHolder holder(
      dir.PathOf("DEMO.ZOR"), F_WRLCK,
      LeaseHolder::AtBreak{.giveUpAfter = std::chrono::milliseconds(200),
                           .putInPlace = dir.PathOf("NEW")});
  if (holder.refusal()) GTEST_SKIP() << *holder.refusal();

  ChildOptions options;
  options.launcher = {"unshare",
                      "--mount",
                      "--propagation",
                      "private",
                      "sh",
                      "-c",
                      "mount -t tmpfs none /proc && exec \"$@\"",
                      "sh"};
  const ChildResult result = RunChild(DemoprepBinary(), dir.path(), options);
  EXPECT_TRUE(holder.GaveUp()) << "the lease was never broken";
  EXPECT_EQ(result.exitStatus, 1) << result.standardOutput;
  EXPECT_EQ(elsewhere.Read("DEMO.ZOR"), kDemoZor);
  // Nothing else was written; DEMO.ZOR's old bytes left with it.
  Files after = dir.Snapshot();
  EXPECT_FALSE(after.contains("NEW"));
  after.erase("DEMO.ZOR");
  Files expected = before;
  expected.erase("DEMO.ZOR");
  expected.erase("NEW");
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, LeaseSwapTable,
    ::testing::Values(
        SwapCase{.name = "Fifo",
                 .make = [](const ScratchDir& dir,
                            const ScratchDir& elsewhere) -> Refusal {
                   elsewhere.Write("DEMO.ZOR", kDemoZor);
                   if (::mkfifo(dir.PathOf("NEW").c_str(), 0666) != 0) {
                     return Errno("mkfifo");
                   }
                   return std::nullopt;
                 }},
        SwapCase{.name = "AnotherUsersLink",
                 .make = [](const ScratchDir& dir,
                            const ScratchDir& elsewhere) -> Refusal {
                   std::string why;
                   const TestAccounts* accounts = Accounts(&why);
                   if (accounts == nullptr) return why;
                   elsewhere.Write("DEMO.ZOR", kDemoZor);
                   const std::string link = dir.PathOf("NEW");
                   if (::symlink(elsewhere.PathOf("DEMO.ZOR").c_str(),
                                 link.c_str()) != 0 ||
                       ::lchown(link.c_str(), accounts->second.uid,
                                accounts->second.gid) != 0) {
                     return Errno("another user's link");
                   }
                   return std::nullopt;
                 }}),
    CaseName());

// One system call of a trace taken with strace -y: its name, its arguments
// as written (descriptors as `3</path>`) and its result.
struct TracedCall {
  std::string name;
  std::string arguments;
  std::string result;
  int fd = -1;         // the first argument, when a descriptor
  std::string fdPath;  // the path strace shows for it
};

std::vector<TracedCall> Trace(const std::string& file) {
  std::vector<TracedCall> calls;
  std::ifstream in(file);
  static const std::regex kLine(
      R"(^(?:\d+ +)?([a-z0-9_]+)\((.*)\) += (-?\d+|\?))");
  static const std::regex kDescriptor(R"(^(\d+)<([^>]*)>)");
  std::string line;
  std::smatch match;
  while (std::getline(in, line)) {
    if (!std::regex_search(line, match, kLine)) continue;
    TracedCall call;
    call.name = match[1];
    call.arguments = match[2];
    call.result = match[3];
    std::smatch fd;
    if (std::regex_search(call.arguments, fd, kDescriptor)) {
      call.fd = std::stoi(fd[1]);
      call.fdPath = fd[2];
    }
    calls.push_back(call);
  }
  return calls;
}

bool IsSync(const TracedCall& call) {
  return (call.name == "fsync" || call.name == "fdatasync") &&
         call.result == "0";
}

// Where the first call from `from` on that `wanted` picks stands, or nullopt.
std::optional<std::size_t> Find(
    const std::vector<TracedCall>& calls, std::size_t from,
    const std::function<bool(const TracedCall&)>& wanted) {
  for (std::size_t at = from; at < calls.size(); ++at) {
    if (wanted(calls[at])) return at;
  }
  return std::nullopt;
}

// The calls of a first run in the scene, traced.
std::vector<TracedCall> TracedRun(const Scene& scene) {
  ScratchDir traces;  // outside the directory the run works in
  const std::string file = traces.PathOf("trace");
  ChildOptions traced;
  traced.launcher = {"strace",
                     "-f",
                     "-y",
                     "-o",
                     file,
                     "-e",
                     "trace=openat,linkat,rename,renameat,renameat2,pwrite64,"
                     "pread64,write,fsync,fdatasync,close,exit_group"};
  EXPECT_EQ(RunChild(DemoprepBinary(), scene.dir->path(), traced).exitStatus,
            0);
  return Trace(file);
}

// The sync after the write at `write`, of the descriptor it wrote through.
void ExpectSyncedAfter(const std::vector<TracedCall>& calls, std::size_t write,
                       const std::string& what) {
  const TracedCall& written = calls[write];
  EXPECT_TRUE(Find(calls, write + 1,
                   [&](const TracedCall& call) {
                     return IsSync(call) && call.fd == written.fd &&
                            call.fdPath == written.fdPath;
                   }))
      << what << " is not followed by an fsync of descriptor " << written.fd;
}

class DurabilityTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderSanitizers()) GTEST_SKIP() << "the leak check cannot be traced";
    if (!StraceWorks()) GTEST_SKIP() << "needs strace, allowed to trace";
    Lay(*scene_.dir, FreshDemonstration());
    real_ = fs::canonical(scene_.dir->path()).string();
  }
  // Where the text is written into ZIZI.BAT where it is, or nullopt.
  std::optional<std::size_t> InPlaceWrite(
      const std::vector<TracedCall>& calls) const {
    return Find(calls, 0, [&](const TracedCall& c) {
      return c.name == "pwrite64" && c.fdPath == real_ + "/ZIZI.BAT" &&
             c.result == std::to_string(kZiziBat.size());
    });
  }
  Scene scene_;
  std::string real_;  // the directory's path as strace shows it
};

// The new name of a renamed ZIZI.BAT is on the disk once the directory is
// synced; the header written into ZIZI.ZOR once that file is.
TEST_F(DurabilityTrace, ARenameAndTheHeaderAreSyncedBeforeExit) {
  const std::vector<TracedCall> calls = TracedRun(scene_);
  std::optional<std::size_t> renamed = Find(calls, 0, [](const TracedCall& c) {
    return c.name.rfind("rename", 0) == 0 && c.result == "0" &&
           c.arguments.find("\"ZIZI.BAT\"") != std::string::npos;
  });
  ASSERT_TRUE(renamed) << "a first run made ZIZI.BAT without a rename";
  EXPECT_TRUE(Find(calls, *renamed + 1,
                   [&](const TracedCall& call) {
                     return IsSync(call) && call.fdPath == real_;
                   }))
      << "the rename onto ZIZI.BAT is not followed by an fsync of the "
         "directory";

  std::optional<std::size_t> header = Find(calls, 0, [&](const TracedCall& c) {
    return c.name == "pwrite64" && c.fdPath == real_ + "/ZIZI.ZOR" &&
           c.result == "8" &&
           std::regex_search(c.arguments, std::regex(", 8, 0$"));
  });
  ASSERT_TRUE(header) << "no header write into ZIZI.ZOR";
  ExpectSyncedAfter(calls, *header, "the header write into ZIZI.ZOR");
}

// Whether the write at `written` was read back after it, whole, from the
// file it went to, through a descriptor opened after it: the one the write
// went through could be given what a driver kept for it alone.
bool ReadBackAfter(const std::vector<TracedCall>& calls, std::size_t written) {
  const TracedCall& write = calls[written];
  for (std::size_t at = written + 1; at < calls.size(); ++at) {
    const TracedCall& read = calls[at];
    if (read.name != "pread64" || read.fd == write.fd ||
        read.fdPath != write.fdPath || read.result != write.result) {
      continue;
    }
    for (std::size_t open = written + 1; open < at; ++open) {
      if (calls[open].name == "openat" &&
          calls[open].result == std::to_string(read.fd)) {
        return true;
      }
    }
  }
  return false;
}

// Each file the run writes is read back after its last write and sync, and
// DEMO.BAT, which is only read, is never opened for writing.
TEST_F(DurabilityTrace, WritesAreReadBackAndTheFirstScriptIsOnlyRead) {
  const std::vector<TracedCall> calls = TracedRun(scene_);
  for (const auto& [name, size] :
       {std::pair<std::string, std::size_t>{"ZIZI.BAT", kZiziBat.size()},
        {"ZIZI.ZOR", kDemoHeader.size()}}) {
    // ZIZI.BAT's bytes go to a temporary first, under a name of its own.
    std::optional<std::size_t> last;
    for (std::size_t at = 0; at < calls.size(); ++at) {
      if (calls[at].name == "pwrite64" &&
          calls[at].result == std::to_string(size) &&
          (name == "ZIZI.BAT" || calls[at].fdPath == real_ + "/" + name)) {
        last = at;
      }
    }
    ASSERT_TRUE(last) << "no write of " << name;
    EXPECT_TRUE(ReadBackAfter(calls, *last))
        << name << " is not read back through a new descriptor";
  }
  for (const TracedCall& call : calls) {
    if (call.name == "openat" &&
        call.arguments.find("DEMO.BAT\"") != std::string::npos) {
      EXPECT_EQ(call.arguments.find("O_RDWR"), std::string::npos)
          << call.arguments;
      EXPECT_EQ(call.arguments.find("O_WRONLY"), std::string::npos)
          << call.arguments;
    }
  }
}

// A ZIZI.BAT the run made and then wrote where it is (an append-only
// directory lets no entry be replaced) has its entry synced with the
// directory after its bytes.
TEST_F(DurabilityTrace, AFileMadeAndWrittenInPlaceHasItsEntrySynced) {
  Refusal refused;
  scene_.flags = InodeFlags::Set(scene_.dir->path(), FS_APPEND_FL, &refused);
  if (!scene_.flags) GTEST_SKIP() << *refused;
  const std::vector<TracedCall> calls = TracedRun(scene_);
  const std::optional<std::size_t> written = InPlaceWrite(calls);
  ASSERT_TRUE(written) << "ZIZI.BAT was not written where it is";
  ExpectSyncedAfter(calls, *written, "the write into ZIZI.BAT");
  EXPECT_TRUE(Find(calls, *written + 1, [&](const TracedCall& call) {
    return IsSync(call) && call.fdPath == real_;
  })) << "the new entry ZIZI.BAT is not followed by an fsync of the directory";
}

// A ZIZI.BAT written where it is (it has a second link) is synced too.
TEST_F(DurabilityTrace, AnInPlaceWriteIsSyncedBeforeExit) {
  ASSERT_EQ(WithSecondLink(scene_), std::nullopt);
  const std::vector<TracedCall> calls = TracedRun(scene_);
  const std::optional<std::size_t> written = InPlaceWrite(calls);
  ASSERT_TRUE(written) << "ZIZI.BAT was not written where it is";
  ExpectSyncedAfter(calls, *written, "the write into ZIZI.BAT");
}

}  // namespace
}  // namespace demoprep
