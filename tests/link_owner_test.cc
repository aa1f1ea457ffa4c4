// Symbolic links under the names a run opens, as another user may leave them
// in a directory of theirs for root to run the program in. A link is followed
// only when it belongs to the user who runs the program or to root, and so is
// every link after it; any other makes the run stop with the report, and no
// file anywhere is read into the directory or written. A link of root's or of
// the runner's own is followed as any other file, out of the directory too.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/back_date.h"
#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/dry_run_report.h"
#include "support/hand_over.h"
#include "support/scratch.h"
#include "support/users.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

const std::string kNotFollowed = "Symbolic link of another user, not followed";

// The files of root's outside the directory, each with bytes that no
// demonstration file holds. An accounts list, readable by all:
const std::string kAccountsText =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "operator:x:37:37:Operator:/var/lib/operator:/bin/sh\n";
// a file only root may read, whose header differs from both workspaces':
const std::string kRootSecret = Bytes("SECRET\x01\x02 root only: 5f3c9a0e\n");
// and a launch script a run would take, and copy with its account line.
const std::string kAccountsScript =
    "@echo off\r\nrem root:x:0:0:root:/root:/bin/bash\r\nrun w=demo\r\necho " +
    kClosingMessage + "\r\n";

void Check(bool done, const std::string& what) {
  if (!done) throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string Upper(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(c));
  return name;
}

// Who owns a link or a file: root, or the test user demoprep-a.
enum class Who { kRoot, kUser };

// How the name leads to the file TARGET outside the directory.
enum class Way {
  kDirect,       // NAME -> TARGET
  kThroughLink,  // NAME -> HOP.LNK, another link in the directory -> TARGET
  kThroughDirectoryLink,  // NAME -> HOP/TARGET; HOP -> the folder outside
};

struct Layout {
  std::string name;    // the link's name, as spelt in the directory
  Who nameOwner;       // of that link
  Who targetOwner;     // of TARGET and the folder that holds it
  std::string target;  // TARGET's bytes
  mode_t targetMode = 0644;
  Way way = Way::kDirect;
  Who hopOwner = Who::kRoot;  // of HOP.LNK or HOP
};

// The bytes and the modification time of a file: what any write changes.
struct Mark {
  std::string bytes;
  long long modified = 0;  // ns
  bool operator==(const Mark&) const = default;
  friend void PrintTo(const Mark& m, std::ostream* out) {
    *out << m.bytes.size() << " bytes, modified at " << m.modified << " ns";
  }
};

std::optional<Mark> MarkOf(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return Mark{std::string(std::istreambuf_iterator<char>(in), {}),
              info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec};
}

// Whether `bytes` holds 8 bytes in a row of `secret` (as many as a header).
bool Holds(const std::string& bytes, const std::string& secret) {
  for (std::size_t at = 0; at + 8 <= secret.size(); ++at) {
    if (bytes.find(secret.substr(at, 8)) != std::string::npos) return true;
  }
  return false;
}

// A demonstration in a directory of demoprep-a's, every file in it
// demoprep-a's, with a symbolic link under `layout.name` in place of the
// file of that name. Its TARGET is dated long ago, so that a write shows.
class Scene {
 public:
  Scene(const TestAccounts& accounts, const Layout& layout)
      : accounts_(accounts) {
    Files files = FreshDemonstration();
    std::erase_if(files, [&](const auto& file) {
      return Upper(file.first) == Upper(layout.name);
    });
    Lay(dir_, files);
    for (const auto& [name, bytes] : files) Own(dir_.PathOf(name), Who::kUser);
    Own(dir_.path(), Who::kUser);
    Check(::chmod(dir_.path().c_str(), 0755) == 0, "chmod");
    Own(outside_.path(), layout.targetOwner);
    Check(::chmod(outside_.path().c_str(), 0755) == 0, "chmod");
    outside_.Write("TARGET", layout.target);
    Own(TargetPath(), layout.targetOwner);
    Check(::chmod(TargetPath().c_str(), layout.targetMode) == 0, "chmod");
    Check(BackDate(TargetPath()), "utimensat");
    const std::string link = dir_.PathOf(layout.name);
    switch (layout.way) {
      case Way::kDirect:
        Link(TargetPath(), link, layout.nameOwner);
        break;
      case Way::kThroughLink:
        Link(TargetPath(), dir_.PathOf("HOP.LNK"), layout.hopOwner);
        Link("HOP.LNK", link, layout.nameOwner);
        break;
      case Way::kThroughDirectoryLink:
        Link(outside_.path(), dir_.PathOf("HOP"), layout.hopOwner);
        Link("HOP/TARGET", link, layout.nameOwner);
        break;
    }
  }

