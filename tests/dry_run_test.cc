// The dry run: for each starting state, what `demoprep --dry-run` tells must
// be what a run then does in a copy of the same directory, and the dry run
// itself must leave every byte and every date as it found them.
#include "prep/dry_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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

#include "host/posix_host.h"
#include "prep/dry_run_host.h"
#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

Files Fresh() { return FreshDemonstration(); }

// "NAME: 123 bytes", as a line of the report begins for a file found so.
std::string Found(const std::string& name, const std::string& bytes) {
  return name + ": " + std::to_string(bytes.size()) + " bytes";
}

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

Alter ClosedDirectory() {
  return [](const ScratchDir& dir) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  };
}

struct StartCase {
  const char* what;
  Files files = {};  // laid out first
  Alter alter = {};  // then this, if set
  bool unprivileged = false;
  std::optional<long> fileSizeLimit = {};
  int exit = 0;  // of the dry run and of the run
  // Where the run stops: the start of the line the dry run gives that file.
  std::string stopLine = {};
  friend void PrintTo(const StartCase& c, std::ostream* out) { *out << c.what; }
};

// Every file dated long ago, so that any write would show; files handed to
// the unprivileged user when a case runs as that user.
void Prepare(const ScratchDir& dir, const StartCase& c) {
  const timespec longAgo[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const auto& [name, bytes] : c.files) {
    dir.Write(name, bytes);
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.PathOf(name).c_str(), longAgo, 0), 0);
    if (c.unprivileged && ::geteuid() == 0) {
      ASSERT_EQ(::chown(dir.PathOf(name).c_str(), UnprivilegedUid(),
                        UnprivilegedGid()),
                0);
    }
  }
  if (c.alter) c.alter(dir);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The files the closing line says a run would change, each followed through
// a symbolic link to the file it points to, as the run writes that.
std::set<std::string> ToldChanges(const std::string& closing,
                                  const Files& before) {
  static const std::regex kClosing(
      R"(^A run would (complete|stop with the report), changing (.*)\.$)");
  std::smatch match;
  if (!std::regex_match(closing, match, kClosing)) {
    ADD_FAILURE() << "no closing line: " << closing;
    return {};
  }
  std::set<std::string> names;
  if (match[2] == "no file") return names;
  std::istringstream list(match[2]);
  for (std::string name; std::getline(list, name, ',');) {
    if (name.front() == ' ') name.erase(0, 1);
    auto found = before.find(name);
    if (found != before.end() && found->second.rfind("<link ", 0) == 0) {
      name = found->second.substr(6, found->second.size() - 7);
    }
    names.insert(name);
  }
  return names;
}

std::set<std::string> ChangesMade(const Files& before, const Files& after) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : after) {
    auto found = before.find(name);
    if (found == before.end() || found->second != bytes) names.insert(name);
  }
  for (const auto& [name, bytes] : before) {
    if (after.count(name) == 0) names.insert(name);
  }
  return names;
}

class DryRunTable : public ::testing::TestWithParam<StartCase> {};

