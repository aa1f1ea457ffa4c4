// The dry run: for each starting state, what `demoprep --dry-run` tells must
// be what a run then does in a copy of the same directory: its exit status,
// the files it changes, where it stops and why (in the words the run itself
// then gives on standard error), and whether it puts a new ZIZI.BAT in place
// of the old one or writes the file where it is. The dry run itself must
// leave every byte, every entry and every date as it found them. Some
// starting states need a file system of their own, a mount, an inode flag,
// a lease or other users; a row the machine refuses them to is skipped,
// saying why.
#include "prep/dry_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/posix/posix_host.h"
#include "prep/dry_run_host.h"
#include "prep/refusal_words.h"
#include "support/back_date.h"
#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/dry_run_report.h"
#include "support/file_systems.h"
#include "support/hand_over.h"
#include "support/lease.h"
#include "support/scratch.h"
#include "support/users.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

Files Fresh() { return FreshDemonstration(); }

using Alter = std::function<void(const ScratchDir&)>;

Alter Link(const std::string& name, const std::string& target) {
  return [=](const ScratchDir& dir) {
    ASSERT_EQ(::symlink(target.c_str(), dir.PathOf(name).c_str()), 0);
  };
}

Alter Directory(const std::string& name) {
  return [=](const ScratchDir& dir) {
    ASSERT_EQ(::mkdir(dir.PathOf(name).c_str(), 0755), 0);
  };
}

Alter Fifo(const std::string& name) {
  return [=](const ScratchDir& dir) {
    ASSERT_EQ(::mkfifo(dir.PathOf(name).c_str(), 0666), 0);
  };
}

Alter ReadOnly(const std::string& name) {
  return [=](const ScratchDir& dir) {
    ASSERT_EQ(::chmod(dir.PathOf(name).c_str(), 0444), 0);
  };
}

Alter Mode(const std::string& name, mode_t mode) {
  return [=](const ScratchDir& dir) {
    ASSERT_EQ(::chmod(dir.PathOf(name).c_str(), mode), 0);
  };
}

// `name` another name of the file `existing`.
Alter HardLink(const std::string& name, const std::string& existing) {
  return [=](const ScratchDir& dir) {
    ASSERT_EQ(::link(dir.PathOf(existing).c_str(), dir.PathOf(name).c_str()),
              0);
  };
}

Alter ClosedDirectory() {
  return [](const ScratchDir& dir) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  };
}

// What a row's two copies need beyond their files, kept until both runs are
// over. Undone in the order the members go: the flags, the mounts over
// files and the leases first, then the copies, then their file system.
struct Stage {
  const TestAccounts* accounts = nullptr;
  std::string accountsUnmet;
  ScratchDir elsewhere;  // beside the copies, never read by a run
  std::unique_ptr<OwnFileSystem> disk;  // the copies' own, when the row has one
  bool fill = false;        // the disk is filled once both copies are laid out
  bool readOnly = false;    // then mounted again read-only
  int freed = 0;            // blocks given back after the fill
  bool fillInodes = false;  // no inode left once both copies are laid out
  std::unique_ptr<ScratchDir> told;                   // where the dry run goes
  std::unique_ptr<ScratchDir> done;                   // where the run goes
  std::vector<std::unique_ptr<LeaseHolder>> holders;  // on told's first
  std::vector<std::unique_ptr<BoundFile>> bound;
  std::vector<std::unique_ptr<InodeFlags>> flags;

  // A name of `dir`'s own, for what each copy keeps elsewhere.
  static std::string Own(const ScratchDir& dir, const std::string& suffix) {
    return std::filesystem::path(dir.path()).filename().string() + suffix;
  }
};

// Makes the copies' file system; told why when the machine refuses it.
using Ground = std::function<Unmet(Stage&)>;
// Done to each copy once both are laid out.
using Each = std::function<Unmet(Stage&, const ScratchDir&)>;

Ground InMemory(const std::string& type, const std::string& options,
                bool fill = false) {
  return [=](Stage& stage) {
    Unmet unmet;
    stage.disk =
        OwnFileSystem::InMemory(stage.elsewhere.path(), type, options, &unmet);
    stage.fill = fill;
    return unmet;
  };
}

// An xfs filled, and then given back a few blocks: enough for a file made
// without a name and for the bytes of a write, too few for the reservation
// of a named entry.
Unmet NearlyFullXfs(Stage& stage) {
  Unmet unmet;
  stage.disk =
      OwnFileSystem::XfsImage(stage.elsewhere.path(), 300L << 20, &unmet);
  stage.fill = true;
  stage.freed = 8;
  return unmet;
}

// A tmpfs of few inodes, each taken once both copies are on it.
Unmet TmpfsWithoutFreeInode(Stage& stage) {
  Unmet unmet = InMemory("tmpfs", "nr_inodes=64")(stage);
  stage.fillInodes = true;
  return unmet;
}