  const ScratchDir& dir() const { return dir_; }
  std::string TargetPath() const { return outside_.PathOf("TARGET"); }

 private:
  void Own(const std::string& path, Who who) const {
    const TestAccount& user = accounts_.first;
    Check(::lchown(path.c_str(), who == Who::kRoot ? 0 : user.uid,
                   who == Who::kRoot ? 0 : user.gid) == 0,
          "lchown " + path);
  }
  void Link(const std::string& to, const std::string& at, Who owner) const {
    Check(::symlink(to.c_str(), at.c_str()) == 0, "symlink " + at);
    Own(at, owner);
  }

  const TestAccounts& accounts_;
  ScratchDir outside_;  // goes after the directory whose links lead there
  ScratchDir dir_;
};

// Whether the dry run tells that the open of `name` meets a link of another
// user: "NAME: cannot be read: Symbolic link of another user, not followed".
bool TellsNotFollowed(const std::string& report, const std::string& name) {
  std::istringstream lines(Unwrapped(report));
  for (std::string line; std::getline(lines, line);) {
    const std::string end = ": " + kNotFollowed;
    if (line.rfind(name + ": cannot be ", 0) == 0 && line.size() > end.size() &&
        line.compare(line.size() - end.size(), end.size(), end) == 0) {
      return true;
    }
  }
  return false;
}

struct RefusedCase {
  const char* name;
  Layout layout;
  // What the run makes in the directory before the open it refuses.
  Files made = {};
};

class LinkOfAnotherUser : public ::testing::TestWithParam<RefusedCase> {};

// Root runs the program in demoprep-a's directory, where a link of
// demoprep-a's leads to a file of root's: the run stops with the report, the
// file is neither written nor copied into the directory, and the directory
// holds what it held (and the empty ZIZI.BAT a run makes before it opens
// DEMO.BAT). The dry run, in a copy, names the link as the stop.
TEST_P(LinkOfAnotherUser, IsNotFollowedByRoot) {
  const RefusedCase& c = GetParam();
  std::string refusal;
  const TestAccounts* accounts = Accounts(&refusal);
  if (accounts == nullptr) GTEST_SKIP() << refusal;
  Scene scene(*accounts, c.layout);
  Scene twin(*accounts, c.layout);
  const Files before = scene.dir().Snapshot();
  const std::optional<Mark> target = MarkOf(scene.TargetPath());
  ASSERT_TRUE(target.has_value());

  const ChildResult run = RunChild(DemoprepBinary(), scene.dir().path());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.standardOutput, kRedirectedReport);
  EXPECT_EQ(MarkOf(scene.TargetPath()), target) << "the file outside changed";
  const Files after = scene.dir().Snapshot();
  EXPECT_EQ(after, With(before, c.made));
  for (const auto& [name, bytes] : after) {
    EXPECT_FALSE(Holds(bytes, c.layout.target))
        << name << " holds bytes of the file outside";
  }

  const Files twinBefore = twin.dir().Snapshot();
  const std::optional<Mark> twinTarget = MarkOf(twin.TargetPath());
  ChildOptions dryRun;
  dryRun.arguments = {"--dry-run"};
  const ChildResult told =
      RunChild(DemoprepBinary(), twin.dir().path(), dryRun);
  EXPECT_EQ(told.exitStatus, 1) << told.standardOutput;
  EXPECT_TRUE(TellsNotFollowed(told.standardOutput, c.layout.name))
      << "no line tells " << c.layout.name << " is not followed:\n"
      << told.standardOutput;
  EXPECT_EQ(twin.dir().Snapshot(), twinBefore);
  EXPECT_EQ(MarkOf(twin.TargetPath()), twinTarget);
}

Layout OfTheUser(const std::string& name, const std::string& target,
                 mode_t mode = 0644) {
  return {.name = name,
          .nameOwner = Who::kUser,
          .targetOwner = Who::kRoot,
          .target = target,
          .targetMode = mode};
}

