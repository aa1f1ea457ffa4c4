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
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

#include "support/demonstration.h"
#include "support/scratch.h"
#include "support/users.h"

namespace demoprep {
namespace {

namespace fs = std::filesystem;

// Why the machine refuses what a case needs; nothing when it does not.
using Refusal = std::optional<std::string>;

std::string Errno(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// A command's exit status and everything it printed.
struct Ran {
  int status;
  std::string output;
};

Ran Shell(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string output;
  char block[512];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, pipe)) > 0;)
    output.append(block, got);
  return {::pclose(pipe), output};
}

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
                   AttributesOf(path)};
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

// Mounts made by a test stay in a mount namespace of the test process, so
// that none outlives it, whatever ends it. Where no namespace of its own can
// be had, the mount is still undone when its test ends.
void KeepMountsToThisProcess() {
  static const bool own = [] {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  (void)own;
}

// A starting state: the demonstration in `dir`, and what a case does to it.
struct Scene {
  std::unique_ptr<ScratchDir> dir = std::make_unique<ScratchDir>();
  ScratchDir elsewhere;  // beside the demonstration, never read by the run
  const TestAccounts* accounts = nullptr;
  std::string accountsRefusal;
  std::vector<std::function<void()>> undo;  // run last first

  Scene() = default;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
  ~Scene() {
    for (auto step = undo.rbegin(); step != undo.rend(); ++step) (*step)();
  }

  std::string ZiziBat() const { return dir->PathOf("ZIZI.BAT"); }
};

// Gives every file of the demonstration to `account`, whose it is.
void GiveDemonstrationTo(const Scene& scene, const TestAccount& account) {
  for (const auto& [name, bytes] : FreshDemonstration()) {
    ASSERT_EQ(
        ::chown(scene.dir->PathOf(name).c_str(), account.uid, account.gid), 0)
        << name;
  }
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

// Sets or clears the append-only flag of a directory (chattr +a / -a).
bool SetAppendOnly(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  const int error = errno;
  ::close(fd);
  errno = error;
  return done;
}

// Moves the scene's directory onto a small ext4 file system of its own, on a
// loop device: for what the file system of the scratch directories refuses.
Refusal MoveOntoExt4(Scene& scene) {
  const std::string image = scene.elsewhere.PathOf("ext4.img");
  const std::string mountPoint = scene.elsewhere.PathOf("mnt");
  { std::ofstream made(image, std::ios::binary); }
  if (::truncate(image.c_str(), 16 << 20) != 0) return Errno("truncate");
  Ran made = Shell("mkfs.ext4 -q -F " + image);
  if (made.status != 0) {
    ADD_FAILURE() << "mkfs.ext4: " << made.output;
    return "mkfs.ext4 failed";
  }
  fs::create_directory(mountPoint);
  KeepMountsToThisProcess();
  Ran mounted = Shell("mount -o loop " + image + " " + mountPoint);
  if (mounted.status != 0) {
    return "cannot mount an ext4 image on a loop device: " + mounted.output;
  }
  scene.undo.push_back(
      [mountPoint] { ::umount2(mountPoint.c_str(), MNT_DETACH); });
  ::chmod(mountPoint.c_str(), 0777);
  scene.dir = std::make_unique<ScratchDir>(mountPoint);
  // The demonstration goes before the file system under it.
  scene.undo.push_back([&scene] { scene.dir.reset(); });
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
  KeepMountsToThisProcess();
  const std::string source = scene.elsewhere.PathOf("SOURCE.BAT");
  const std::string target = scene.ZiziBat();
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return Errno("a bind mount is refused");
  }
  scene.undo.push_back([target] { ::umount2(target.c_str(), MNT_DETACH); });
  return std::nullopt;
}

void BindSourceHoldsTheText(const Scene& scene) {
  EXPECT_EQ(scene.elsewhere.Read("SOURCE.BAT"), kZiziBat);
}

// Tried on the scratch directory's own file system first, on an ext4 of its
// own when that refuses the flag.
Refusal InAppendOnlyDirectory(Scene& scene) {
  if (!SetAppendOnly(scene.dir->path(), true)) {
    // Refused to the tester, not by the file system: ext4 would refuse too.
    if (errno == EPERM) return Errno("chattr +a");
    const std::string here = Errno("chattr +a is refused here");
    if (Refusal refused = MoveOntoExt4(scene)) return here + "; " + *refused;
    if (!SetAppendOnly(scene.dir->path(), true)) {
      return here + "; " + Errno("and on ext4");
    }
  }
  const std::string path = scene.dir->path();
  scene.undo.push_back([path] { SetAppendOnly(path, false); });
  // A new entry is what an append-only directory still takes.
  scene.dir->Write("ZIZI.BAT", "");
  return std::nullopt;
}

Refusal SetIdBitsOfItsOwner(Scene& scene) {
  if (Refusal refused = NeedsAccounts(scene)) return refused;
  GiveDemonstrationTo(scene, scene.accounts->first);
  EmptyZiziBat(scene, scene.accounts->first.uid, scene.accounts->shared, 06775);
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
  const char* what;
  Refusal (*setup)(Scene&);
  Runner runner = Runner::kTester;
  std::optional<unsigned> umask = std::nullopt;  // the runner's, if set
  // ZIZI.BAT is still the same inode afterwards (written where it is).
  bool sameFile = false;
  // ZIZI.BAT was not empty and is left as it was, DEMO.BAT unread.
  bool leftAlone = false;
  std::optional<mode_t> modeMade = std::nullopt;  // of one missing at first
  void (*alsoHolds)(const Scene&) = nullptr;
  friend void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.what; }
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
        KeepCase{.what = "SetuidSetgidStickyRunByTester", .setup = AllModeBits},
        KeepCase{.what = "OwnedByAnotherRunByRoot", .setup = OwnedByAnother},
        KeepCase{.what = "AccessAcl", .setup = WithAccessAcl},
        KeepCase{.what = "NoAclInDirectoryWithDefaultAcl",
                 .setup = WithoutAclUnderDefaultAcl},
        KeepCase{.what = "UserAttributes", .setup = WithUserAttributes},
        KeepCase{.what = "SecondHardLink",
                 .setup = WithSecondLink,
                 .sameFile = true,
                 .alsoHolds = SecondLinkShowsTheText},
        KeepCase{.what = "OwnedByAnotherRunByUser",
                 .setup = GroupWritableOfAnother,
                 .runner = Runner::kFirstUser,
                 .sameFile = true},
        KeepCase{.what = "AnothersInStickyDirectory",
                 .setup = InStickyDirectory,
                 .runner = Runner::kFirstUser,
                 .sameFile = true},
        KeepCase{.what = "BindMountOfFileElsewhere",
                 .setup = BindMountedFromElsewhere,
                 .sameFile = true,
                 .alsoHolds = BindSourceHoldsTheText},
        KeepCase{.what = "AppendOnlyDirectory",
                 .setup = InAppendOnlyDirectory,
                 .sameFile = true},
        KeepCase{.what = "SetuidSetgidOfItsOwnerRunByUser",
                 .setup = SetIdBitsOfItsOwner,
                 .runner = Runner::kFirstUser},
        KeepCase{.what = "MissingUnderUmask222RunByUser",
                 .setup = MissingForUser,
                 .runner = Runner::kFirstUser,
                 .umask = 0222,
                 .modeMade = 0644},
        KeepCase{.what = "SparseFourGiB",
                 .setup = SparseFourGiB,
                 .sameFile = true,
                 .leftAlone = true}),
    [](const auto& info) { return std::string(info.param.what); });