// A tmpfs mounted read-only once both copies are on it.
Unmet ReadOnlyTmpfs(Stage& stage) {
  Unmet unmet = InMemory("tmpfs", "")(stage);
  stage.readOnly = true;
  return unmet;
}

// An ext4 of 8 MiB, filled: ext4 keeps blocks back that its free count
// shows but a write cannot have.
Unmet FullExt4(Stage& stage) {
  Unmet unmet;
  stage.disk =
      OwnFileSystem::Ext4Image(stage.elsewhere.path(), 8 << 20, &unmet);
  stage.fill = true;
  return unmet;
}

// chattr +a on `name` (".": the directory, which then takes a new entry
// and lets none be replaced).
Each AppendOnly(const std::string& name) {
  return [=](Stage& stage, const ScratchDir& dir) {
    Unmet unmet;
    auto flags = InodeFlags::Set(dir.PathOf(name), FS_APPEND_FL, &unmet);
    if (flags) stage.flags.push_back(std::move(flags));
    return unmet;
  };
}

// A read lease on `name`, held by another process that gives it up when
// the kernel breaks it.
Each ReadLease(const std::string& name) {
  return [=](Stage& stage, const ScratchDir& dir) {
    stage.holders.push_back(
        std::make_unique<LeaseHolder>(dir.PathOf(name), F_RDLCK));
    return stage.holders.back()->refusal();
  };
}

// ZIZI.BAT is demoprep-b's and anyone may write it, in a directory where
// only an entry's owner may replace it; the row runs as demoprep-a.
Unmet AnothersInStickyDirectory(Stage& stage, const ScratchDir& dir) {
  if (stage.accounts == nullptr) return stage.accountsUnmet;
  const TestAccount& other = stage.accounts->second;
  if (::chown(dir.PathOf("ZIZI.BAT").c_str(), other.uid, other.gid) != 0 ||
      ::chmod(dir.PathOf("ZIZI.BAT").c_str(), 0666) != 0 ||
      ::chmod(dir.path().c_str(), 01777) != 0) {
    ADD_FAILURE() << Errno("chown or chmod");
  }
  return std::nullopt;
}

// An empty file elsewhere is bound over ZIZI.BAT.
Unmet MountedOver(Stage& stage, const ScratchDir& dir) {
  const std::string source = stage.Own(dir, ".BAT");
  stage.elsewhere.Write(source, "");
  Unmet unmet;
  auto bound = BoundFile::Over(stage.elsewhere.PathOf(source),
                               dir.PathOf("ZIZI.BAT"), &unmet);
  if (bound) stage.bound.push_back(std::move(bound));
  return unmet;
}

// ZIZI.BAT has a second name, in another directory.
Unmet SecondHardLink(Stage& stage, const ScratchDir& dir) {
  const std::string other = stage.elsewhere.PathOf(stage.Own(dir, ".LNK"));
  if (::link(dir.PathOf("ZIZI.BAT").c_str(), other.c_str()) != 0) {
    ADD_FAILURE() << Errno("link");
  }
  return std::nullopt;
}

struct StartCase {
  const char* name;
  Files files = {};           // laid out first
  Alter alter = {};           // then this, if set
  bool unprivileged = false;  // run as nobody, the files its own
  std::optional<long> fileSizeLimit = {};
  int exit = 0;  // of the dry run and of the run
  // Where the run stops: the start of the line the dry run gives that file.
  std::string stopLine = {};
  Ground ground = {};      // where the copies are made, if not in /tmp
  Each each = {};          // done to each copy once both are laid out, if set
  bool firstUser = false;  // run as demoprep-a, the files its own
  std::optional<unsigned> umask = {};
  std::optional<long> openFileLimit = {};
  // The words after ", written in place: " on the ZIZI.BAT line, where the
  // row pins them.
  std::string inPlaceReason = {};
  // What the ZIZI.BAT line ends with, where the row pins it.
  std::string scriptNote = {};
  // The dry run's standard error when it cannot tell (status 2); the
  // run's status is `exit`, and `stopLine` begins the doubted file's line.
  std::string cannotTell = {};
};

// Every file dated long ago, so that any write would show; files handed to
// the user who runs the case when that is not the tester.
void Prepare(const ScratchDir& dir, const StartCase& c, const Stage& stage) {
  ASSERT_TRUE(LayBackDated(dir, c.files));
  if (c.unprivileged && ::geteuid() == 0) {
    ASSERT_EQ(HandOver(dir, c.files, UnprivilegedUid(), UnprivilegedGid()), "");
  }
  if (c.firstUser) {
    const TestAccount& user = stage.accounts->first;
    ASSERT_EQ(HandOver(dir, c.files, user.uid, user.gid), "");
  }
  if (c.alter) c.alter(dir);
}