Layout Through(Way way, const std::string& name, const std::string& target,
               mode_t mode = 0644) {
  return {.name = name,
          .nameOwner = Who::kRoot,
          .targetOwner = Who::kRoot,
          .target = target,
          .targetMode = mode,
          .way = way,
          .hopOwner = Who::kUser};
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkOfAnotherUser,
    ::testing::Values(
        RefusedCase{.name = "DemoZorToRootsSecret",
                    .layout = OfTheUser("DEMO.ZOR", kRootSecret, 0600)},
        RefusedCase{.name = "ZiziZorToAccounts",
                    .layout = OfTheUser("ZIZI.ZOR", kAccountsText)},
        RefusedCase{.name = "RunExeToAccounts",
                    .layout = OfTheUser("RUN.EXE", kAccountsText)},
        RefusedCase{.name = "ZiziBatToEmptyRootFile",
                    .layout = OfTheUser("ZIZI.BAT", "", 0600)},
        RefusedCase{.name = "DemoBatToAccountsScript",
                    .layout = OfTheUser("DEMO.BAT", kAccountsScript),
                    .made = {{"ZIZI.BAT", ""}}},
        RefusedCase{.name = "LowerCaseZiziZorToAccounts",
                    .layout = OfTheUser("zizi.zor", kAccountsText)},
        // A link of root's that leads to one of the user's.
        RefusedCase{
            .name = "ZiziZorThroughUsersLink",
            .layout = Through(Way::kThroughLink, "ZIZI.ZOR", kAccountsText)},
        RefusedCase{.name = "DemoZorThroughUsersLinkToAFolder",
                    .layout = Through(Way::kThroughDirectoryLink, "DEMO.ZOR",
                                      kRootSecret, 0600)}),
    CaseName());

struct FollowedCase {
  std::string name;
  Layout layout;  // TARGET holds what the file of that name would
  Who runner;
};

class TrustedLink : public ::testing::TestWithParam<FollowedCase> {};