// A process that holds a lease on a file and gives it up as soon as the
// kernel tells it that another wants the file.
class LeaseHolder {
 public:
  // `type` is F_RDLCK, broken by an open for writing, or F_WRLCK, broken by
  // any open.
  LeaseHolder(const std::string& path, int type) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      refusal_ = Errno("pipe");
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) Hold(path.c_str(), type, report[1]);
    ::close(report[1]);
    report_ = report[0];
    // 'h' once the lease is held, 'e' and the reason when it is refused.
    const std::string first = Receive(std::chrono::seconds(5));
    if (first.empty()) {
      refusal_ = "the lease holder did not answer";
    } else if (first[0] == 'e') {
      refusal_ = "the lease is refused: " + first.substr(1);
    }
  }
  ~LeaseHolder() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  const Refusal& refusal() const { return refusal_; }
  // Whether the holder was told of a break and gave the lease up.
  bool GaveUp() { return Receive(std::chrono::seconds(1)) == "b"; }

 private:
  static inline int leased = -1;
  static inline int told = -1;

  static void OnBreak(int) {
    ::fcntl(leased, F_SETLEASE, F_UNLCK);
    (void)!::write(told, "b", 1);
    ::_exit(0);
  }

  // In the child, until the break or for at most 6 s: a run that does not
  // wait for the break still finishes then, within the test's bound.
  [[noreturn]] static void Hold(const char* path, int type, int report) {
    told = report;
    leased = ::open(path, O_RDONLY | O_CLOEXEC);
    struct sigaction action {};
    action.sa_handler = OnBreak;
    ::sigaction(SIGIO, &action, nullptr);
    if (leased < 0 || ::fcntl(leased, F_SETLEASE, type) != 0) {
      const char* reason = std::strerror(errno);
      (void)!::write(report, "e", 1);
      (void)!::write(report, reason, std::strlen(reason));
      ::_exit(1);
    }
    (void)!::write(report, "h", 1);
    ::alarm(6);
    for (;;) ::pause();
  }

  std::string Receive(std::chrono::milliseconds wait) {
    pollfd ready{report_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return "";
    char block[256];
    const ssize_t got = ::read(report_, block, sizeof block);
    return got > 0 ? std::string(block, static_cast<std::size_t>(got)) : "";
  }

  pid_t pid_ = -1;
  int report_ = -1;
  Refusal refusal_;
};