// Both copies laid out as the row says; told why when the machine refuses
// what the row needs.
Unmet SetStage(Stage& stage, const StartCase& c) {
  stage.accounts = Accounts(&stage.accountsUnmet);
  if (c.firstUser && stage.accounts == nullptr) return stage.accountsUnmet;
  if (c.ground) {
    if (Unmet unmet = c.ground(stage)) return unmet;
  }
  const std::string parent =
      stage.disk ? stage.disk->path()
                 : std::filesystem::temp_directory_path().string();
  stage.told = std::make_unique<ScratchDir>(parent);
  stage.done = std::make_unique<ScratchDir>(parent);
  for (const ScratchDir* dir : {stage.told.get(), stage.done.get()}) {
    Prepare(*dir, c, stage);
    if (c.each) {
      if (Unmet unmet = c.each(stage, *dir)) return unmet;
    }
  }
  if (stage.fill) stage.disk->Fill();
  if (stage.freed > 0) stage.disk->Free(stage.freed);
  if (stage.fillInodes) stage.disk->FillInodes();
  if (stage.readOnly && !stage.disk->MakeReadOnly()) {
    return Errno("cannot mount the tmpfs again read-only");
  }
  return std::nullopt;
}

// The report's lines, each with its continuations joined to it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(Unwrapped(text));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names that entries were renamed onto in a directory while it was
// watched: a new file put in place of ZIZI.BAT shows here.
class RenameWatch {
 public:
  explicit RenameWatch(const std::string& dir)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    watching_ =
        fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO) >= 0;
  }
  ~RenameWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  RenameWatch(const RenameWatch&) = delete;
  RenameWatch& operator=(const RenameWatch&) = delete;

  bool watching() const { return watching_; }

  std::set<std::string> MovedOnto() const {
    std::set<std::string> names;
    alignas(inotify_event) char block[8192];
    for (ssize_t got; (got = ::read(fd_, block, sizeof block)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(block + at);
        if (event->len > 0) names.insert(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
  bool watching_ = false;
};

bool IsZiziBat(const std::string& name) {
  static const std::regex kName("zizi\\.bat", std::regex::icase);
  return std::regex_match(name, kName);
}

bool IsZiziBatLine(const std::string& line) {
  const std::size_t colon = line.find(": ");
  return colon != std::string::npos && IsZiziBat(line.substr(0, colon));
}

// The entry ZIZI.BAT is found under, or the name a run would create.
std::string ZiziBatEntry(const Files& files) {
  for (const auto& [name, bytes] : files) {
    if (IsZiziBat(name)) return name;
  }
  return "ZIZI.BAT";
}

std::optional<ino_t> InodeOf(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info.st_ino;
}

// How the run wrote ZIZI.BAT, if it did: its text (read through a link or a
// mount over it) is new, and either a new file was put under its name or
// the file stayed where it was.
struct ScriptWrite {
  bool written = false;
  bool replaced = false;
};

// Each refusal in the report says why: "cannot be written: <the reason>".
void ExpectEveryRefusalGivesItsReason(const std::vector<std::string>& lines) {
  static const std::regex kRefusal(
      "cannot be (read and written|read|written|created|closed)(: [^;]+)?");
  for (const std::string& line : lines) {
    for (std::sregex_iterator it(line.begin(), line.end(), kRefusal), end;
         it != end; ++it) {
      EXPECT_TRUE((*it)[2].matched) << "no reason in: " << line;
    }
  }
}

// The line of ZIZI.BAT tells how a run writes it: ", " kPutInPlaceWords
// exactly when the run put a new file in its place, ", " kWrittenInPlaceWords
// ": <reason>" exactly when it wrote the file where it is, neither when the
// run leaves its text as it was.
void ExpectTheWayZiziBatIsWritten(const std::vector<std::string>& lines,
                                  const ScriptWrite& made,
                                  const std::string& pinnedReason) {
  static const std::regex kLine("^zizi\\.bat:.*", std::regex::icase);
  static const std::regex kInPlace(std::string(", ") + kWrittenInPlaceWords +
                                   ": ([^;]*)");
  const std::string* line = nullptr;
  for (const std::string& each : lines) {
    if (std::regex_match(each, kLine)) line = &each;
  }
  if (line == nullptr) {
    EXPECT_FALSE(made.written) << "the run wrote ZIZI.BAT; no line tells it";
    return;
  }
  const bool renamed =
      line->find(std::string(", ") + kPutInPlaceWords) != std::string::npos;
  std::smatch inPlace;
  const bool wherever = std::regex_search(*line, inPlace, kInPlace);
  EXPECT_EQ(renamed, made.written && made.replaced) << *line;
  EXPECT_EQ(wherever, made.written && !made.replaced) << *line;
  if (!wherever) return;
  EXPECT_NE(inPlace[1].str(), "") << *line;
  if (!pinnedReason.empty()) {
    EXPECT_EQ(inPlace[1].str(), pinnedReason);
  }
}

class DryRunTable : public ::testing::TestWithParam<StartCase> {};

TEST_P(DryRunTable, TellsWhatARunThenDoesAndTouchesNothing) {
  const StartCase& c = GetParam();
  if (c.openFileLimit && UnderSanitizers()) {
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own "
                    "(it checks memory through a pipe), which the limit "
                    "leaves it none of";
  }
  Stage stage;
  if (Unmet unmet = SetStage(stage, c)) GTEST_SKIP() << *unmet;
  if (HasFailure()) return;
  const ScratchDir& told = *stage.told;
  const ScratchDir& done = *stage.done;
  const Files before = told.Snapshot();
  const auto timesBefore = ModificationTimes(told);
  WaitPastTimes(timesBefore);
  const Files doneBefore = done.Snapshot();
  const std::string script = ZiziBatEntry(doneBefore);
  const std::optional<std::string> scriptBefore = done.Read(script);
  const std::optional<ino_t> inodeBefore = InodeOf(done.PathOf(script));
  const RenameWatch renames(done.path());
  ASSERT_TRUE(renames.watching()) << Errno("inotify");

  ChildOptions options;
  options.unprivileged = c.unprivileged;
  options.fileSizeLimit = c.fileSizeLimit;
  options.fileModeMask = c.umask;
  options.openFileLimit = c.openFileLimit;
  if (c.firstUser)
    options.user = AsUser(stage.accounts->first, *stage.accounts);
  options.arguments = {"--dry-run"};
  const ChildResult dry = RunChild(DemoprepBinary(), told.path(), options);
  options.arguments.clear();
  const ChildResult run = RunChild(DemoprepBinary(), done.path(), options);

  SCOPED_TRACE("the dry run told:\n" + dry.standardOutput);
  // Every line it prints fits a terminal of 80 columns.
  EXPECT_EQ(WiderThan80(dry.standardOutput), std::vector<std::string>{});
  EXPECT_EQ(WiderThan80(dry.standardError), std::vector<std::string>{});
  EXPECT_EQ(told.Snapshot(), before);
  EXPECT_EQ(ModificationTimes(told), timesBefore);
  EXPECT_EQ(dry.exitStatus, c.cannotTell.empty() ? c.exit : 2);
  EXPECT_EQ(run.exitStatus, c.exit);
  // Told of both: the dry run's open breaks a lease as the run's does.
  for (std::size_t i = 0; i < stage.holders.size(); ++i) {
    EXPECT_TRUE(stage.holders[i]->GaveUp())
        << "the lease was not broken by the " << (i == 0 ? "dry run" : "run");
  }

  const std::vector<std::string> lines = Lines(dry.standardOutput);
  ASSERT_GE(lines.size(), 2u);
  if (!c.scriptNote.empty()) {
    bool noted = false;
    for (const std::string& line : lines) {
      noted =
          noted || (IsZiziBatLine(line) && line.ends_with("; " + c.scriptNote));
    }
    EXPECT_TRUE(noted) << "no ZIZI.BAT line ends with " << c.scriptNote;
  }
  if (!c.cannotTell.empty()) {
    // Neither a promise nor a stop: what it could not tell, and where.
    EXPECT_EQ(Unwrapped(dry.standardError), c.cannotTell);
    EXPECT_EQ(lines.back().rfind("A run might complete", 0), 0u);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.rfind(c.stopLine, 0) == 0;
                            }),
              1)
        << "no line begins " << c.stopLine;
    return;
  }
  const Files doneAfter = done.Snapshot();
  EXPECT_EQ(ToldChanges(lines.back(), before),
            ChangesMade(doneBefore, doneAfter));
  ExpectEveryRefusalGivesItsReason(lines);

  ScriptWrite made;
  const std::string scriptNow = ZiziBatEntry(doneAfter);
  const std::optional<std::string> scriptAfter = done.Read(scriptNow);
  made.written =
      scriptAfter && !scriptAfter->empty() && scriptAfter != scriptBefore;
  const std::optional<ino_t> inodeAfter = InodeOf(done.PathOf(scriptNow));
  made.replaced = renames.MovedOnto().count(scriptNow) > 0 ||
                  (inodeBefore && inodeAfter && inodeBefore != inodeAfter);
  ExpectTheWayZiziBatIsWritten(lines, made, c.inPlaceReason);

  if (c.exit == 0) {
    EXPECT_EQ(lines.back().rfind("A run would complete", 0), 0u);
    return;
  }
  EXPECT_EQ(lines.back().rfind("A run would stop with the report", 0), 0u);
  // The stop is told once, on the file where the run stops.
  const std::string* stop = nullptr;
  int stops = 0;
  for (const std::string& line : lines) {
    if (line.rfind(c.stopLine, 0) == 0) {
      stop = &line;
      ++stops;
    }
  }
  EXPECT_EQ(stops, 1) << "no line begins " << c.stopLine;
  // And in the words of what the run met there, as the run itself tells it
  // on standard error: the file's name and the line's last part.
  if (stop != nullptr) {
    const std::size_t name = stop->find(": ");
    const std::size_t last = stop->rfind("; ");
    const std::string words =
        stop->substr(last == std::string::npos ? name + 2 : last + 2);
    EXPECT_EQ(run.standardError,
              "demoprep: " + stop->substr(0, name) + ": " + words + "\n");
  }
}

