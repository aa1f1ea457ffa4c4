// The POSIX host's file calls on a real scratch directory: which entry a name
// finds among spellings that differ in case, what a directory or a symbolic
// link under a name gets, and when the host reads the directory. Each file
// holds its own name, so that what a call found shows in what it reads.
// Handles are used only through the FileHost interface. Then the probes of the
// dry run: each tells what the call it stands for meets, refusals included.
#include "host/posix/posix_host.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/posix/posix_calls.h"
#include "host/posix/posix_process.h"
#include "host/temporary_name.h"
#include "prep/dry_run.h"
#include "prep/refusal_words.h"
#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/failing_call.h"
#include "support/faulty_files.h"
#include "support/file_systems.h"
#include "support/hand_over.h"
#include "support/host_error_print.h"
#include "support/lease.h"
#include "support/scratch.h"
#include "support/users.h"

namespace demoprep {

namespace {

using case_rows::PrintTo;

// What Open finds under `name`: the bytes of the whole file, or the refusal.
struct Found {
  HostError error = HostError::kNone;
  std::string bytes;
  FileIdentity identity;
};

Found OpenAndRead(PosixHost& host, std::string_view name,
                  Access access = Access::kRead) {
  const Opened opened = host.files().Open(name, access);
  if (opened.error != HostError::kNone) return {opened.error, "", {}};
  std::string bytes(static_cast<std::size_t>(opened.length), '\0');
  const Transferred got =
      host.files().ReadAtOffset(opened.handle, 0, bytes.data(), bytes.size());
  EXPECT_EQ(got.error, HostError::kNone);
  bytes.resize(got.count);
  EXPECT_EQ(host.files().Close(opened.handle), HostError::kNone);
  return {HostError::kNone, bytes, opened.identity};
}

void WriteEach(const ScratchDir& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) dir.Write(name, name);
}

struct LookupCase {
  const char* name;
  std::vector<std::string> entries;
  std::string asked;
  std::optional<std::string> found;  // the entry the name finds, if any
};

class LookupTable : public ::testing::TestWithParam<LookupCase> {};

// Open and Identify find the same entry, and Create makes nothing beside an
// entry that a name finds.
TEST_P(LookupTable, FindsTheExactSpellingElseTheBytewiseSmallest) {
  const LookupCase& c = GetParam();
  ScratchDir dir;
  WriteEach(dir, c.entries);
  const Files before = dir.Snapshot();
  PosixHost host(dir.path());

  const Found found = OpenAndRead(host, c.asked);
  const Identified identified = host.files().Identify(c.asked);
  if (!c.found) {
    EXPECT_EQ(found.error, HostError::kNotFound);
    EXPECT_EQ(identified.error, HostError::kNotFound);
    return;
  }
  ASSERT_EQ(found.error, HostError::kNone);
  EXPECT_EQ(found.bytes, *c.found);
  ASSERT_EQ(identified.error, HostError::kNone);
  EXPECT_EQ(identified.identity, found.identity);
  EXPECT_EQ(host.files().Create(c.asked), HostError::kNone);
  EXPECT_EQ(dir.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, LookupTable,
    ::testing::Values(
        LookupCase{.name = "ExactSpellingAlone",
                   .entries = {"ZIZI.BAT"},
                   .asked = "ZIZI.BAT",
                   .found = "ZIZI.BAT"},
        // The exact entry wins over byte-wise smaller ones.
        LookupCase{.name = "ExactSpellingAmongOthers",
                   .entries = {"ZIZI.BAT", "Zizi.Bat", "zizi.bat"},
                   .asked = "Zizi.Bat",
                   .found = "Zizi.Bat"},
        LookupCase{.name = "OneOtherSpelling",
                   .entries = {"zizi.bat"},
                   .asked = "ZIZI.BAT",
                   .found = "zizi.bat"},
        LookupCase{.name = "SmallestOfSeveral",
                   .entries = {"zizi.bat", "Zizi.Bat", "zIZI.BAT", "ZiZI.bat"},
                   .asked = "ZIZI.BAT",
                   .found = "ZiZI.bat"},
        LookupCase{.name = "SmallestByTheLastByte",
                   .entries = {"zizi.bat", "zizi.baT"},
                   .asked = "ZIZI.BAT",
                   .found = "zizi.baT"},
        // Only the letters A to Z have another case: bytes 0x20 apart that
        // are not letters, a name longer or shorter, are other names.
        LookupCase{.name = "NoOtherSpelling",
                   .entries = {"ZIZI\x0e"
                               "BAT",
                               "ZIZI.BA", "ZIZI.BATS", "YIZI.BAT"},
                   .asked = "ZIZI.BAT",
                   .found = std::nullopt},
        LookupCase{.name = "EmptyDirectory",
                   .entries = {},
                   .asked = "ZIZI.BAT",
                   .found = std::nullopt}),
    CaseName());

// A replacement of ZIZI.BAT, held open as `original`, with "new" written
// and flushed; nullptr when none begins.
std::unique_ptr<Replacement> BegunWithNew(PosixHost& host,
                                          const Opened& original) {
  std::unique_ptr<Replacement> replacement = host.files().BeginReplacement(
      "ZIZI.BAT", original.handle, original.identity);
  if (replacement == nullptr) return nullptr;
  EXPECT_EQ(replacement->Write(0, "new", 3).count, 3u);
  EXPECT_EQ(replacement->Flush(), HostError::kNone);
  return replacement;
}

// Another process's file renamed over ZIZI.BAT.
bool RenameTheirsOver(const ScratchDir& dir) {
  dir.Write("THEIRS", "theirs");
  return ::rename(dir.PathOf("THEIRS").c_str(),
                  dir.PathOf("ZIZI.BAT").c_str()) == 0;
}

struct ChangeCase {
  const char* name;
  // What another process does to ZIZI.BAT between the start of the
  // replacement and its commit; false when the machine refuses it.
  bool (*change)(const ScratchDir&);
  HostError refused;  // what the commit says; kNone: it takes place
  std::string left;   // ZIZI.BAT's bytes afterwards
  // The change comes inside the commit, after its last look at the old file
  // and just before the exchange: what only a race makes.
  bool atTheExchange = false;
};

// Makes a change at the next call of the exchange, then the call itself.
struct ChangeAtTheExchange {
  static inline std::function<bool()> change;
  static inline std::optional<bool> made;
  static inline PosixCalls real{};
  static int Exchange(int fromDirectory, const char* from, int toDirectory,
                      const char* to, unsigned flags) {
    if (change) made = std::exchange(change, nullptr)();
    return real.renameat2(fromDirectory, from, toDirectory, to, flags);
  }
};

class ChangedMeanwhileTable : public ::testing::TestWithParam<ChangeCase> {
 protected:
  void TearDown() override {
    if (armed_) Calls() = ChangeAtTheExchange::real;
  }
  // Arms the change for the commit's exchange.
  void ArmAtTheExchange(const ChangeCase& c, const ScratchDir& dir) {
    ChangeAtTheExchange::real = Calls();
    ChangeAtTheExchange::made.reset();
    ChangeAtTheExchange::change = [&c, &dir] { return c.change(dir); };
    Calls().renameat2 = &ChangeAtTheExchange::Exchange;
    armed_ = true;
  }
  bool armed_ = false;
};

// The file to be replaced is looked at once more just before the commit: one
// written meanwhile is left to its writer, one changed otherwise is written
// in place; either way nothing stays beside it.
TEST_P(ChangedMeanwhileTable, TheCommitLooksAgain) {
  const ChangeCase& c = GetParam();
  ScratchDir dir;
  dir.Write("ZIZI.BAT", "");
  PosixHost host(dir.path());
  const Opened original = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(original.error, HostError::kNone);
  {
    std::unique_ptr<Replacement> replacement = BegunWithNew(host, original);
    ASSERT_NE(replacement, nullptr);
    if (c.atTheExchange) {
      ArmAtTheExchange(c, dir);
    } else if (!c.change(dir)) {
      GTEST_SKIP() << Errno("the change is refused");
    }
    const Opened committed = replacement->Commit();
    if (c.atTheExchange) {
      ASSERT_TRUE(ChangeAtTheExchange::made) << "the commit made no exchange";
      if (!*ChangeAtTheExchange::made) {
        GTEST_SKIP() << Errno("the change is refused");
      }
    }
    EXPECT_EQ(committed.error, c.refused);
    EXPECT_EQ(committed.handle == kNoHandle, c.refused != HostError::kNone);
    if (committed.handle != kNoHandle) host.files().Close(committed.handle);
  }
  EXPECT_EQ(host.files().Close(original.handle), HostError::kNone);
  EXPECT_EQ(dir.Read("ZIZI.BAT"), c.left);
  for (const auto& [entry, bytes] : dir.Snapshot()) {
    EXPECT_TRUE(entry == "ZIZI.BAT" || entry == "KEPT.LNK") << entry;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangedMeanwhileTable,
    ::testing::Values(
        ChangeCase{.name = "Nothing",
                   .change = [](const ScratchDir&) { return true; },
                   .refused = HostError::kNone,
                   .left = "new"},
        ChangeCase{.name = "Written",
                   .change =
                       [](const ScratchDir& dir) {
                         dir.Write("ZIZI.BAT", "mine");
                         return true;
                       },
                   .refused = HostError::kNoLongerEmpty,
                   .left = "mine"},
        // A file renamed over it is its maker's.
        ChangeCase{.name = "RenamedOver",
                   .change = RenameTheirsOver,
                   .refused = HostError::kNoLongerEmpty,
                   .left = "theirs"},
        // The same between the commit's last look and its exchange: what
        // came out of the exchange is not the file looked at, and goes back
        // under the name.
        ChangeCase{.name = "RenamedOverAtTheExchange",
                   .change = RenameTheirsOver,
                   .refused = HostError::kNoLongerEmpty,
                   .left = "theirs",
                   .atTheExchange = true},
        ChangeCase{.name = "WrittenAtTheExchange",
                   .change =
                       [](const ScratchDir& dir) {
                         dir.Write("ZIZI.BAT", "mine");
                         return true;
                       },
                   .refused = HostError::kNoLongerEmpty,
                   .left = "mine",
                   .atTheExchange = true},
        ChangeCase{.name = "SecondName",
                   .change =
                       [](const ScratchDir& dir) {
                         return ::link(dir.PathOf("ZIZI.BAT").c_str(),
                                       dir.PathOf("KEPT.LNK").c_str()) == 0;
                       },
                   .refused = HostError::kAccessDenied,
                   .left = ""},
        ChangeCase{.name = "Mode",
                   .change =
                       [](const ScratchDir& dir) {
                         return ::chmod(dir.PathOf("ZIZI.BAT").c_str(), 0604) ==
                                0;
                       },
                   .refused = HostError::kAccessDenied,
                   .left = ""},
        // An attribute given changes the file's change time alone.
        ChangeCase{.name = "Attribute",
                   .change =
                       [](const ScratchDir& dir) {
                         return ::setxattr(dir.PathOf("ZIZI.BAT").c_str(),
                                           "user.demoprep", "x", 1, 0) == 0;
                       },
                   .refused = HostError::kAccessDenied,
                   .left = ""}),
    CaseName());

// How the replacement of a ZIZI.BAT the run made comes to a named temporary.
struct NamedTemporaryCase {
  const char* name;
  PosixHost::Temporaries temporaries;
  bool unnamedRefused;  // O_TMPFILE answers EOPNOTSUPP
};

class TakenTemporaryNameTable
    : public ::testing::TestWithParam<NamedTemporaryCase> {};

// A file under the first temporary name (what a run killed earlier left)
// is passed over for the next name, and left as it was.
TEST_P(TakenTemporaryNameTable, TheNextNameIsTriedAndTheTakenOneKept) {
  const NamedTemporaryCase& c = GetParam();
  ScratchDir dir;
  const std::string taken =
      TemporaryName("ZIZI.BAT", static_cast<std::uint64_t>(::getpid()), 0);
  dir.Write(taken, "left");
  PosixHost host(dir.path(), c.temporaries);
  ASSERT_EQ(host.files().Create("ZIZI.BAT"), HostError::kNone);
  const Opened original = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(original.error, HostError::kNone);
  {
    std::optional<FailingCall> unnamed;
    if (c.unnamedRefused) unnamed.emplace("openat", 1, EOPNOTSUPP);
    std::unique_ptr<Replacement> replacement = BegunWithNew(host, original);
    ASSERT_NE(replacement, nullptr) << "written in place";
    if (unnamed) {
      EXPECT_TRUE(unnamed->met());
    }
    const Opened committed = replacement->Commit();
    EXPECT_EQ(committed.error, HostError::kNone);
    if (committed.handle != kNoHandle) host.files().Close(committed.handle);
  }
  EXPECT_EQ(host.files().Close(original.handle), HostError::kNone);
  EXPECT_EQ(dir.Snapshot(), (Files{{"ZIZI.BAT", "new"}, {taken, "left"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TakenTemporaryNameTable,
    ::testing::Values(
        NamedTemporaryCase{.name = "Named",
                           .temporaries = PosixHost::Temporaries::kNamed,
                           .unnamedRefused = false},
        NamedTemporaryCase{
            .name = "UnnamedRefused",
            .temporaries = PosixHost::Temporaries::kUnnamedWherePossible,
            .unnamedRefused = true}),
    CaseName());

// A file made under a umask that takes its owner's write bit is given the
// bit; where that is refused, the file is removed again and the create
// refused, so that no later run meets a file it cannot write.
TEST(PosixHostTest, ACreatedFileThatCannotBeMadeWritableIsRemoved) {
  ScratchDir dir;
  PosixHost host(dir.path());
  const mode_t mask = ::umask(0222);
  HostError made = HostError::kNone;
  {
    FailingCall refused("fchmod", 1, EPERM);
    made = host.files().Create("ZIZI.BAT");
    EXPECT_TRUE(refused.met()) << "the write bit was not given";
  }
  ::umask(mask);
  EXPECT_EQ(made, HostError::kAccessDenied);
  EXPECT_EQ(host.files().RefusalReason(), std::strerror(EPERM));
  EXPECT_EQ(dir.Snapshot(), Files{});
}

// A volume that keeps attributes for neither file (flistxattr answers
// EOPNOTSUPP for both) has none to lose: the replacement begins and commits.
TEST(PosixHostTest, NoAttributesOnEitherFileIsNoRefusal) {
  ScratchDir dir;
  dir.Write("ZIZI.BAT", "");
  PosixHost host(dir.path());
  const Opened original = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(original.error, HostError::kNone);
  {
    FailingCall neither("flistxattr", 1, EOPNOTSUPP, 1000);
    std::unique_ptr<Replacement> replacement = BegunWithNew(host, original);
    ASSERT_NE(replacement, nullptr) << "written in place";
    EXPECT_GE(neither.calls(), 2);
    const Opened committed = replacement->Commit();
    EXPECT_EQ(committed.error, HostError::kNone);
    if (committed.handle != kNoHandle) host.files().Close(committed.handle);
  }
  EXPECT_EQ(host.files().Close(original.handle), HostError::kNone);
  EXPECT_EQ(dir.Snapshot(), (Files{{"ZIZI.BAT", "new"}}));
}

// On a volume that ignores case the name finds the entry spelt otherwise
// without a look at the directory; the probes name it and a replacement
// takes its place as the directory spells it.
TEST(PosixHostTest, WhereCaseIsIgnoredTheSpellingOnDiskStays) {
  ScratchDir parent;
  Unmet unmet;
  const std::unique_ptr<OwnFileSystem> volume =
      OwnFileSystem::InMemory(parent.path(), "tmpfs", "casefold=utf8", &unmet);
  if (!volume) GTEST_SKIP() << *unmet;
  ScratchDir dir(volume->path());
  {
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    int flags = FS_CASEFOLD_FL;
    const bool folded = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    if (!folded) GTEST_SKIP() << Errno("no case folding directory");
  }
  dir.Write("zizi.bat", "");
  PosixHost host(dir.path());
  EXPECT_EQ(host.probes().ProbeOpen("ZIZI.BAT", Access::kReadWrite).entry,
            "zizi.bat");
  const Opened original = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(original.error, HostError::kNone);
  std::unique_ptr<Replacement> replacement = BegunWithNew(host, original);
  ASSERT_NE(replacement, nullptr);
  const Opened committed = replacement->Commit();
  EXPECT_EQ(committed.error, HostError::kNone);
  host.files().Close(committed.handle);
  host.files().Close(original.handle);
  EXPECT_EQ(dir.Snapshot(), (Files{{"zizi.bat", "new"}}));
}

// The spelling of a name on disk is found by looking alone: a lease that
// any open breaks is still held after it, and a name with no entry, or a
// link that points nowhere, is told as such.
TEST(PosixHostTest, TheEntryOfANameIsFoundWithNoOpen) {
  ScratchDir dir;
  dir.Write("zizi.zor", "ZIZI-HDRrest");
  ASSERT_EQ(::symlink("nowhere", dir.PathOf("RUN.EXE").c_str()), 0);
  LeaseHolder holder(dir.PathOf("zizi.zor"), F_WRLCK);
  if (holder.refusal()) GTEST_SKIP() << *holder.refusal();
  PosixHost host(dir.path());
  EXPECT_EQ(host.probes().EntryOf("ZIZI.ZOR"), "zizi.zor");
  EXPECT_EQ(host.probes().EntryOf("RUN.EXE"), "RUN.EXE");
  EXPECT_EQ(host.probes().EntryOf("DEMO.ZOR"), "");
  EXPECT_FALSE(holder.GaveUp());
}

int DescriptorsOpen() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) ++count;
  }
  return count;
}

// The table closes the descriptors it handed out that were never passed to
// Close when it goes, a committed replacement's among them.
TEST(PosixHostTest, DescriptorsLeftOpenAreClosedWithTheTable) {
  ScratchDir dir;
  Lay(dir, With(FreshDemonstration(), {{"ZIZI.BAT", ""}}));
  const int before = DescriptorsOpen();
  int mine = -1;
  {
    PosixHost host(dir.path());
    ASSERT_EQ(host.files().Open("DEMO.ZOR", Access::kRead).error,
              HostError::kNone);
    const Opened original = host.files().Open("ZIZI.BAT", Access::kReadWrite);
    ASSERT_EQ(original.error, HostError::kNone);
    std::unique_ptr<Replacement> replacement = BegunWithNew(host, original);
    ASSERT_NE(replacement, nullptr);
    EXPECT_EQ(replacement->Commit().error, HostError::kNone);
    replacement.reset();
    EXPECT_GE(DescriptorsOpen(), before + 3);
    // A descriptor passed to Close is the table's no longer, whoever gets
    // its number next.
    const Opened closed = host.files().Open("ZIZI.ZOR", Access::kRead);
    ASSERT_EQ(closed.error, HostError::kNone);
    ASSERT_EQ(host.files().Close(closed.handle), HostError::kNone);
    mine = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(mine, static_cast<int>(closed.handle));
  }
  EXPECT_NE(::fcntl(mine, F_GETFD), -1) << "a descriptor it no longer had";
  ::close(mine);
  EXPECT_EQ(DescriptorsOpen(), before);
}

// A read through a file opened for writing only is refused, and the host
// keeps the kernel's words for it, as for any refused read.
TEST(PosixHostTest, AReadThroughAWriteOnlyOpenKeepsItsReason) {
  ScratchDir dir;
  dir.Write("ZIZI.ZOR", "12345678");
  PosixHost host(dir.path());
  const Opened opened = host.files().Open("ZIZI.ZOR", Access::kWrite);
  ASSERT_EQ(opened.error, HostError::kNone);
  char into[8];
  const Transferred got =
      host.files().ReadSomeAtOffset(opened.handle, 0, into, sizeof into);
  EXPECT_NE(got.error, HostError::kNone);
  EXPECT_EQ(host.files().RefusalReason(), std::strerror(EBADF));
  EXPECT_EQ(host.files().Close(opened.handle), HostError::kNone);
}

// A link whose path ends in a slash names a directory: one that leads to a
// regular file that way opens nothing, as the kernel's own lookup would.
TEST(PosixHostTest, ALinkEndingInASlashOpensNoFile) {
  ScratchDir dir;
  dir.Write("REAL.ZOR", "12345678");
  ASSERT_EQ(::symlink("REAL.ZOR/", dir.PathOf("ZIZI.ZOR").c_str()), 0);
  PosixHost host(dir.path());
  const Opened opened = host.files().Open("ZIZI.ZOR", Access::kRead);
  EXPECT_NE(opened.error, HostError::kNone);
  if (opened.error == HostError::kNone) host.files().Close(opened.handle);
}

// What ZIZI.ZOR leads to and what an open of it meets: a file found, or the
// system's words for the refusal.
struct WalkCase {
  const char* name;
  // Lays ZIZI.ZOR, a symbolic link, and what it leads to.
  void (*lay)(const ScratchDir&);
  std::string found = {};  // the bytes read; empty: the open is refused
  std::string why = {};    // the refusal's words
};

// ZIZI.ZOR a chain of `links` links, each the next's name, the last to
// REAL.ZOR.
void ChainOf(const ScratchDir& dir, int links) {
  dir.Write("REAL.ZOR", "12345678");
  for (int at = 1; at <= links; ++at) {
    const std::string name = at == 1 ? "ZIZI.ZOR" : "L" + std::to_string(at);
    const std::string next =
        at == links ? "REAL.ZOR" : "L" + std::to_string(at + 1);
    ASSERT_EQ(::symlink(next.c_str(), dir.PathOf(name).c_str()), 0);
  }
}

class LinkWalkTable : public ::testing::TestWithParam<WalkCase> {};

// The host follows each link itself: as far as the kernel would, and a
// path that ends in a directory is a directory, not a file that is missing.
TEST_P(LinkWalkTable, MeetsWhatTheKernelWould) {
  const WalkCase& c = GetParam();
  ScratchDir dir;
  c.lay(dir);
  PosixHost host(dir.path());
  const Found found = OpenAndRead(host, "ZIZI.ZOR");
  if (!c.found.empty()) {
    EXPECT_EQ(found.error, HostError::kNone);
    EXPECT_EQ(found.bytes, c.found);
    return;
  }
  EXPECT_NE(found.error, HostError::kNone);
  EXPECT_NE(found.error, HostError::kNotFound);
  EXPECT_EQ(host.files().RefusalReason(), c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, LinkWalkTable,
    ::testing::Values(
        // The kernel follows 40 links in one path, and no more.
        WalkCase{.name = "FortyLinks",
                 .lay = [](const ScratchDir& dir) { ChainOf(dir, 40); },
                 .found = "12345678"},
        WalkCase{.name = "FortyOneLinks",
                 .lay = [](const ScratchDir& dir) { ChainOf(dir, 41); },
                 .why = std::strerror(ELOOP)},
        WalkCase{.name = "SlashAfterADirectory",
                 .lay =
                     [](const ScratchDir& dir) {
                       ASSERT_EQ(::mkdir(dir.PathOf("SUB").c_str(), 0755), 0);
                       ASSERT_EQ(
                           ::symlink("SUB/", dir.PathOf("ZIZI.ZOR").c_str()),
                           0);
                     },
                 .why = std::strerror(EISDIR)}),
    CaseName());

// Renames REAL.ZOR over ZIZI.ZOR at the walk's first hold of an entry
// (an open with O_PATH), then makes the open.
struct ReplacedAtTheHold {
  static inline const ScratchDir* dir = nullptr;
  static inline bool replaced = false;
  static inline PosixCalls real{};
  static int Open(int directory, const char* path, int flags, mode_t mode) {
    if ((flags & O_PATH) != 0 && !replaced) {
      replaced = ::rename(dir->PathOf("REAL.ZOR").c_str(),
                          dir->PathOf("ZIZI.ZOR").c_str()) == 0;
    }
    return real.openat(directory, path, flags, mode);
  }
};

// A link that is a regular file by the time the walk holds it is changing
// under the walk: the open is refused, as for a loop, and the file that took
// its place is not read as if the name had always led there.
TEST(PosixHostTest, ALinkReplacedByAFileAsTheWalkHoldsItIsRefused) {
  ScratchDir dir;
  dir.Write("REAL.ZOR", "12345678");
  dir.Write("S.ZOR", "87654321");
  ASSERT_EQ(::symlink("S.ZOR", dir.PathOf("ZIZI.ZOR").c_str()), 0);
  PosixHost host(dir.path());
  ReplacedAtTheHold::dir = &dir;
  ReplacedAtTheHold::replaced = false;
  ReplacedAtTheHold::real = Calls();
  Calls().openat = &ReplacedAtTheHold::Open;
  const Found found = OpenAndRead(host, "ZIZI.ZOR");
  Calls() = ReplacedAtTheHold::real;
  ASSERT_TRUE(ReplacedAtTheHold::replaced) << "the walk held no entry";
  EXPECT_NE(found.error, HostError::kNone) << found.bytes;
  EXPECT_NE(found.error, HostError::kNotFound);
  EXPECT_EQ(host.files().RefusalReason(), std::strerror(ELOOP));
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), "12345678");
}

// A replacement under a name spelt otherwise on disk takes the place of that
// entry and keeps its spelling.
TEST(PosixHostTest, AReplacementKeepsTheSpellingOnDisk) {
  ScratchDir dir;
  dir.Write("Zizi.Bat", "");
  PosixHost host(dir.path());
  const Opened original = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(original.error, HostError::kNone);

  std::unique_ptr<Replacement> replacement = BegunWithNew(host, original);
  ASSERT_NE(replacement, nullptr);
  const Opened committed = replacement->Commit();
  EXPECT_EQ(committed.error, HostError::kNone);
  EXPECT_EQ(committed.length, 3);
  EXPECT_EQ(host.files().Close(committed.handle), HostError::kNone);
  EXPECT_EQ(host.files().Close(original.handle), HostError::kNone);
  EXPECT_EQ(dir.Snapshot(), (Files{{"Zizi.Bat", "new"}}));
}

// Whether the host would replace `name` while the run holds `held` open.
bool WouldReplace(PosixHost& host, std::string_view name,
                  std::string_view held) {
  const Opened opened = host.files().Open(held, Access::kRead);
  EXPECT_EQ(opened.error, HostError::kNone) << held;
  const bool begun = host.files().BeginReplacement(name, opened.handle,
                                                   opened.identity) != nullptr;
  host.files().Close(opened.handle);
  return begun;
}

struct SpellingCase {
  const char* name;
  const char* spelt;  // the directory's name on disk
};

class DirectoryUnderTheNameTest
    : public ::testing::TestWithParam<SpellingCase> {};

// A directory is refused in every access and is not replaced; Create makes no
// file beside it.
TEST_P(DirectoryUnderTheNameTest, IsRefusedAndLeftAlone) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.PathOf(GetParam().spelt).c_str(), 0755), 0);
  dir.Write("HELD.BAT", "");
  const Files before = dir.Snapshot();
  PosixHost host(dir.path());
  for (Access access : {Access::kRead, Access::kReadWrite, Access::kWrite}) {
    EXPECT_EQ(host.files().Open("ZIZI.BAT", access).error,
              HostError::kAccessDenied)
        << static_cast<int>(access);
  }
  EXPECT_EQ(host.files().Create("ZIZI.BAT"), HostError::kNone);
  const Identified identified = host.files().Identify("ZIZI.BAT");
  ASSERT_EQ(identified.error, HostError::kNone);
  EXPECT_EQ(host.probes()
                .ProbeReplacement("ZIZI.BAT", kNoHandle, identified.identity)
                .error,
            HostError::kAccessDenied);
  EXPECT_FALSE(WouldReplace(host, "ZIZI.BAT", "HELD.BAT"));
  EXPECT_EQ(dir.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, DirectoryUnderTheNameTest,
    ::testing::Values(SpellingCase{.name = "Exact", .spelt = "ZIZI.BAT"},
                      SpellingCase{.name = "OtherCase", .spelt = "zizi.bat"}),
    CaseName());

struct LinkCase {
  const char* name;
  const char* link;    // the link's name
  const char* target;  // where it points
  bool targetExists;
};

class LinkUnderTheNameTest : public ::testing::TestWithParam<LinkCase> {};

// A link is followed to read, and a link to nowhere finds nothing; either
// way the name finds the link, so Create makes nothing (neither beside it nor
// where it points), and a replacement is refused: a link is written through,
// where it points.
TEST_P(LinkUnderTheNameTest, IsFollowedButNeverReplacedOrDoubled) {
  const LinkCase& c = GetParam();
  ScratchDir dir;
  ASSERT_EQ(::symlink(c.target, dir.PathOf(c.link).c_str()), 0);
  if (c.targetExists) dir.Write(c.target, "target");
  dir.Write("HELD.BAT", "");
  const Files before = dir.Snapshot();
  PosixHost host(dir.path());

  const Found found = OpenAndRead(host, "ZIZI.BAT", Access::kReadWrite);
  if (c.targetExists) {
    EXPECT_EQ(found.error, HostError::kNone);
    EXPECT_EQ(found.bytes, "target");
  } else {
    EXPECT_EQ(found.error, HostError::kNotFound);
  }
  EXPECT_EQ(host.files().Create("ZIZI.BAT"), HostError::kNone);
  EXPECT_FALSE(
      WouldReplace(host, "ZIZI.BAT", c.targetExists ? "ZIZI.BAT" : "HELD.BAT"));
  EXPECT_EQ(dir.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkUnderTheNameTest,
    ::testing::Values(LinkCase{.name = "ToNowhere",
                               .link = "ZIZI.BAT",
                               .target = "S.BAT",
                               .targetExists = false},
                      LinkCase{.name = "ToNowhereInAMissingDirectory",
                               .link = "ZIZI.BAT",
                               .target = "gone/ZIZI.BAT",
                               .targetExists = false},
                      LinkCase{.name = "ToNowhereUnderAnotherCase",
                               .link = "zizi.bat",
                               .target = "S.BAT",
                               .targetExists = false},
                      LinkCase{.name = "ToAFileUnderAnotherCase",
                               .link = "Zizi.Bat",
                               .target = "S.BAT",
                               .targetExists = true}),
    CaseName());

// The directory is read at the first name that is not there as spelt, and
// not before: names spelt exactly cost no read. What it held then answers
// every later miss, so an entry put there under another case afterwards is
// not seen; entries the host makes itself are found as spelt.
TEST(PosixHostTest, TheDirectoryIsReadOnlyAtTheFirstMissAndOnce) {
  ScratchDir dir;
  dir.Write("DEMO.ZOR", "DEMO.ZOR");
  PosixHost host(dir.path());
  EXPECT_EQ(OpenAndRead(host, "DEMO.ZOR").bytes, "DEMO.ZOR");
  EXPECT_EQ(host.files().Identify("DEMO.ZOR").error, HostError::kNone);

  dir.Write("zizi.zor", "zizi.zor");
  EXPECT_EQ(OpenAndRead(host, "ZIZI.ZOR").bytes, "zizi.zor")
      << "the directory was read before the first miss";

  dir.Write("run.exe", "run.exe");
  EXPECT_EQ(OpenAndRead(host, "RUN.EXE").error, HostError::kNotFound)
      << "the directory was read again";
  EXPECT_EQ(host.files().Identify("RUN.EXE").error, HostError::kNotFound);

  EXPECT_EQ(host.files().Create("ZIZI.BAT"), HostError::kNone);
  EXPECT_EQ(OpenAndRead(host, "ZIZI.BAT").error, HostError::kNone);
  EXPECT_EQ(dir.Read("ZIZI.BAT"), "");
}

// An entry spelt otherwise that has gone since the directory was read no
// longer stands in the way of making the file.
TEST(PosixHostTest, AnEntryGoneSinceTheReadNoLongerCounts) {
  ScratchDir dir;
  dir.Write("zizi.bat", "zizi.bat");
  PosixHost host(dir.path());
  EXPECT_EQ(OpenAndRead(host, "ZIZI.BAT").bytes, "zizi.bat");
  ASSERT_EQ(::unlink(dir.PathOf("zizi.bat").c_str()), 0);

  EXPECT_EQ(host.files().Create("ZIZI.BAT"), HostError::kNone);
  EXPECT_EQ(dir.Snapshot(), (Files{{"ZIZI.BAT", ""}}));
}

// --- Probes ----------------------------------------------------------------

// Two copies of one starting state: a probe asks in `probed`, the call it
// stands for is made in `called`, so that the call meets the state as it
// was and not what the probe may have left, and `probed` shows whether the
// probe left anything. Undone in the order the members go: the flags, the
// copies, then their file system.
struct Bench {
  const TestAccounts* accounts = nullptr;
  std::string accountsUnmet;
  ScratchDir elsewhere;  // where a file system of the bench's own is mounted
  std::unique_ptr<OwnFileSystem> disk;
  std::unique_ptr<ScratchDir> probed;
  std::unique_ptr<ScratchDir> called;
  std::vector<std::unique_ptr<InodeFlags>> flags;

  const TestAccount& first() const { return accounts->first; }
  const TestAccount& second() const { return accounts->second; }
};

// Lays out one copy; told why when the machine refuses what it needs.
using Lay = std::function<Unmet(Bench&, const ScratchDir&)>;

// How a case is run: by the tester (root in CI) or by demoprep-a, under a
// file size limit or not, on the scratch directories' file system or on a
// file system of its own.
struct Conditions {
  bool byUser = false;
  std::optional<long> fileSizeLimit = std::nullopt;
  enum class Ground {
    kScratch,
    kFullTmpfs,
    kRamfs,
    kTmpfsNoFreeInode,
    // An ext2 that keeps half its blocks for root, every other block taken.
    kExt2FreeForRootOnly
  };
  Ground ground = Ground::kScratch;
  // The volume keeps attributes for no file (flistxattr answers EOPNOTSUPP,
  // as some FUSE drivers do), so that a user's replacement gets as far as
  // the mode.
  bool keepsNoAttributes = false;
  // The volume makes no unnamed file (every open of the host's table answers
  // EOPNOTSUPP, as O_TMPFILE does where it is not supported).
  bool makesNoUnnamedFile = false;
};

Unmet SetBench(Bench& bench, const Conditions& conditions, const Lay& lay) {
  bench.accounts = Accounts(&bench.accountsUnmet);
  if (conditions.byUser && bench.accounts == nullptr) {
    return bench.accountsUnmet;
  }
  using Ground = Conditions::Ground;
  Unmet unmet;
  switch (conditions.ground) {
    case Ground::kScratch:
      break;
    case Ground::kFullTmpfs:
      bench.disk = OwnFileSystem::InMemory(bench.elsewhere.path(), "tmpfs",
                                           "size=64k", &unmet);
      break;
    case Ground::kRamfs:
      bench.disk =
          OwnFileSystem::InMemory(bench.elsewhere.path(), "ramfs", "", &unmet);
      break;
    case Ground::kTmpfsNoFreeInode:
      bench.disk = OwnFileSystem::InMemory(bench.elsewhere.path(), "tmpfs",
                                           "nr_inodes=16", &unmet);
      break;
    case Ground::kExt2FreeForRootOnly:
      bench.disk =
          OwnFileSystem::Ext2Image(bench.elsewhere.path(), 8 << 20, 50, &unmet);
      break;
  }
  if (unmet) return unmet;
  const std::string parent =
      bench.disk ? bench.disk->path() : bench.elsewhere.path();
  bench.probed = std::make_unique<ScratchDir>(parent);
  bench.called = std::make_unique<ScratchDir>(parent);
  for (const ScratchDir* dir : {bench.probed.get(), bench.called.get()}) {
    if (Unmet refused = lay(bench, *dir)) return refused;
  }
  if (conditions.ground == Ground::kFullTmpfs) bench.disk->Fill();
  if (conditions.ground == Ground::kExt2FreeForRootOnly) {
    bench.disk->FillForUsers();
  }
  if (conditions.ground == Ground::kTmpfsNoFreeInode) {
    for (int i = 0;
         ::mknod((bench.disk->path() + "/F" + std::to_string(i)).c_str(),
                 S_IFREG | 0600, 0) == 0;
         ++i) {
    }
  }
  return std::nullopt;
}

// What a probe told and what the call it stands for then met, carried back
// from a child process as it is.
struct Met {
  HostError probed = HostError::kNone;
  HostError called = HostError::kNone;
  char reason[160] = {};  // the probe's
  char entry[64] = {};    // the probe's
  char own[160] = {};     // the host's words for the call's refusal
  FileIdentity identity;  // ProbeOpen's, and the file's own on disk
  FileIdentity onDisk;
  std::int64_t length = 0;  // ProbeOpen's, and the file's own on disk
  std::int64_t lengthOnDisk = 0;
  std::size_t fits = 0;   // ProbeWrite's
  std::size_t moved = 0;  // the write's
  bool begun = false;     // BeginReplacement's
  bool made = false;      // Create made an entry
  // A dry run's report, whole.
  char report[2048] = {};

  void Tell(const std::string& why, const std::string& found) {
    std::strncpy(reason, why.c_str(), sizeof reason - 1);
    std::strncpy(entry, found.c_str(), sizeof entry - 1);
  }
  void TellOwn(const std::string& words) {
    std::strncpy(own, words.c_str(), sizeof own - 1);
  }
};
static_assert(std::is_trivially_copyable_v<Met>);

// Makes `calls` in this process, or, for a user who is not root or under a
// file size limit, in a child made for it, which the test process itself
// is not to become.
Met Meet(const Bench& bench, const Conditions& conditions,
         const std::function<Met()>& calls) {
  std::optional<FailingCall> noAttributes;
  if (conditions.keepsNoAttributes) {
    noAttributes.emplace("flistxattr", 1, EOPNOTSUPP, 1 << 30);
  }
  std::optional<FailingCall> noUnnamedFile;
  if (conditions.makesNoUnnamedFile) {
    noUnnamedFile.emplace("openat", 1, EOPNOTSUPP, 1 << 30);
  }
  if (!conditions.byUser && !conditions.fileSizeLimit) return calls();
  int pipe[2];
  if (::pipe(pipe) != 0) {
    ADD_FAILURE() << Errno("pipe");
    return {};
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    // As the program starts: a write past the limit fails, and kills
    // nothing.
    PosixProcess::Start();
    PosixProcess::Prepare();
    if (conditions.fileSizeLimit) {
      const auto bytes = static_cast<rlim_t>(*conditions.fileSizeLimit);
      const rlimit limit{bytes, bytes};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (conditions.byUser) {
      const ChildUser user = AsUser(bench.first(), *bench.accounts);
      const std::vector<gid_t> groups(user.groups.begin(), user.groups.end());
      if (::setgroups(groups.size(), groups.data()) != 0 ||
          ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) {
        ::_exit(126);
      }
    }
    const Met met = calls();
    const bool sent =
        ::write(pipe[1], &met, sizeof met) == static_cast<ssize_t>(sizeof met);
    ::_exit(sent ? 0 : 125);
  }
  ::close(pipe[1]);
  Met met;
  const ssize_t got = ::read(pipe[0], &met, sizeof met);
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(got == static_cast<ssize_t>(sizeof met) && WIFEXITED(status) &&
              WEXITSTATUS(status) == 0)
      << "the child that made the calls failed, status " << status;
  return met;
}

// The identity and length of the file `path` leads to, as stat finds them.
void OnDisk(const std::string& path, Met* met) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return;
  met->onDisk = {static_cast<std::uint64_t>(info.st_dev),
                 static_cast<std::uint64_t>(info.st_ino)};
  met->lengthOnDisk = info.st_size;
}

// The system's words as the report shows them: one line, no closing period.
void ExpectOneLineReason(const std::string& reason) {
  ASSERT_FALSE(reason.empty());
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_NE(reason.back(), '.') << reason;
}

// What a probe may not change: any entry, byte or date of its directory.
struct Untouched {
  explicit Untouched(const ScratchDir& dir)
      : dir(dir), files(dir.Snapshot()), times(ModificationTimes(dir)) {
    WaitPastTimes(times);
  }
  void Expect() const {
    EXPECT_EQ(dir.Snapshot(), files) << "the probe changed an entry";
    EXPECT_EQ(ModificationTimes(dir), times) << "the probe changed a date";
  }
  const ScratchDir& dir;
  Files files;
  std::map<std::string, long long> times;
};

// The starting states, each of ZIZI.BAT in one copy.

Unmet PlainFile(Bench&, const ScratchDir& dir) {
  dir.Write("ZIZI.BAT", "ZIZI.BAT");
  return std::nullopt;
}

Unmet ReadOnlyFile(Bench& bench, const ScratchDir& dir) {
  PlainFile(bench, dir);
  ::chmod(dir.PathOf("ZIZI.BAT").c_str(), 0444);
  return std::nullopt;
}

Unmet DirectoryUnderTheName(Bench&, const ScratchDir& dir) {
  ::mkdir(dir.PathOf("ZIZI.BAT").c_str(), 0755);
  return std::nullopt;
}

Unmet LinkToNowhere(Bench&, const ScratchDir& dir) {
  EXPECT_EQ(::symlink("S.BAT", dir.PathOf("ZIZI.BAT").c_str()), 0);
  return std::nullopt;
}

Unmet LinkToAFile(Bench& bench, const ScratchDir& dir) {
  dir.Write("S.BAT", "S.BAT");
  return LinkToNowhere(bench, dir);
}

// A link of demoprep-b's, to a file of the tester's.
Unmet AnotherUsersLink(Bench& bench, const ScratchDir& dir) {
  if (bench.accounts == nullptr) return bench.accountsUnmet;
  LinkToAFile(bench, dir);
  EXPECT_EQ(::lchown(dir.PathOf("ZIZI.BAT").c_str(), bench.second().uid,
                     bench.second().gid),
            0);
  return std::nullopt;
}

Unmet Nothing(Bench&, const ScratchDir&) { return std::nullopt; }

Unmet Fifo(Bench&, const ScratchDir& dir) {
  EXPECT_EQ(::mkfifo(dir.PathOf("ZIZI.BAT").c_str(), 0666), 0);
  return std::nullopt;
}

Unmet Flagged(Bench& bench, const std::string& path, int flags) {
  Unmet unmet;
  auto set = InodeFlags::Set(path, flags, &unmet);
  if (set) bench.flags.push_back(std::move(set));
  return unmet;
}

Unmet AppendOnlyFile(Bench& bench, const ScratchDir& dir) {
  PlainFile(bench, dir);
  return Flagged(bench, dir.PathOf("ZIZI.BAT"), FS_APPEND_FL);
}

Unmet ImmutableFile(Bench& bench, const ScratchDir& dir) {
  PlainFile(bench, dir);
  return Flagged(bench, dir.PathOf("ZIZI.BAT"), FS_IMMUTABLE_FL);
}

Unmet ClosedDirectory(Bench&, const ScratchDir& dir) {
  ::chmod(dir.path().c_str(), 0555);
  return std::nullopt;
}

Unmet ImmutableDirectory(Bench& bench, const ScratchDir& dir) {
  return Flagged(bench, dir.path(), FS_IMMUTABLE_FL);
}

// The replacement's cases: ZIZI.BAT as the run would hold it, empty.
Unmet EmptyFile(Bench&, const ScratchDir& dir) {
  dir.Write("ZIZI.BAT", "");
  return std::nullopt;
}

Unmet LinkToAnEmptyFile(Bench&, const ScratchDir& dir) {
  dir.Write("S.BAT", "");
  EXPECT_EQ(::symlink("S.BAT", dir.PathOf("ZIZI.BAT").c_str()), 0);
  return std::nullopt;
}

Unmet EmptyWithSecondLink(Bench& bench, const ScratchDir& dir) {
  EmptyFile(bench, dir);
  EXPECT_EQ(
      ::link(dir.PathOf("ZIZI.BAT").c_str(), dir.PathOf("KEPT.LNK").c_str()),
      0);
  return std::nullopt;
}

Unmet EmptyInAppendOnlyDirectory(Bench& bench, const ScratchDir& dir) {
  EmptyFile(bench, dir);
  return Flagged(bench, dir.path(), FS_APPEND_FL);
}

Unmet EmptyWithFlagsOfItsOwn(Bench& bench, const ScratchDir& dir) {
  EmptyFile(bench, dir);
  return Flagged(bench, dir.PathOf("ZIZI.BAT"), FS_NODUMP_FL);
}

// demoprep-b's, which anyone may write; the case runs as demoprep-a.
Unmet AnothersWritableFile(Bench& bench, const ScratchDir& dir) {
  EmptyFile(bench, dir);
  EXPECT_EQ(::chown(dir.PathOf("ZIZI.BAT").c_str(), bench.second().uid,
                    bench.second().gid),
            0);
  ::chmod(dir.PathOf("ZIZI.BAT").c_str(), 0666);
  return std::nullopt;
}

// demoprep-a's own, setgid 2775 in a group it is not in (demoprep-b's), in
// a setgid directory of that group: a file made there gets the group, but
// demoprep-a's fchmod drops the setgid bit without a word.
Unmet SetgidOfAGroupNotTheOwners(Bench& bench, const ScratchDir& dir) {
  EmptyFile(bench, dir);
  const gid_t group = bench.second().gid;
  EXPECT_EQ(::chown(dir.PathOf("ZIZI.BAT").c_str(), bench.first().uid, group),
            0);
  EXPECT_EQ(::chmod(dir.PathOf("ZIZI.BAT").c_str(), 02775), 0);
  EXPECT_EQ(::chown(dir.path().c_str(), ::geteuid(), group), 0);
  EXPECT_EQ(::chmod(dir.path().c_str(), 02777), 0);
  return std::nullopt;
}

// demoprep-a's own, in a directory that it may not write.
Unmet OwnFileInClosedDirectory(Bench& bench, const ScratchDir& dir) {
  EmptyFile(bench, dir);
  EXPECT_EQ(::chown(dir.PathOf("ZIZI.BAT").c_str(), bench.first().uid,
                    bench.first().gid),
            0);
  return ClosedDirectory(bench, dir);
}

struct ProbeCase {
  const char* name;
  Lay lay;
  Conditions conditions = {};
  Access access = Access::kReadWrite;  // ProbeOpen's
  // What the call meets, so that a case is the refusal it says it is.
  HostError meets = HostError::kNone;
  // ProbeCreate's entry; ProbeReplacement's reason, when the case pins it.
  const char* told = "";
};

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {
 protected:
  void SetUp() override {
    if (Unmet unmet = SetBench(bench_, GetParam().conditions, GetParam().lay)) {
      GTEST_SKIP() << *unmet;
    }
  }
  Bench bench_;
};

// What every host's probes tell, on any system, is in
// native_host_contract_test.cc; these are the conditions only POSIX has:
// links, FIFOs, inode flags, other users and file systems of the tests' own.
class ProbeOpenTable : public ProbeTest {};

// What ProbeOpen says Open would meet is what Open then meets, and it
// leaves the file as it was.
TEST_P(ProbeOpenTable, TellsWhatOpenMeets) {
  const ProbeCase& c = GetParam();
  const Untouched untouched(*bench_.probed);
  const Met met = Meet(bench_, c.conditions, [&] {
    Met met;
    PosixHost probing(bench_.probed->path());
    const Probed probed = probing.probes().ProbeOpen("ZIZI.BAT", c.access);
    met.probed = probed.error;
    met.Tell(ProbedWords(probed), probed.entry);
    met.identity = probed.identity;
    met.length = probed.length;
    OnDisk(bench_.probed->PathOf("ZIZI.BAT"), &met);
    PosixHost calling(bench_.called->path());
    const Opened opened = calling.files().Open("ZIZI.BAT", c.access);
    met.called = opened.error;
    if (opened.error == HostError::kNone) calling.files().Close(opened.handle);
    return met;
  });
  untouched.Expect();
  EXPECT_EQ(met.called, c.meets) << "the case is not what it says";
  EXPECT_EQ(met.probed, met.called);
  if (met.probed == HostError::kNone) {
    EXPECT_EQ(met.identity, met.onDisk);
    EXPECT_EQ(met.length, met.lengthOnDisk);
    EXPECT_STREQ(met.reason, "");
  } else {
    ExpectOneLineReason(met.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ProbeOpenTable,
    ::testing::Values(ProbeCase{.name = "PlainFile", .lay = PlainFile},
                      ProbeCase{.name = "ReadOnlyFileByUser",
                                .lay = ReadOnlyFile,
                                .conditions = {.byUser = true},
                                .meets = HostError::kAccessDenied},
                      ProbeCase{.name = "ReadOnlyFileForReadingByUser",
                                .lay = ReadOnlyFile,
                                .conditions = {.byUser = true},
                                .access = Access::kRead},
                      ProbeCase{.name = "DirectoryForReading",
                                .lay = DirectoryUnderTheName,
                                .access = Access::kRead,
                                .meets = HostError::kAccessDenied},
                      ProbeCase{.name = "LinkToNowhere",
                                .lay = LinkToNowhere,
                                .meets = HostError::kNotFound},
                      ProbeCase{.name = "LinkToAFile", .lay = LinkToAFile},
                      ProbeCase{.name = "AnotherUsersLink",
                                .lay = AnotherUsersLink,
                                .meets = HostError::kAccessDenied},
                      ProbeCase{.name = "AppendOnlyFile",
                                .lay = AppendOnlyFile,
                                .meets = HostError::kAccessDenied},
                      ProbeCase{.name = "ImmutableFile",
                                .lay = ImmutableFile,
                                .meets = HostError::kAccessDenied},
                      ProbeCase{.name = "ImmutableFileForWriting",
                                .lay = ImmutableFile,
                                .access = Access::kWrite,
                                .meets = HostError::kAccessDenied},
                      ProbeCase{.name = "Fifo",
                                .lay = Fifo,
                                .meets = HostError::kAccessDenied},
                      ProbeCase{.name = "FifoForReading",
                                .lay = Fifo,
                                .access = Access::kRead,
                                .meets = HostError::kAccessDenied},
                      ProbeCase{.name = "FifoForWriting",
                                .lay = Fifo,
                                .access = Access::kWrite,
                                .meets = HostError::kDeviceUnavailable}),
    CaseName());

class ProbeCreateTable : public ProbeTest {};

// What ProbeCreate says Create would meet is what Create then meets; the
// entry it names is the one that keeps Create from making a file.
TEST_P(ProbeCreateTable, TellsWhatCreateMeets) {
  const ProbeCase& c = GetParam();
  const Untouched untouched(*bench_.probed);
  const Files before = bench_.called->Snapshot();
  const Met met = Meet(bench_, c.conditions, [&] {
    Met met;
    PosixHost probing(bench_.probed->path());
    const Probed probed = probing.probes().ProbeCreate("ZIZI.BAT");
    met.probed = probed.error;
    met.Tell(ProbedWords(probed), probed.entry);
    PosixHost calling(bench_.called->path());
    met.called = calling.files().Create("ZIZI.BAT");
    met.TellOwn(calling.files().RefusalReason());
    return met;
  });
  untouched.Expect();
  EXPECT_EQ(met.called, c.meets) << "the case is not what it says";
  EXPECT_EQ(met.probed, met.called);
  EXPECT_STREQ(met.entry, c.told);
  const bool made = bench_.called->Snapshot() != before;
  EXPECT_EQ(made, met.probed == HostError::kNone && c.told[0] == '\0');
  if (met.probed != HostError::kNone) {
    ExpectOneLineReason(met.reason);
    // The create's own words, as the host keeps them, are the probe's.
    EXPECT_STREQ(met.own, met.reason);
  }
}

using Ground = Conditions::Ground;
INSTANTIATE_TEST_SUITE_P(
    Refusals, ProbeCreateTable,
    ::testing::Values(
        ProbeCase{
            .name = "LinkToNowhere", .lay = LinkToNowhere, .told = "ZIZI.BAT"},
        ProbeCase{.name = "ClosedDirectoryByUser",
                  .lay = ClosedDirectory,
                  .conditions = {.byUser = true},
                  .meets = HostError::kAccessDenied},
        ProbeCase{.name = "ImmutableDirectory",
                  .lay = ImmutableDirectory,
                  .meets = HostError::kAccessDenied},
        ProbeCase{.name = "NoFreeInode",
                  .lay = Nothing,
                  .conditions = {.ground = Ground::kTmpfsNoFreeInode},
                  .meets = HostError::kDirectoryFull},
        // ramfs counts no inodes: with no unnamed file to ask, nothing but
        // the directory's permission stands in the way.
        ProbeCase{.name = "NoInodeCountNoUnnamedFile",
                  .lay = Nothing,
                  .conditions = {.ground = Ground::kRamfs,
                                 .makesNoUnnamedFile = true}},
        ProbeCase{.name = "NoInodeCountNoUnnamedFileClosedByUser",
                  .lay = ClosedDirectory,
                  .conditions = {.byUser = true,
                                 .ground = Ground::kRamfs,
                                 .makesNoUnnamedFile = true},
                  .meets = HostError::kAccessDenied}),
    CaseName());

class ProbeReplacementTable : public ProbeTest {};

// ProbeReplacement, given the file held open as BeginReplacement is, says
// that a replacement would begin exactly when BeginReplacement begins one,
// and why not otherwise.
TEST_P(ProbeReplacementTable, TellsWhetherOneBegins) {
  const ProbeCase& c = GetParam();
  const Untouched untouched(*bench_.probed);
  const Met met = Meet(bench_, c.conditions, [&] {
    Met met;
    PosixHost probing(bench_.probed->path());
    const Opened held = probing.files().Open("ZIZI.BAT", Access::kReadWrite);
    const Probed probed = probing.probes().ProbeReplacement(
        "ZIZI.BAT", held.handle, held.identity);
    met.probed = probed.error;
    met.Tell(ProbedWords(probed), probed.entry);
    probing.files().Close(held.handle);
    PosixHost calling(bench_.called->path());
    const Opened original =
        calling.files().Open("ZIZI.BAT", Access::kReadWrite);
    met.called = original.error;
    met.begun = calling.files().BeginReplacement("ZIZI.BAT", original.handle,
                                                 original.identity) != nullptr;
    calling.files().Close(original.handle);
    return met;
  });
  untouched.Expect();
  ASSERT_EQ(met.called, HostError::kNone) << "ZIZI.BAT was not opened";
  EXPECT_EQ(met.probed == HostError::kNone, met.begun)
      << HostErrorName(met.probed) << ": " << met.reason;
  // A case that pins its reason is a refusal.
  EXPECT_TRUE(c.told[0] == '\0' || !met.begun) << "the replacement began";
  if (met.begun) {
    EXPECT_STREQ(met.reason, "");
    return;
  }
  ExpectOneLineReason(met.reason);
  if (c.told[0] != '\0') {
    EXPECT_STREQ(met.reason, c.told);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ProbeReplacementTable,
    ::testing::Values(
        ProbeCase{.name = "PlainFile", .lay = EmptyFile},
        ProbeCase{.name = "SymbolicLink",
                  .lay = LinkToAnEmptyFile,
                  .told = "Symbolic link"},
        ProbeCase{.name = "SecondHardLink",
                  .lay = EmptyWithSecondLink,
                  .told = "Has another name"},
        ProbeCase{.name = "AppendOnlyDirectory",
                  .lay = EmptyInAppendOnlyDirectory,
                  .told = "Directory lets no entry be replaced"},
        ProbeCase{.name = "AnothersFileByUser",
                  .lay = AnothersWritableFile,
                  .conditions = {.byUser = true},
                  .told = "May carry attributes only root can list"},
        ProbeCase{.name = "FlagsOfItsOwn",
                  .lay = EmptyWithFlagsOfItsOwn,
                  .told = "Has flags of its own"},
        ProbeCase{.name = "ClosedDirectoryByUser",
                  .lay = OwnFileInClosedDirectory,
                  .conditions = {.byUser = true}},
        ProbeCase{.name = "SetgidBitDroppedByUser",
                  .lay = SetgidOfAGroupNotTheOwners,
                  .conditions = {.byUser = true, .keepsNoAttributes = true},
                  .told = "Mode cannot be kept"}),
    CaseName());

// demoprep-a's own, in a group it is in, with mode `mode`: a replacement by
// demoprep-a may give the new file every bit of it.
Lay OwnFileWithMode(mode_t mode) {
  return [mode](Bench& bench, const ScratchDir& dir) -> Unmet {
    EmptyFile(bench, dir);
    EXPECT_EQ(::chown(dir.PathOf("ZIZI.BAT").c_str(), bench.first().uid,
                      bench.accounts->shared),
              0);
    EXPECT_EQ(::chmod(dir.PathOf("ZIZI.BAT").c_str(), mode), 0);
    EXPECT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    return std::nullopt;
  };
}

struct KeptModeCase {
  const char* name;
  mode_t mode;  // ZIZI.BAT's, before and after
};

class KeptModeTable : public ::testing::TestWithParam<KeptModeCase> {};

// A user's write into the new file clears its setuid bit, and its setgid bit
// where the group may execute it; the flush gives them back, so that the
// file renamed over ZIZI.BAT carries every bit of the old one. On a volume
// without attributes a user's replacement gets that far.
TEST_P(KeptModeTable, AUsersReplacementKeepsTheSpecialBits) {
  const KeptModeCase& c = GetParam();
  const Conditions conditions{.byUser = true, .keepsNoAttributes = true};
  Bench bench;
  if (Unmet unmet = SetBench(bench, conditions, OwnFileWithMode(c.mode))) {
    GTEST_SKIP() << *unmet;
  }
  struct stat before;
  ASSERT_EQ(::stat(bench.called->PathOf("ZIZI.BAT").c_str(), &before), 0);
  const Met met = Meet(bench, conditions, [&] {
    Met met;
    PosixHost host(bench.called->path());
    const Opened original = host.files().Open("ZIZI.BAT", Access::kReadWrite);
    met.called = original.error;
    if (original.error != HostError::kNone) return met;
    std::unique_ptr<Replacement> replacement = BegunWithNew(host, original);
    met.begun = replacement != nullptr;
    if (replacement != nullptr) {
      const Opened committed = replacement->Commit();
      met.called = committed.error;
      if (committed.handle != kNoHandle) host.files().Close(committed.handle);
    }
    host.files().Close(original.handle);
    return met;
  });
  ASSERT_TRUE(met.begun) << "written in place";
  EXPECT_EQ(met.called, HostError::kNone) << "the commit was refused";
  struct stat after;
  ASSERT_EQ(::stat(bench.called->PathOf("ZIZI.BAT").c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
  EXPECT_EQ(bench.called->Read("ZIZI.BAT"), "new");
  EXPECT_EQ(after.st_mode, before.st_mode)
      << std::oct << "0" << after.st_mode << " instead of 0" << before.st_mode;
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KeptModeTable,
    ::testing::Values(KeptModeCase{.name = "SetuidSetgid", .mode = 06775},
                      KeptModeCase{.name = "Setuid", .mode = 04755},
                      KeptModeCase{.name = "Setgid", .mode = 02775},
                      // Without the group's execute bit a write keeps the
                      // setgid bit, and the setuid bit goes alone.
                      KeptModeCase{.name = "SetuidSetgidGroupCannotExecute",
                                   .mode = 06745}),
    CaseName());

// The dry run's line of ZIZI.BAT in `report`, with each line that goes on
// from it (one that begins with a blank) joined to it, and every run of
// blanks one space; empty when there is none.
std::string ZiziBatEntry(const std::string& report) {
  std::string entry;
  bool inEntry = false;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    const bool goesOn = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (!goesOn) inEntry = line.rfind("ZIZI.BAT:", 0) == 0;
    if (inEntry) entry += " " + line;
  }
  std::string joined;
  for (const char c : entry) {
    const bool blank = c == ' ' || c == '\t';
    if (blank && (joined.empty() || joined.back() == ' ')) continue;
    joined += blank ? ' ' : c;
  }
  if (!joined.empty() && joined.back() == ' ') joined.pop_back();
  return joined;
}

// Where demoprep-a's fchmod drops the setgid bit of ZIZI.BAT without a word,
// the dry run tells that a run would write the file where it is, and why,
// in the words the probe's refusal is given everywhere.
TEST(PosixHostTest, DryRunTellsASetgidBitDroppedByUserKeepsTheFileInPlace) {
  const Conditions conditions{.byUser = true, .keepsNoAttributes = true};
  Bench bench;
  const Lay lay = [](Bench& bench, const ScratchDir& dir) -> Unmet {
    for (const auto& [name, bytes] : FreshDemonstration()) {
      dir.Write(name, bytes);
    }
    const std::string handed = HandOver(dir, FreshDemonstration(),
                                        bench.first().uid, bench.first().gid);
    if (!handed.empty()) return handed;
    return SetgidOfAGroupNotTheOwners(bench, dir);
  };
  if (Unmet unmet = SetBench(bench, conditions, lay)) GTEST_SKIP() << *unmet;
  const Untouched untouched(*bench.probed);
  const Met met = Meet(bench, conditions, [&] {
    Met met;
    PosixHost host(bench.probed->path());
    std::FILE* out = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    met.called =
        DryRun(host.files(), host.probes(), out, errors) == kDryRunWouldComplete
            ? HostError::kNone
            : HostError::kOther;
    const std::string report = TakeContents(out);
    std::strncpy(met.report, report.c_str(), sizeof met.report - 1);
    met.TellOwn(TakeContents(errors));
    return met;
  });
  untouched.Expect();
  SCOPED_TRACE(std::string("the dry run told:\n") + met.report);
  EXPECT_EQ(met.called, HostError::kNone) << "no run would complete";
  EXPECT_STREQ(met.own, "");
  const std::string entry = ZiziBatEntry(met.report);
  ASSERT_NE(entry, "") << "no line of ZIZI.BAT";
  EXPECT_NE(entry.find("in place"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("renamed over"), std::string::npos) << entry;
  Probed refused;
  refused.error = HostError::kAccessDenied;
  refused.cause = ProbeCause::kModeNotKept;
  const std::string why = ProbedWords(refused);
  ASSERT_NE(why, "");
  EXPECT_NE(entry.find(why), std::string::npos)
      << "\"" << why << "\" is not on: " << entry;
}

struct WriteCase {
  const char* name;
  Conditions conditions;
  std::int64_t length;  // of the file written
  std::int64_t offset;
  std::size_t count;
  std::size_t moved;  // what the write moves
};

class ProbeWriteTable : public ::testing::TestWithParam<WriteCase> {};

// ProbeWrite says how much of a write fits before the size limit or the
// device stops it: as much as the write then moves, and why it stops.
TEST_P(ProbeWriteTable, TellsWhatTheWriteMoves) {
  const WriteCase& c = GetParam();
  Bench bench;
  // The file written, in each copy.
  const auto fileOfLength = [&](Bench&, const ScratchDir& dir) -> Unmet {
    dir.Write("ZIZI.BAT", std::string(static_cast<std::size_t>(c.length), 'z'));
    // A user writes it too.
    if (::chmod(dir.PathOf("ZIZI.BAT").c_str(), 0666) != 0) {
      return Errno("chmod");
    }
    return std::nullopt;
  };
  if (Unmet unmet = SetBench(bench, c.conditions, fileOfLength)) {
    GTEST_SKIP() << *unmet;
  }
  const Untouched untouched(*bench.probed);
  const Met met = Meet(bench, c.conditions, [&] {
    Met met;
    PosixHost probing(bench.probed->path());
    const Room room = probing.probes().ProbeWrite(c.offset, c.count, c.length);
    met.fits = room.fits;
    met.Tell(room.reason, "");
    PosixHost calling(bench.called->path());
    const Opened opened = calling.files().Open("ZIZI.BAT", Access::kReadWrite);
    const std::string bytes(c.count, 'w');
    const Transferred put = calling.files().WriteAtOffset(
        opened.handle, c.offset, bytes.data(), c.count);
    met.called = put.error;
    met.moved = put.count;
    met.TellOwn(calling.files().RefusalReason());
    calling.files().Close(opened.handle);
    return met;
  });
  untouched.Expect();
  EXPECT_EQ(met.called, HostError::kNone);
  EXPECT_EQ(met.moved, c.moved) << "the case is not what it says";
  EXPECT_EQ(met.fits, met.moved);
  if (met.fits < c.count) {
    ExpectOneLineReason(met.reason);
    // What stopped the write, as the host keeps it, is what the probe says.
    EXPECT_STREQ(met.own, met.reason);
  } else {
    EXPECT_STREQ(met.reason, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ProbeWriteTable,
    ::testing::Values(
        WriteCase{.name = "RoomEnough",
                  .conditions = {},
                  .length = 0,
                  .offset = 0,
                  .count = 267,
                  .moved = 267},
        WriteCase{.name = "FullDisk",
                  .conditions = {.ground = Ground::kFullTmpfs},
                  .length = 0,
                  .offset = 0,
                  .count = 267,
                  .moved = 0},
        // A header written over the file's own bytes takes no new block.
        WriteCase{.name = "FullDiskWithinTheFile",
                  .conditions = {.ground = Ground::kFullTmpfs},
                  .length = 29,
                  .offset = 0,
                  .count = 8,
                  .moved = 8},
        // ramfs counts no blocks and reserves none: nothing limits a write.
        WriteCase{.name = "Ramfs",
                  .conditions = {.ground = Ground::kRamfs},
                  .length = 0,
                  .offset = 0,
                  .count = 267,
                  .moved = 267},
        // The blocks a file system keeps for root are free to root alone;
        // the write is far past the margin within which an estimate cannot
        // tell.
        WriteCase{.name = "BlocksKeptForRootByRoot",
                  .conditions = {.ground = Ground::kExt2FreeForRootOnly},
                  .length = 0,
                  .offset = 0,
                  .count = 300000,
                  .moved = 300000},
        WriteCase{.name = "BlocksKeptForRootByUser",
                  .conditions = {.byUser = true,
                                 .ground = Ground::kExt2FreeForRootOnly},
                  .length = 0,
                  .offset = 0,
                  .count = 300000,
                  .moved = 0},
        WriteCase{.name = "SizeLimitCutsTheWrite",
                  .conditions = {.fileSizeLimit = 2048},
                  .length = 0,
                  .offset = 0,
                  .count = 3000,
                  .moved = 2048},
        WriteCase{.name = "SizeLimitReached",
                  .conditions = {.fileSizeLimit = 2048},
                  .length = 2048,
                  .offset = 2048,
                  .count = 10,
                  .moved = 0}),
    CaseName());

}  // namespace
}  // namespace demoprep