struct LeaseCase {
  const char* what;
  const char* leased;  // the file under the lease
  int type;            // of the lease
  Files files;
  friend void PrintTo(const LeaseCase& c, std::ostream* out) { *out << c.what; }
};

class LeaseTable : public ::testing::TestWithParam<LeaseCase> {};

// The run waits for the lease to be given up and completes, long before the
// kernel would end the lease by itself (lease-break-time, 45 s by default).
TEST_P(LeaseTable, TheRunWaitsForTheBreakAndCompletes) {
  const LeaseCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, c.files);
  LeaseHolder holder(dir.PathOf(c.leased), c.type);
  if (holder.refusal()) GTEST_SKIP() << *holder.refusal();

  const auto start = std::chrono::steady_clock::now();
  ChildResult result = RunChild(DemoprepBinary(), dir.path());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(dir.Snapshot(), PreparedDemonstration());
  EXPECT_LT(took, std::chrono::seconds(4)) << "not released by the break";
  EXPECT_TRUE(holder.GaveUp()) << "the lease was never broken";
}

INSTANTIATE_TEST_SUITE_P(
    Leases, LeaseTable,
    ::testing::Values(
        LeaseCase{"OnZiziZor", "ZIZI.ZOR", F_RDLCK, FreshDemonstration()},
        LeaseCase{"OnEmptyZiziBat", "ZIZI.BAT", F_RDLCK,
                  With(FreshDemonstration(), {{"ZIZI.BAT", ""}})},
        // Even an open for reading alone waits for a write lease to go.
        LeaseCase{"WriteLeaseOnDemoZor", "DEMO.ZOR", F_WRLCK,
                  FreshDemonstration()}),
    [](const auto& info) { return std::string(info.param.what); });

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
                     "write,fsync,fdatasync,close,exit_group"};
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

// A ZIZI.BAT written where it is (it has a second link) is synced too.
TEST_F(DurabilityTrace, AnInPlaceWriteIsSyncedBeforeExit) {
  ASSERT_EQ(WithSecondLink(scene_), std::nullopt);
  const std::vector<TracedCall> calls = TracedRun(scene_);
  std::optional<std::size_t> written = Find(calls, 0, [&](const TracedCall& c) {
    return c.name == "pwrite64" && c.fdPath == real_ + "/ZIZI.BAT" &&
           c.result == std::to_string(kZiziBat.size());
  });
  ASSERT_TRUE(written) << "ZIZI.BAT was not written where it is";
  ExpectSyncedAfter(calls, *written, "the write into ZIZI.BAT");
}

}  // namespace
}  // namespace demoprep