const std::string kNoStem = "echo " + kClosingMessage + "\r\n";
const std::string kNoRoom =
    "ZIZI.BAT: missing; would be created empty; cannot be written: No space "
    "left on device";
INSTANTIATE_TEST_SUITE_P(
    States, DryRunTable,
    ::testing::Values(
        // The runs that complete.
        StartCase{.name = "ScriptMissingHeadersDiffer", .files = Fresh()},
        StartCase{.name = "ScriptEmptyHeadersDiffer",
                  .files = With(Fresh(), {{"ZIZI.BAT", ""}})},
        StartCase{.name = "ScriptMissingHeadersEqual",
                  .files = With(Fresh(), {{"ZIZI.ZOR", kCopiedZor}})},
        StartCase{.name = "ScriptPresentHeadersDiffer",
                  .files = With(Fresh(), {{"ZIZI.BAT", kZiziBat}})},
        StartCase{.name = "ScriptPresentHeadersEqual",
                  .files = With(Fresh(), {{"ZIZI.BAT", kZiziBat},
                                          {"ZIZI.ZOR", kCopiedZor}})},
        StartCase{.name = "FirstScriptReadOnly",
                  .files = Fresh(),
                  .alter = ReadOnly("DEMO.BAT"),
                  .unprivileged = true},
        StartCase{.name = "SecondScriptLinksToAnEmptyFile",
                  .files = With(Fresh(), {{"S.BAT", ""}}),
                  .alter = Link("zizi.bat", "S.BAT"),
                  .inPlaceReason = "Symbolic link"},
        StartCase{.name = "DirectoryClosedScriptEmpty",
                  .files = With(Fresh(), {{"ZIZI.BAT", ""}}),
                  .alter = ClosedDirectory(),
                  .unprivileged = true,
                  .inPlaceReason = "May carry attributes only root can list"},
        StartCase{.name = "TwoEntriesDifferingInCase",
                  .files = With(Fresh(), {{"zizi.zor", kZiziZor}})},
        StartCase{
            .name = "TwoEntriesNeitherExact",
            .files = With(Without(Fresh(), "ZIZI.ZOR"),
                          {{"zizi.ZOR", kZiziZor}, {"Zizi.zor", kZiziZor}})},
        // A file system that counts no blocks and takes no reservation, and
        // one that counts no inodes: neither is full.
        StartCase{
            .name = "OnRamfs",
            .files = Fresh(),
            .ground = InMemory("ramfs", ""),
            .scriptNote = "device size not reported, counted as unlimited"},
        StartCase{.name = "OnTmpfsCountingNoInodes",
                  .files = Fresh(),
                  .ground = InMemory("tmpfs", "nr_inodes=0")},
        StartCase{.name = "LeaseOnSecondWorkspace",
                  .files = Fresh(),
                  .each = ReadLease("ZIZI.ZOR")},
        StartCase{.name = "ScriptMissingUnderUmask222RunByUser",
                  .files = Fresh(),
                  .firstUser = true,
                  .umask = 0222},
        StartCase{.name = "AnothersEmptyScriptInStickyDirectoryRunByUser",
                  .files = With(Fresh(), {{"ZIZI.BAT", ""}}),
                  .each = AnothersInStickyDirectory,
                  .firstUser = true},
        StartCase{.name = "EmptyScriptMountedOver",
                  .files = With(Fresh(), {{"ZIZI.BAT", ""}}),
                  .each = MountedOver,
                  .inPlaceReason = "Mounted over"},
        // The run creates ZIZI.BAT there, and then cannot replace it.
        StartCase{.name = "ScriptMissingInAppendOnlyDirectory",
                  .files = Fresh(),
                  .each = AppendOnly("."),
                  .inPlaceReason = "Directory lets no entry be replaced"},
        StartCase{.name = "EmptyScriptWithSecondHardLink",
                  .files = With(Fresh(), {{"ZIZI.BAT", ""}}),
                  .each = SecondHardLink,
                  .inPlaceReason = "Has another name"},
        // The runs that stop, each at the file the line names.
        StartCase{.name = "FirstWorkspaceMissing",
                  .files = Without(Fresh(), "DEMO.ZOR"),
                  .exit = 1,
                  .stopLine = "DEMO.ZOR: missing"},
        StartCase{.name = "SecondWorkspaceMissing",
                  .files = Without(Fresh(), "ZIZI.ZOR"),
                  .exit = 1,
                  .stopLine = "ZIZI.ZOR: missing"},
        StartCase{.name = "ProgramMissing",
                  .files = Without(Fresh(), "RUN.EXE"),
                  .exit = 1,
                  .stopLine = "RUN.EXE: missing"},
        StartCase{.name = "WorkspaceOfSevenBytes",
                  .files = With(Fresh(), {{"DEMO.ZOR", "DEMOHEA"}}),
                  .exit = 1,
                  .stopLine = "DEMO.ZOR: 7 bytes; has fewer than 8 bytes"},
        StartCase{.name = "WorkspaceWithAnEarlyEndMarker",
                  .files = With(Fresh(), {{"ZIZI.ZOR", "ZIZI\x1aHEADsecond"}}),
                  .exit = 1,
                  .stopLine = "ZIZI.ZOR: 15 bytes; has fewer than 8 bytes"},
        StartCase{
            .name = "FirstScriptMissing",
            .files = Without(Fresh(), "DEMO.BAT"),
            .exit = 1,
            .stopLine =
                "DEMO.BAT: missing; would be created empty; has no w=demo"},
        // The run creates ZIZI.BAT first, and DEMO.BAT then finds it, empty.
        StartCase{.name = "FirstScriptLinksToTheSecondMissing",
                  .files = Without(Fresh(), "DEMO.BAT"),
                  .alter = Link("DEMO.BAT", "ZIZI.BAT"),
                  .exit = 1,
                  .stopLine = "DEMO.BAT: empty; has no w=demo"},
        StartCase{.name = "FirstScriptWithoutStem",
                  .files = With(Fresh(), {{"DEMO.BAT", kNoStem}}),
                  .exit = 1,
                  .stopLine = Found("DEMO.BAT", kNoStem) + "; has no w=demo"},
        StartCase{.name = "FirstScriptWithoutClosingMessage",
                  .files = With(Fresh(), {{"DEMO.BAT", kNoMessage}}),
                  .exit = 1,
                  .stopLine = Found("DEMO.BAT", kNoMessage) +
                              "; has no closing message"},
        StartCase{
            .name = "FirstScriptTooLong",
            .files = With(Fresh(),
                          {{"DEMO.BAT", Filled(kDemoBat, 32768, '.')}}),
            .exit = 1,
            .stopLine = "DEMO.BAT: 32768 bytes; is longer than 32,767 bytes"},
        StartCase{
            .name = "SizeLimitWhileScriptWritten",
            .files = With(Fresh(), {{"DEMO.BAT", Filled(kDemoBat, 3000, '.')}}),
            .fileSizeLimit = 2048,
            .exit = 1,
            .stopLine = "ZIZI.BAT: missing; would be created empty; cannot be "
                        "written: File too large"},
        StartCase{
            .name = "SizeLimitWhileScriptWrittenInPlace",
            .files = With(Fresh(), {{"DEMO.BAT", Filled(kDemoBat, 3000, '.')},
                                    {"ZIZI.BAT", ""}}),
            .alter = ClosedDirectory(),
            .unprivileged = true,
            .fileSizeLimit = 2048,
            .exit = 1,
            .stopLine = "ZIZI.BAT: empty; cannot be written: File too large"},
        StartCase{.name = "FullTmpfs",
                  .files = Fresh(),
                  .exit = 1,
                  .stopLine = kNoRoom,
                  .ground = InMemory("tmpfs", "size=64k", true)},
        StartCase{
            .name = "NoFreeInode",
            .files = Fresh(),
            .exit = 1,
            .stopLine = "ZIZI.BAT: cannot be created: No space left on device",
            .ground = TmpfsWithoutFreeInode},
        // The run cannot create ZIZI.BAT; the dry run cannot tell.
        StartCase{
            .name = "NearlyFullXfs",
            .files = Fresh(),
            .exit = 1,
            .stopLine = "ZIZI.BAT: missing; would be created and get",
            .ground = NearlyFullXfs,
            .cannotTell = "demoprep: the dry run cannot tell: ZIZI.BAT: " +
                          DoubtReason(RefusedCall::kCreate) + "\n"},
        StartCase{
            .name = "ReadOnlyVolume",
            .files = Fresh(),
            .exit = 1,
            .stopLine = "ZIZI.BAT: cannot be created: Read-only file system",
            .ground = ReadOnlyTmpfs},
        StartCase{.name = "FullExt4",
                  .files = Fresh(),
                  .exit = 1,
                  .stopLine = kNoRoom,
                  .ground = FullExt4},
        StartCase{.name = "HeaderCannotBeWritten",
                  .files = Fresh(),
                  .alter = ReadOnly("ZIZI.ZOR"),
                  .unprivileged = true,
                  .exit = 1,
                  .stopLine = Found("ZIZI.ZOR", kZiziZor) +
                              "; cannot be written: Permission denied"},
        StartCase{.name = "SecondWorkspaceAppendOnly",
                  .files = Fresh(),
                  .exit = 1,
                  .stopLine = Found("ZIZI.ZOR", kZiziZor) +
                              "; cannot be written: Operation not permitted",
                  .each = AppendOnly("ZIZI.ZOR")},
        StartCase{.name = "EmptySecondScriptAppendOnly",
                  .files = With(Fresh(), {{"ZIZI.BAT", ""}}),
                  .exit = 1,
                  .stopLine = "ZIZI.BAT: cannot be written: Operation not "
                              "permitted",
                  .each = AppendOnly("ZIZI.BAT")},
        StartCase{.name = "FiveOpenFiles",
                  .files = Fresh(),
                  .exit = 1,
                  .stopLine = "RUN.EXE: cannot be read: Too many open files",
                  .openFileLimit = 5},
        StartCase{
            .name = "SecondScriptLinksToNothing",
            .files = Fresh(),
            .alter = Link("ZIZI.BAT", "gone/ZIZI.BAT"),
            .exit = 1,
            .stopLine =
                "ZIZI.BAT: cannot be read and written: Symbolic link that "
                "points nowhere"},
        StartCase{
            .name = "SecondScriptLinksToNothingInLowerCase",
            .files = Fresh(),
            .alter = Link("zizi.bat", "nowhere"),
            .exit = 1,
            .stopLine = "zizi.bat: cannot be read and written: Symbolic link"},
        StartCase{.name = "FirstScriptLinksToNothingInLowerCase",
                  .files = Without(Fresh(), "DEMO.BAT"),
                  .alter = Link("demo.bat", "nowhere"),
                  .exit = 1,
                  .stopLine = "demo.bat: cannot be read: Symbolic link"},
        StartCase{.name = "FirstWorkspaceIsADirectory",
                  .files = Without(Fresh(), "DEMO.ZOR"),
                  .alter = Directory("DEMO.ZOR"),
                  .exit = 1,
                  .stopLine = "DEMO.ZOR: cannot be read: Is a directory"},
        StartCase{.name = "ProgramIsADirectory",
                  .files = Without(Fresh(), "RUN.EXE"),
                  .alter = Directory("RUN.EXE"),
                  .exit = 1,
                  .stopLine = "RUN.EXE: cannot be read: Is a directory"},
        StartCase{.name = "FirstScriptIsADirectory",
                  .files = Without(Fresh(), "DEMO.BAT"),
                  .alter = Directory("DEMO.BAT"),
                  .exit = 1,
                  .stopLine = "DEMO.BAT: cannot be read: Is a directory"},
        StartCase{.name = "SecondScriptIsADirectory",
                  .files = Fresh(),
                  .alter = Directory("ZIZI.BAT"),
                  .exit = 1,
                  .stopLine = "ZIZI.BAT: cannot be written: Is a directory"},
        StartCase{.name = "FirstWorkspaceIsAFifo",
                  .files = Without(Fresh(), "DEMO.ZOR"),
                  .alter = Fifo("DEMO.ZOR"),
                  .exit = 1,
                  .stopLine = "DEMO.ZOR: cannot be read: Not a regular file"},
        // Refused for reading and writing, as no regular file, and then for
        // writing alone, as a FIFO with no reader: the run meets the last.
        StartCase{.name = "SecondScriptIsAFifo",
                  .files = Fresh(),
                  .alter = Fifo("ZIZI.BAT"),
                  .exit = 1,
                  .stopLine =
                      "ZIZI.BAT: cannot be written: No such device or address"},
        StartCase{.name = "SecondScriptNotWritable",
                  .files = With(Fresh(), {{"ZIZI.BAT", kZiziBat}}),
                  .alter = ReadOnly("ZIZI.BAT"),
                  .unprivileged = true,
                  .exit = 1,
                  .stopLine = "ZIZI.BAT: cannot be written: Permission denied"},
        // An empty ZIZI.BAT its user may write but not read: the run reads
        // it before it would write it, so it is refused at its open.
        StartCase{.name = "SecondScriptEmptyAndWriteOnly",
                  .files = With(Fresh(), {{"ZIZI.BAT", ""}}),
                  .alter = Mode("ZIZI.BAT", 0200),
                  .unprivileged = true,
                  .exit = 1,
                  .stopLine = "ZIZI.BAT: empty; cannot be read and written: "
                              "Permission denied"},
        // ZIZI.BAT is the program under another name: the program's
        // presence is looked at and let go before the script is opened.
        StartCase{.name = "SecondScriptIsTheProgram",
                  .files = Fresh(),
                  .alter = HardLink("ZIZI.BAT", "RUN.EXE")},
        StartCase{
            .name = "DirectoryClosedScriptMissing",
            .files = Fresh(),
            .alter = ClosedDirectory(),
            .unprivileged = true,
            .exit = 1,
            .stopLine = "ZIZI.BAT: cannot be created: Permission denied"}),
    CaseName());