TEST_P(DryRunTable, TellsWhatARunThenDoesAndTouchesNothing) {
  const StartCase& c = GetParam();
  ScratchDir told;
  ScratchDir done;
  Prepare(told, c);
  Prepare(done, c);
  const Files before = told.Snapshot();
  const auto timesBefore = ModificationTimes(told);

  ChildOptions options;
  options.unprivileged = c.unprivileged;
  options.fileSizeLimit = c.fileSizeLimit;
  options.arguments = {"--dry-run"};
  const ChildResult dry = RunChild(DemoprepBinary(), told.path(), options);
  options.arguments.clear();
  const ChildResult run = RunChild(DemoprepBinary(), done.path(), options);

  EXPECT_EQ(told.Snapshot(), before);
  EXPECT_EQ(ModificationTimes(told), timesBefore);
  EXPECT_EQ(dry.exitStatus, c.exit) << dry.standardOutput;
  EXPECT_EQ(run.exitStatus, c.exit);

  const std::vector<std::string> lines = Lines(dry.standardOutput);
  ASSERT_GE(lines.size(), 2u) << dry.standardOutput;
  EXPECT_EQ(ToldChanges(lines.back(), before),
            ChangesMade(before, done.Snapshot()))
      << dry.standardOutput;
  if (c.exit == 0) {
    EXPECT_EQ(lines.back().rfind("A run would complete", 0), 0u);
    return;
  }
  EXPECT_EQ(lines.back().rfind("A run would stop with the report", 0), 0u);
  // The stop is told once, on the file where the run stops.
  int stops = 0;
  for (const std::string& line : lines) {
    if (line.rfind(c.stopLine, 0) == 0) ++stops;
  }
  EXPECT_EQ(stops, 1) << "no line begins " << c.stopLine << " in\n"
                      << dry.standardOutput;
}