// A link of root's, or of the user who runs the program, is followed out of
// the directory: the run completes, and the file it leads to is read or
// written as the file under the name would be; the link stays.
TEST_P(TrustedLink, IsFollowed) {
  const FollowedCase& c = GetParam();
  std::string refusal;
  const TestAccounts* accounts = Accounts(&refusal);
  if (accounts == nullptr) GTEST_SKIP() << refusal;
  Scene scene(*accounts, c.layout);
  ChildOptions options;
  if (c.runner == Who::kUser) {
    options.user = AsUser(accounts->first, *accounts);
  }

  const ChildResult run =
      RunChild(DemoprepBinary(), scene.dir().path(), options);
  EXPECT_EQ(run.exitStatus, 0);
  const std::string name = Upper(c.layout.name);
  const Files prepared = PreparedDemonstration();
  EXPECT_EQ(MarkOf(scene.TargetPath()).value_or(Mark{}).bytes,
            prepared.at(name));
  // Read through the link, the directory is a prepared demonstration.
  for (const auto& [file, bytes] : prepared) {
    EXPECT_EQ(scene.dir().Read(file == name ? c.layout.name : file), bytes)
        << file;
  }
  struct stat link;
  ASSERT_EQ(::lstat(scene.dir().PathOf(c.layout.name).c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced";
}

// Each name under a link of root's run by root and by demoprep-a, and under a
// link of demoprep-a's run by demoprep-a; then another spelling and links
// with a second link on the way.
std::vector<FollowedCase> FollowedCases() {
  struct Owners {
    const char* what;
    Who link;
    Who runner;
  };
  const Owners owners[] = {{"RootsLinkRunByRoot", Who::kRoot, Who::kRoot},
                           {"RootsLinkRunByUser", Who::kRoot, Who::kUser},
                           {"OwnLinkRunByUser", Who::kUser, Who::kUser}};
  Files fresh = With(FreshDemonstration(), {{"ZIZI.BAT", ""}});
  std::vector<FollowedCase> cases;
  for (const auto& [file, bytes] : fresh) {
    for (const Owners& o : owners) {
      // "DEMO.BAT" as "DemoBat".
      std::string what;
      for (std::size_t at = 0; at < file.size(); ++at) {
        if (file[at] == '.') continue;
        const bool first = at == 0 || file[at - 1] == '.';
        what += first ? file[at] : static_cast<char>(std::tolower(file[at]));
      }
      what += o.what;
      cases.push_back({what,
                       {.name = file,
                        .nameOwner = o.link,
                        .targetOwner = o.runner,
                        .target = bytes},
                       o.runner});
    }
  }
  cases.push_back({"LowerCaseZiziZorOwnLinkRunByUser",
                   {.name = "zizi.zor",
                    .nameOwner = Who::kUser,
                    .targetOwner = Who::kUser,
                    .target = kZiziZor},
                   Who::kUser});
  cases.push_back({"ZiziZorRootsLinkToOwnLinkRunByUser",
                   {.name = "ZIZI.ZOR",
                    .nameOwner = Who::kRoot,
                    .targetOwner = Who::kUser,
                    .target = kZiziZor,
                    .way = Way::kThroughLink,
                    .hopOwner = Who::kUser},
                   Who::kUser});
  cases.push_back({"ZiziBatOwnLinkThroughRootsFolderLinkRunByUser",
                   {.name = "ZIZI.BAT",
                    .nameOwner = Who::kUser,
                    .targetOwner = Who::kUser,
                    .target = "",
                    .way = Way::kThroughDirectoryLink,
                    .hopOwner = Who::kRoot},
                   Who::kUser});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Links, TrustedLink,
                         ::testing::ValuesIn(FollowedCases()), CaseName());

// A process of its own that keeps swapping the link under `at` for another
// until it is killed (or after 10 s, should the test not get to that): the
// two exchange names in one step, or, where the file system cannot do that,
// each is made anew under a spare name and renamed over `at`.
class LinkSwapper {
 public:
  struct Link {
    std::string to;
    uid_t uid;
    gid_t gid;
  };
  LinkSwapper(const std::string& at, const Link& first, const Link& second) {
    const std::string spare = at + ".swap";
    Make(first, at);
    Make(second, spare);
    pid_ = ::fork();
    Check(pid_ >= 0, "fork");
    if (pid_ != 0) return;
    ::alarm(10);
    for (unsigned turn = 1;; ++turn) {
      if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, at.c_str(),
                      RENAME_EXCHANGE) == 0) {
        continue;
      }
      const Link& next = turn % 2 == 0 ? first : second;
      ::unlink(spare.c_str());
      if (::symlink(next.to.c_str(), spare.c_str()) == 0 &&
          ::lchown(spare.c_str(), next.uid, next.gid) == 0) {
        ::rename(spare.c_str(), at.c_str());
      }
    }
  }
  ~LinkSwapper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

 private:
  static void Make(const Link& link, const std::string& at) {
    Check(::symlink(link.to.c_str(), at.c_str()) == 0, "symlink " + at);
    Check(::lchown(at.c_str(), link.uid, link.gid) == 0, "lchown " + at);
  }

  pid_t pid_ = -1;
};

// While ZIZI.ZOR keeps changing between a link of root's to a harmless
// workspace and a link of demoprep-a's to a file of root's, root runs the
// program again and again, the headers differing each time. Whichever link a
// run meets at each of its opens, the file of root's is never written; the
// harmless one is written whole or not at all, exactly when the run
// completes.
struct OperandCase {
  const char* name;
  Who linkOwner;        // of the link in the way
  const char* operand;  // DIR as given, from the directory started in
  bool entered;
};

class DirectoryOperandLink : public ::testing::TestWithParam<OperandCase> {};