// --- The host that only asks and records ------------------------------------

// What the run would have written is what it reads back, over the bytes on
// disk, while the disk keeps its own: a header written into an existing
// file, a created file written and cut, a replacement committed.
TEST(DryRunHostTest, CallsAfterARecordedChangeSeeTheFileAsItWouldBe) {
  ScratchDir dir;
  dir.Write("ZIZI.ZOR", kZiziZor);
  PosixHost real(dir.path());
  DryRunHost host(real.files(), real.probes());
  char bytes[32] = {};

  const Opened zor = host.Open("ZIZI.ZOR", Access::kReadWrite);
  ASSERT_EQ(zor.error, HostError::kNone);
  EXPECT_EQ(host.WriteAtOffset(zor.handle, 0, kDemoHeader.data(), 8).count, 8u);
  Transferred got = host.ReadAtOffset(zor.handle, 0, bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, got.count), kCopiedZor);
  EXPECT_EQ(host.Close(zor.handle), HostError::kNone);

  ASSERT_EQ(host.Open("ZIZI.BAT", Access::kReadWrite).error,
            HostError::kNotFound);
  ASSERT_EQ(host.Create("ZIZI.BAT"), HostError::kNone);
  const Opened bat = host.Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(bat.error, HostError::kNone);
  EXPECT_EQ(host.Identify("ZIZI.BAT").identity, bat.identity);
  EXPECT_EQ(host.WriteAtOffset(bat.handle, 4, "tail", 4).count, 4u);
  got = host.ReadSomeAtOffset(bat.handle, 0, bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, got.count), std::string("\0\0\0\0tail", 8));
  EXPECT_EQ(host.Truncate(bat.handle, 6), HostError::kNone);
  EXPECT_EQ(host.ReadAtOffset(bat.handle, 0, bytes, sizeof bytes).count, 6u);

  std::unique_ptr<Replacement> replacement =
      host.BeginReplacement("ZIZI.BAT", bat.handle, bat.identity);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->Write(0, "new", 3).count, 3u);
  const Opened fresh = replacement->Commit();
  ASSERT_EQ(fresh.error, HostError::kNone);
  // The old handle keeps the old file; the name finds the new one.
  EXPECT_EQ(host.ReadAtOffset(bat.handle, 0, bytes, sizeof bytes).count, 6u);
  const Opened again = host.Open("ZIZI.BAT", Access::kRead);
  ASSERT_EQ(again.error, HostError::kNone);
  EXPECT_EQ(again.identity, fresh.identity);
  got = host.ReadAtOffset(again.handle, 0, bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, got.count), "new");
  for (const Opened& opened : {bat, fresh, again}) host.Close(opened.handle);

  EXPECT_EQ(dir.Snapshot(), (Files{{"ZIZI.ZOR", kZiziZor}}));
  ASSERT_EQ(host.uses().size(), 2u);
  EXPECT_TRUE(host.uses()[0].writtenInPlace);
  EXPECT_TRUE(host.uses()[1].created);
  EXPECT_TRUE(host.uses()[1].replaced);
  EXPECT_EQ(host.fault(), "");
}