const std::string kNoStem = "echo " + kClosingMessage + "\r\n";
INSTANTIATE_TEST_SUITE_P(
    States, DryRunTable,
    ::testing::Values(
        // The runs that complete.
        StartCase{"ScriptMissingHeadersDiffer", Fresh()},
        StartCase{"ScriptEmptyHeadersDiffer",
                  With(Fresh(), {{"ZIZI.BAT", ""}})},
        StartCase{"ScriptMissingHeadersEqual",
                  With(Fresh(), {{"ZIZI.ZOR", kCopiedZor}})},
        StartCase{"ScriptPresentHeadersDiffer",
                  With(Fresh(), {{"ZIZI.BAT", kZiziBat}})},
        StartCase{
            "ScriptPresentHeadersEqual",
            With(Fresh(), {{"ZIZI.BAT", kZiziBat}, {"ZIZI.ZOR", kCopiedZor}})},
        StartCase{"FirstScriptReadOnly", Fresh(), ReadOnly("DEMO.BAT"), true},
        StartCase{"SecondScriptLinksToAnEmptyFile",
                  With(Fresh(), {{"S.BAT", ""}}), Link("zizi.bat", "S.BAT")},
        StartCase{"DirectoryClosedScriptEmpty",
                  With(Fresh(), {{"ZIZI.BAT", ""}}), ClosedDirectory(), true},
        StartCase{"TwoEntriesDifferingInCase",
                  With(Fresh(), {{"zizi.zor", kZiziZor}})},
        StartCase{"TwoEntriesNeitherExact",
                  With(Without(Fresh(), "ZIZI.ZOR"),
                       {{"zizi.ZOR", kZiziZor}, {"Zizi.zor", kZiziZor}})},
        // The runs that stop, each at the file the line names.
        StartCase{"FirstWorkspaceMissing",
                  Without(Fresh(), "DEMO.ZOR"),
                  {},
                  false,
                  {},
                  1,
                  "DEMO.ZOR: missing"},
        StartCase{"SecondWorkspaceMissing",
                  Without(Fresh(), "ZIZI.ZOR"),
                  {},
                  false,
                  {},
                  1,
                  "ZIZI.ZOR: missing"},
        StartCase{"ProgramMissing",
                  Without(Fresh(), "RUN.EXE"),
                  {},
                  false,
                  {},
                  1,
                  "RUN.EXE: missing"},
        StartCase{"WorkspaceOfSevenBytes",
                  With(Fresh(), {{"DEMO.ZOR", "DEMOHEA"}}),
                  {},
                  false,
                  {},
                  1,
                  "DEMO.ZOR: 7 bytes; has fewer than 8 bytes"},
        StartCase{"WorkspaceWithAnEarlyEndMarker",
                  With(Fresh(), {{"ZIZI.ZOR", "ZIZI\x1aHEADsecond"}}),
                  {},
                  false,
                  {},
                  1,
                  "ZIZI.ZOR: 15 bytes; has fewer than 8 bytes"},
        StartCase{"FirstScriptMissing",
                  Without(Fresh(), "DEMO.BAT"),
                  {},
                  false,
                  {},
                  1,
                  "DEMO.BAT: missing; would be created empty; has no w=demo"},
        StartCase{"FirstScriptWithoutStem",
                  With(Fresh(), {{"DEMO.BAT", kNoStem}}),
                  {},
                  false,
                  {},
                  1,
                  Found("DEMO.BAT", kNoStem) + "; has no w=demo"},
        StartCase{"FirstScriptWithoutClosingMessage",
                  With(Fresh(), {{"DEMO.BAT", kNoMessage}}),
                  {},
                  false,
                  {},
                  1,
                  Found("DEMO.BAT", kNoMessage) + "; has no closing message"},
        StartCase{"FirstScriptTooLong",
                  With(Fresh(), {{"DEMO.BAT", Filled(kDemoBat, 32768, '.')}}),
                  {},
                  false,
                  {},
                  1,
                  "DEMO.BAT: 32768 bytes; is longer than 32,767 bytes"},
        StartCase{"SizeLimitWhileScriptWritten",
                  With(Fresh(), {{"DEMO.BAT", Filled(kDemoBat, 3000, '.')}}),
                  {},
                  false,
                  2048,
                  1,
                  "ZIZI.BAT: missing; would be created empty; cannot be "
                  "written: File too large"},
        StartCase{"SizeLimitWhileScriptWrittenInPlace",
                  With(Fresh(), {{"DEMO.BAT", Filled(kDemoBat, 3000, '.')},
                                 {"ZIZI.BAT", ""}}),
                  ClosedDirectory(), true, 2048, 1,
                  "ZIZI.BAT: empty; cannot be written: File too large"},
        StartCase{"HeaderCannotBeWritten",
                  Fresh(),
                  ReadOnly("ZIZI.ZOR"),
                  true,
                  {},
                  1,
                  Found("ZIZI.ZOR", kZiziZor) +
                      "; cannot be written: Permission denied"},
        StartCase{"SecondScriptLinksToNothing",
                  Fresh(),
                  Link("ZIZI.BAT", "gone/ZIZI.BAT"),
                  false,
                  {},
                  1,
                  "ZIZI.BAT: cannot be read and written: Symbolic link that "
                  "points nowhere"},
        StartCase{"SecondScriptLinksToNothingInLowerCase",
                  Fresh(),
                  Link("zizi.bat", "nowhere"),
                  false,
                  {},
                  1,
                  "zizi.bat: cannot be read and written: Symbolic link"},
        StartCase{"FirstScriptLinksToNothingInLowerCase",
                  Without(Fresh(), "DEMO.BAT"),
                  Link("demo.bat", "nowhere"),
                  false,
                  {},
                  1,
                  "demo.bat: cannot be read and written: Symbolic link"},
        StartCase{"FirstWorkspaceIsADirectory",
                  Without(Fresh(), "DEMO.ZOR"),
                  Directory("DEMO.ZOR"),
                  false,
                  {},
                  1,
                  "DEMO.ZOR: cannot be read: Is a directory"},
        StartCase{"ProgramIsADirectory",
                  Without(Fresh(), "RUN.EXE"),
                  Directory("RUN.EXE"),
                  false,
                  {},
                  1,
                  "RUN.EXE: cannot be read: Is a directory"},
        StartCase{"FirstScriptIsADirectory",
                  Without(Fresh(), "DEMO.BAT"),
                  Directory("DEMO.BAT"),
                  false,
                  {},
                  1,
                  "DEMO.BAT: cannot be read: Is a directory"},
        StartCase{"SecondScriptIsADirectory",
                  Fresh(),
                  Directory("ZIZI.BAT"),
                  false,
                  {},
                  1,
                  "ZIZI.BAT: cannot be written: Is a directory"},
        StartCase{"FirstWorkspaceIsAFifo",
                  Without(Fresh(), "DEMO.ZOR"),
                  Fifo("DEMO.ZOR"),
                  false,
                  {},
                  1,
                  "DEMO.ZOR: cannot be read: Not a regular file"},
        // Refused for reading and writing, as no regular file, and then for
        // writing alone, as a FIFO with no reader: the run meets the last.
        StartCase{"SecondScriptIsAFifo",
                  Fresh(),
                  Fifo("ZIZI.BAT"),
                  false,
                  {},
                  1,
                  "ZIZI.BAT: cannot be written: No such device or address"},
        StartCase{"SecondScriptNotWritable",
                  With(Fresh(), {{"ZIZI.BAT", kZiziBat}}),
                  ReadOnly("ZIZI.BAT"),
                  true,
                  {},
                  1,
                  "ZIZI.BAT: cannot be written: Permission denied"},
        StartCase{"DirectoryClosedScriptMissing",
                  Fresh(),
                  ClosedDirectory(),
                  true,
                  {},
                  1,
                  "ZIZI.BAT: cannot be created: Permission denied"}),
    [](const auto& info) { return std::string(info.param.what); });