// DIR is entered by the same rule as the names inside it: root, started in
// a scratch directory, is given a path through a symbolic link there, which
// leads to a demonstration elsewhere. A link of demoprep-a's is not
// followed, wherever in the path it stands; one of root's is.
TEST_P(DirectoryOperandLink, IsFollowedOnlyWhenTrusted) {
  const OperandCase& c = GetParam();
  std::string refusal;
  const TestAccounts* accounts = Accounts(&refusal);
  if (accounts == nullptr) GTEST_SKIP() << refusal;
  ScratchDir started;
  ScratchDir demonstration;
  ScratchDir sub(demonstration.path());  // SUB in the operand
  Lay(sub, FreshDemonstration());
  std::string operand = c.operand;
  for (std::size_t at; (at = operand.find("SUB")) != std::string::npos;) {
    operand.replace(at, 3, sub.path().substr(sub.path().rfind('/') + 1));
  }
  const std::string link = started.PathOf("DEMOS");
  Check(::symlink(demonstration.path().c_str(), link.c_str()) == 0, "symlink");
  const uid_t owner = c.linkOwner == Who::kRoot ? 0 : accounts->first.uid;
  Check(
      ::lchown(link.c_str(), owner, owner == 0 ? 0 : accounts->first.gid) == 0,
      "lchown");

  ChildOptions options;
  options.arguments = {operand};
  const ChildResult result =
      RunChild(DemoprepBinary(), started.path(), options);
  if (c.entered) {
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(sub.Snapshot(), PreparedDemonstration());
  } else {
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(
        result.standardError.rfind(
            "demoprep: cannot enter '" + operand + "': " + kNotFollowed, 0),
        0u)
        << result.standardError;
    EXPECT_EQ(sub.Snapshot(), FreshDemonstration());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Operands, DirectoryOperandLink,
    ::testing::Values(OperandCase{.name = "OthersLinkInThePath",
                                  .linkOwner = Who::kUser,
                                  .operand = "DEMOS/SUB",
                                  .entered = false},
                      OperandCase{.name = "OthersLinkThenUpAndBack",
                                  .linkOwner = Who::kUser,
                                  .operand = "./DEMOS/SUB/..//SUB",
                                  .entered = false},
                      OperandCase{.name = "OthersLinkAsTheWhole",
                                  .linkOwner = Who::kUser,
                                  .operand = "DEMOS",
                                  .entered = false},
                      OperandCase{.name = "RootsLinkInThePath",
                                  .linkOwner = Who::kRoot,
                                  .operand = "DEMOS/SUB/",
                                  .entered = true}),
    CaseName());

TEST(LinkSwappedDuringRuns, NeverLeadsAnyRunToTheFileOfRoot) {
  std::string refusal;
  const TestAccounts* accounts = Accounts(&refusal);
  if (accounts == nullptr) GTEST_SKIP() << refusal;
  const TestAccount& user = accounts->first;
  ScratchDir outside;
  ScratchDir dir;
  Lay(dir, With(Without(FreshDemonstration(), "ZIZI.ZOR"),
                {{"ZIZI.BAT", kZiziBat}}));
  ASSERT_EQ(
      HandOver(dir, dir.Snapshot(), user.uid, user.gid, AndTheDirectory::kYes),
      "");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
  const std::string harmless = outside.PathOf("HARMLESS.ZOR");
  const std::string forbidden = outside.PathOf("FORBIDDEN");
  outside.Write("FORBIDDEN", kAccountsText);
  ASSERT_TRUE(BackDate(forbidden));
  const std::optional<Mark> untouched = MarkOf(forbidden);
  ASSERT_TRUE(untouched.has_value());
  outside.Write("HARMLESS.ZOR", kZiziZor);
  LinkSwapper swapper(dir.PathOf("ZIZI.ZOR"), {harmless, 0, 0},
                      {forbidden, user.uid, user.gid});
  int runs = 0;
  int completed = 0;
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    outside.Write("HARMLESS.ZOR", kZiziZor);
    const ChildResult run = RunChild(DemoprepBinary(), dir.path());
    ++runs;
    ASSERT_TRUE(run.exitStatus == 0 || run.exitStatus == 1)
        << "run " << runs << " exited with " << run.exitStatus << ", signal "
        << run.signal;
    ASSERT_EQ(MarkOf(forbidden), untouched)
        << "run " << runs << " wrote the file of root's";
    const std::optional<std::string> written = outside.Read("HARMLESS.ZOR");
    ASSERT_TRUE(written == kZiziZor || written == kCopiedZor)
        << "run " << runs << " left the harmless workspace neither as it was "
        << "nor with the new header";
    ASSERT_EQ(written == kCopiedZor, run.exitStatus == 0)
        << "run " << runs << " exited with " << run.exitStatus
        << " leaving the harmless workspace "
        << (written == kZiziZor ? "unwritten" : "written");
    if (run.exitStatus == 0) ++completed;
  }
  RecordProperty("runs", runs);
  RecordProperty("completed", completed);
}

}  // namespace
}  // namespace demoprep