// --- Nothing changed ---------------------------------------------------------

// Seen from the system calls: opens ask the run's own access, but none
// creates or cuts a file; files made to ask the device are never named; no
// call changes a file or its entry; no write but the report's, and nothing
// sent to a terminal's modes or its speaker.
TEST(DryRunTraceTest, AsksAsTheRunWouldAndChangesNothing) {
  if (UnderSanitizers()) GTEST_SKIP() << "the leak check cannot be traced";
  if (!StraceWorks()) GTEST_SKIP() << "needs strace, allowed to trace";
  static const std::regex kForbidden(
      R"(^(open(at)?\(.*O_(CREAT|TRUNC)|creat|pwrite|)"
      R"(ftruncate|truncate|rename|link|unlink|symlink|mkdir|rmdir|fchmod|)"
      R"(chmod|fchown|chown|lchown|utime|fsync|fdatasync|write\([^1]|)"
      R"(ioctl\(.*(TCSET|TIOCS|KIOCSOUND|KDMKTONE)))");
  for (const Files& files : {Fresh(), Without(Fresh(), "DEMO.BAT"),
                             With(Fresh(), {{"ZIZI.BAT", ""}})}) {
    ScratchDir dir;
    ScratchDir traces;
    for (const auto& [name, bytes] : files) dir.Write(name, bytes);
    ChildOptions traced;
    traced.launcher = {"strace", "-o", traces.PathOf("trace.txt")};
    traced.arguments = {"--dry-run"};
    ASSERT_NE(RunChild(DemoprepBinary(), dir.path(), traced).exitStatus, 2);
    std::ifstream in(traces.PathOf("trace.txt"));
    int calls = 0;
    for (std::string line; std::getline(in, line); ++calls) {
      EXPECT_FALSE(std::regex_search(line, kForbidden)) << line;
    }
    EXPECT_GT(calls, 20);
    EXPECT_EQ(dir.Snapshot(), files);
  }
}

}  // namespace
}  // namespace demoprep