// A small file system of its own, filled up, in `dir`; unmounted when the
// object goes, before the directory is removed.
class FullDisk {
 public:
  explicit FullDisk(const ScratchDir& dir) : path_(dir.PathOf("disk")) {
    ::mkdir(path_.c_str(), 0777);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~FullDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return path_; }

  // Writes `files` and then a filler that takes every block left.
  void Fill(const Files& files) const {
    for (const auto& [name, bytes] : files) {
      std::ofstream(path_ + "/" + name, std::ios::binary) << bytes;
    }
    std::ofstream filler(path_ + "/FILLER", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) filler.flush();
  }

 private:
  std::string path_;
  bool mounted_ = false;
};

// The disk fills while ZIZI.BAT is written: the dry run sees that there is
// no room for its bytes, as the run then meets it.
TEST(DryRunDiskTest, AFullDiskIsToldAsTheRunMeetsIt) {
  ScratchDir toldDir;
  ScratchDir doneDir;
  FullDisk told(toldDir);
  FullDisk done(doneDir);
  if (!told.mounted() || !done.mounted()) {
    GTEST_SKIP() << "needs to mount a small file system (root)";
  }
  const Files files =
      With(Fresh(), {{"DEMO.BAT", Filled(kDemoBat, 3000, '.')}});
  told.Fill(files);
  done.Fill(files);

  ChildOptions options;
  options.arguments = {"--dry-run"};
  const ChildResult dry = RunChild(DemoprepBinary(), told.path(), options);
  options.arguments.clear();
  const ChildResult run = RunChild(DemoprepBinary(), done.path(), options);

  EXPECT_EQ(dry.exitStatus, 1);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(dry.standardOutput.find(
                "ZIZI.BAT: missing; would be created empty; cannot be "
                "written: No space left on device\n"),
            std::string::npos)
      << dry.standardOutput;
  EXPECT_NE(dry.standardOutput.find(
                "A run would stop with the report, changing ZIZI.BAT.\n"),
            std::string::npos);
  std::ifstream script(done.path() + "/ZIZI.BAT", std::ios::binary);
  EXPECT_TRUE(script.good());
  EXPECT_EQ(script.peek(), EOF) << "ZIZI.BAT is not left empty";
}

// --- The host that only asks and records ------------------------------------

// What the run would have written is what it reads back, over the bytes on
// disk, while the disk keeps its own: a header written into an existing
// file, a created file written and cut, a replacement committed.
TEST(DryRunHostTest, CallsAfterARecordedChangeSeeTheFileAsItWouldBe) {
  ScratchDir dir;
  dir.Write("ZIZI.ZOR", kZiziZor);
  PosixHost real(dir.path());
  DryRunHost host(real);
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
