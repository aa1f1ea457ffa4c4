// The volumes users keep the demonstrations on: FAT sticks, exFAT and NTFS
// disks through their FUSE drivers, a live system's overlay over squashfs,
// read-only images, a full disk, one that failed and one that vanished. For
// each volume and starting state, a run in the demonstration's directory
// must end as the row says, with the bytes of every file, and what the
// ZIZI.BAT entry carries (its inode, its DOS or NTFS attributes and the 8.3
// name DOS reads from the image), as they should be; a failed run names the
// failing call's own error; and `demoprep --dry-run` first tells the same
// outcome, stopping at the same step.
//
// A ZIZI.BAT the run makes may be renamed into place; one that was there
// before is written where it is on every FUSE volume, so that it keeps its
// entry. A read-only attribute refuses the run at ZIZI.BAT. DEMO.BAT is only
// read: an overlay never copies it up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/dry_run_report.h"
#include "support/file_systems.h"
#include "support/lease.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

namespace fs = std::filesystem;

using Kind = ImageVolume::Kind;

// Where the demonstration is kept.
enum class On {
  kFat16,
  kFat32,
  kExfat,
  kNtfs,
  kSquashfs,        // through squashfuse
  kKernelSquashfs,  // read-only, through the kernel
  kXfs,
  kOverlayOverSquashfs,  // a live system
  kOverlayOverDirectory,
};

// What the volume holds and how it is, as the run finds it.
enum class Start {
  kFresh,          // ZIZI.BAT missing
  kEmpty,          // an empty ZIZI.BAT
  kLowerCase,      // an empty zizi.bat
  kScriptMade,     // ZIZI.BAT made, the header not yet copied
  kPrepared,       // ZIZI.BAT made and the header copied: nothing to do
  kDosReadOnly,    // an empty ZIZI.BAT, mattrib +r
  kDosHidden,      // an empty ZIZI.BAT, mattrib +h
  kNtfsReadOnly,   // an empty ZIZI.BAT, read-only and archive
  kNtfsHidden,     // an empty ZIZI.BAT, hidden and archive
  kFull,           // no block left
  kReadOnlyMount,  // mounted without writing
  kVanished,       // its FUSE driver killed
  // Its FUSE driver killed in the middle of the run, as the run opens
  // ZIZI.ZOR to copy the header, ZIZI.BAT made.
  kVanishesMidRun,
  kShutDown,  // xfs shut down, as a failed disk
};

constexpr const char* kNtfsAttributes = "system.ntfs_attrib_be";
constexpr std::uint32_t kNtfsReadOnly = 0x01;
constexpr std::uint32_t kNtfsHidden = 0x02;
constexpr std::uint32_t kNtfsArchive = 0x20;

struct VolumeRow {
  const char* name;
  On on;
  Start start = Start::kFresh;
  int exit = 0;  // of the dry run and of the run
  // The run's line on standard error after "demoprep: ", when it fails;
  // {dir} stands for the directory's path.
  std::string cause = {};
  // The stop the dry run tells, where it cannot foresee the error a driver
  // gives (one that refuses a write with EPERM when it is full): the step
  // is the run's, the words the ones to be expected there.
  std::string dryCause = {};
  // The run made ZIZI.BAT before it failed, and left it with 0 bytes.
  bool scriptLeftEmpty = false;
  // The run made ZIZI.BAT, complete, before it failed.
  bool scriptMade = false;
  // The dry run's status, where it cannot foresee what the run meets (a
  // volume that vanishes in the middle of the run); the run's otherwise.
  std::optional<int> dryExit = std::nullopt;
  // The dry run can only estimate there, too closely to tell (status 2).
  bool dryCannotTell = false;
  // The rules today's program does not keep yet; the row is skipped saying
  // so until it does.
  std::string awaits = {};
};

bool OnFat(On on) { return on == On::kFat16 || on == On::kFat32; }

bool ThroughFuse(On on) {
  return OnFat(on) || on == On::kExfat || on == On::kNtfs ||
         on == On::kSquashfs;
}

Files FilesOf(Start start) {
  switch (start) {
    case Start::kEmpty:
    case Start::kDosReadOnly:
    case Start::kDosHidden:
    case Start::kNtfsReadOnly:
    case Start::kNtfsHidden:
      return With(FreshDemonstration(), {{"ZIZI.BAT", ""}});
    case Start::kLowerCase:
      return With(FreshDemonstration(), {{"zizi.bat", ""}});
    case Start::kScriptMade:
      return With(FreshDemonstration(), {{"ZIZI.BAT", kZiziBat}});
    case Start::kPrepared:
      return PreparedDemonstration();
    default:
      return FreshDemonstration();
  }
}

bool IsZiziBat(const std::string& name) {
  static const std::regex kName("zizi\\.bat", std::regex::icase);
  return std::regex_match(name, kName);
}

// The entry ZIZI.BAT is found under, or the name a run creates.
std::string ZiziBatEntry(const Files& files) {
  for (const auto& [name, bytes] : files) {
    if (IsZiziBat(name)) return name;
  }
  return "ZIZI.BAT";
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.flush()) << Errno("cannot write " + path);
}

// Every file of `dir` by name with its bytes, but the filler of a full
// volume; nullopt when the directory cannot be read.
std::optional<Files> Contents(const std::string& dir) {
  std::error_code error;
  fs::directory_iterator entries(dir, error);
  if (error) return std::nullopt;
  Files files;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name == "FILLER") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[name] = in ? std::string(std::istreambuf_iterator<char>(in), {})
                     : "<unreadable>";
  }
  return files;
}

std::optional<std::uint32_t> NtfsAttributesOf(const std::string& path) {
  unsigned char value[4];
  if (::getxattr(path.c_str(), kNtfsAttributes, value, sizeof value) != 4) {
    return std::nullopt;
  }
  return std::uint32_t{value[0]} << 24 | std::uint32_t{value[1]} << 16 |
         std::uint32_t{value[2]} << 8 | value[3];
}

Unmet SetNtfsAttributes(const std::string& path, std::uint32_t attributes) {
  const unsigned char value[4] = {static_cast<unsigned char>(attributes >> 24),
                                  static_cast<unsigned char>(attributes >> 16),
                                  static_cast<unsigned char>(attributes >> 8),
                                  static_cast<unsigned char>(attributes)};
  if (::setxattr(path.c_str(), kNtfsAttributes, value, sizeof value, 0) != 0) {
    return Errno("setxattr " + std::string(kNtfsAttributes));
  }
  return std::nullopt;
}

// A row's volume with the demonstration on it. Undone in the order the
// members go: the overlay, the volume, then the directory that holds the
// images, the mount points and the layers' sources.
struct Stage {
  ScratchDir parent;
  std::unique_ptr<ImageVolume> volume;  // the demonstration's or its lower
  std::unique_ptr<Overlay> overlay;
  std::string dir;  // where the demonstration is
  // What ZIZI.BAT carried before the run, where the volume tells it.
  std::optional<DosEntry> dosEntry;
  std::optional<std::uint32_t> ntfsAttributes;
};

// The files in a directory of their own, for a squashfs or an overlay to
// be made of.
std::string Source(const Stage& stage, const Files& files) {
  const std::string source = stage.parent.PathOf("source");
  fs::create_directory(source);
  for (const auto& [name, bytes] : files) Write(source + "/" + name, bytes);
  return source;
}

Unmet MakeVolume(Stage& stage, Kind kind, const std::string& source = "") {
  Unmet unmet;
  stage.volume = ImageVolume::Make(stage.parent.path(), kind, &unmet, source);
  return unmet;
}

// Lays the demonstration out and mounts it as the row has it, up to the
// state the run finds.
Unmet SetStage(Stage& stage, const VolumeRow& row) {
  if (::geteuid() != 0) return "mounting volumes needs root";
  const Files files = FilesOf(row.start);
  Unmet unmet;
  switch (row.on) {
    case On::kFat16:
    case On::kFat32: {
      // Laid out as DOS writes them, straight onto the image.
      if ((unmet = MakeVolume(
               stage, row.on == On::kFat16 ? Kind::kFat16 : Kind::kFat32))) {
        return unmet;
      }
      for (const auto& [name, bytes] : files) {
        if ((unmet = CopyOntoDosImage(stage.volume->image(), name, bytes))) {
          return unmet;
        }
      }
      const std::string attribute = row.start == Start::kDosReadOnly ? "+r"
                                    : row.start == Start::kDosHidden ? "+h"
                                                                     : "";
      if (!attribute.empty() &&
          (unmet = SetDosAttributes(stage.volume->image(), "ZIZI.BAT",
                                    attribute))) {
        return unmet;
      }
      stage.dosEntry = DosEntryOf(stage.volume->image(), "zizi.bat");
      unmet = stage.volume->Mount(row.start != Start::kReadOnlyMount);
      break;
    }
    case On::kExfat:
    case On::kNtfs:
    case On::kXfs:
      if ((unmet = MakeVolume(stage, row.on == On::kExfat  ? Kind::kExfat
                                     : row.on == On::kNtfs ? Kind::kNtfs
                                                           : Kind::kXfs)) ||
          (unmet = stage.volume->Mount())) {
        return unmet;
      }
      for (const auto& [name, bytes] : files) {
        Write(stage.volume->path() + "/" + name, bytes);
      }
      break;
    case On::kSquashfs:
    case On::kKernelSquashfs:
      if ((unmet = MakeVolume(stage,
                              row.on == On::kSquashfs ? Kind::kSquashfs
                                                      : Kind::kKernelSquashfs,
                              Source(stage, files)))) {
        return unmet;
      }
      unmet = stage.volume->Mount(false);
      break;
    case On::kOverlayOverSquashfs:
      if ((unmet = MakeVolume(stage, Kind::kKernelSquashfs,
                              Source(stage, files))) ||
          (unmet = stage.volume->Mount(false))) {
        return unmet;
      }
      stage.overlay =
          Overlay::Over(stage.parent.path(), stage.volume->path(), &unmet);
      break;
    case On::kOverlayOverDirectory:
      stage.overlay =
          Overlay::Over(stage.parent.path(), Source(stage, files), &unmet);
      break;
  }
  if (unmet) return unmet;
  stage.dir = stage.overlay ? stage.overlay->path() : stage.volume->path();
  const std::string script = stage.dir + "/" + ZiziBatEntry(files);
  switch (row.start) {
    case Start::kNtfsReadOnly:
    case Start::kNtfsHidden:
      if ((unmet = SetNtfsAttributes(
               script, kNtfsArchive | (row.start == Start::kNtfsReadOnly
                                           ? kNtfsReadOnly
                                           : kNtfsHidden)))) {
        return unmet;
      }
      break;
    case Start::kFull:
      stage.volume->Fill();
      break;
    case Start::kShutDown:
      unmet = stage.volume->ShutDown();
      break;
    case Start::kVanished:
      unmet = stage.volume->KillDriver();
      break;
    default:
      break;
  }
  if (row.on == On::kNtfs) stage.ntfsAttributes = NtfsAttributesOf(script);
  return unmet;
}

// What the row's volume holds once the run is over: the run's files as the
// row says, or, after a failure, every file as it was.
Files Expected(const VolumeRow& row, const Files& before) {
  if (row.scriptLeftEmpty) return With(before, {{ZiziBatEntry(before), ""}});
  if (row.scriptMade) return With(before, {{ZiziBatEntry(before), kZiziBat}});
  if (row.exit != 0 || row.start == Start::kPrepared) return before;
  Files after = before;
  after[ZiziBatEntry(before)] = kZiziBat;
  after["ZIZI.ZOR"] = kCopiedZor;
  return after;
}

// The report's lines, each with its continuations joined to it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(Unwrapped(text));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The row's cause line, its directory put in.
std::string CauseLine(const VolumeRow& row, const std::string& dir) {
  std::string line = "demoprep: " + row.cause + "\n";
  const std::size_t at = line.find("{dir}");
  if (at != std::string::npos) line.replace(at, 5, dir);
  return line;
}

// Each file's bytes as `expected` has them, and no other file.
void ExpectFiles(const std::optional<Files>& found, const Files& expected,
                 const std::string& when) {
  ASSERT_TRUE(found.has_value()) << "the directory cannot be read " << when;
  for (const auto& [name, bytes] : expected) {
    auto it = found->find(name);
    if (it == found->end()) {
      ADD_FAILURE() << name << " is missing " << when;
    } else {
      EXPECT_EQ(it->second, bytes) << name << " " << when;
    }
  }
  for (const auto& [name, bytes] : *found) {
    EXPECT_EQ(expected.count(name), 1u) << name << " is there " << when;
  }
}

// The dry run tells the outcome, and a stop on the one line of the file
// the run stops at, in the words the run gives there; a directory refused
// is refused alike.
void ExpectTheDryRunAgrees(const VolumeRow& row, const ChildResult& dry,
                           const std::string& dir) {
  SCOPED_TRACE("the dry run told:\n" + dry.standardOutput);
  EXPECT_EQ(WiderThan80(dry.standardOutput), std::vector<std::string>{});
  if (row.dryCannotTell) {
    EXPECT_EQ(WiderThan80(dry.standardError), std::vector<std::string>{});
    EXPECT_EQ(dry.exitStatus, 2);
    EXPECT_EQ(dry.standardError.rfind("demoprep: the dry run cannot tell: ", 0),
              0u)
        << dry.standardError;
    return;
  }
  const int exit = row.dryExit.value_or(row.exit);
  EXPECT_EQ(dry.exitStatus, exit);
  if (exit == 2) {
    EXPECT_EQ(dry.standardOutput, "");
    EXPECT_EQ(dry.standardError, CauseLine(row, dir));
    return;
  }
  const std::vector<std::string> lines = Lines(dry.standardOutput);
  ASSERT_FALSE(lines.empty());
  if (exit == 0) {
    EXPECT_EQ(lines.back().rfind("A run would complete", 0), 0u);
    return;
  }
  EXPECT_EQ(lines.back().rfind("A run would stop with the report", 0), 0u);
  const std::string& cause = row.dryCause.empty() ? row.cause : row.dryCause;
  const std::string file = cause.substr(0, cause.find(": "));
  const std::string words = cause.substr(file.size() + 2);
  int stops = 0;
  for (const std::string& line : lines) {
    const std::size_t last = line.rfind("; ");
    const std::string tail = last == std::string::npos
                                 ? line.substr(line.find(": ") + 2)
                                 : line.substr(last + 2);
    if (line.rfind(file + ": ", 0) == 0 && tail == words) ++stops;
  }
  EXPECT_EQ(stops, 1) << "no line of " << file << " ends " << words;
}

// An inode held by a path descriptor, which opens nothing on the volume:
// its driver keeps the inode's number while it is held, and lets the
// volume go once it is released.
struct Pinned {
  explicit Pinned(const std::string& path)
      : fd(::open(path.c_str(), O_PATH | O_CLOEXEC)) {}
  ~Pinned() { Release(); }
  Pinned(const Pinned&) = delete;
  Pinned& operator=(const Pinned&) = delete;
  void Release() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};

// Whether rows awaiting a rule run anyway, to see how far the program is.
bool RunAwaitingRows() {
  const char* run = std::getenv("DEMOPREP_TEST_AWAITING");
  return run != nullptr && std::string(run) == "1";
}

class VolumeTable : public ::testing::TestWithParam<VolumeRow> {};

TEST_P(VolumeTable, RunEndsAsTheVolumeAllowsAndTheDryRunToldSo) {
  const VolumeRow& row = GetParam();
  if (!row.awaits.empty() && !RunAwaitingRows()) {
    GTEST_SKIP() << "awaits " << row.awaits;
  }
  Stage stage;
  if (Unmet unmet = SetStage(stage, row)) GTEST_SKIP() << *unmet;
  if (HasFailure()) return;
  // A dead volume is told as it was laid out.
  const Files before = Contents(stage.dir).value_or(FilesOf(row.start));
  const std::string script = ZiziBatEntry(before);
  const std::string scriptPath = stage.dir + "/" + script;
  Pinned pinned(scriptPath);
  struct stat old = {};
  const bool existed = pinned.fd >= 0 && ::fstat(pinned.fd, &old) == 0;

  // A shell cannot enter a volume that vanished; DIR names it then. Nor
  // can a dead volume's files be read until it is mounted again.
  const bool entered = row.start != Start::kVanished;
  const bool readable = entered && row.start != Start::kShutDown &&
                        row.start != Start::kVanishesMidRun;
  ChildOptions options;
  options.arguments = {"--dry-run"};
  if (!entered) options.arguments.push_back(stage.dir);
  const std::string from = entered ? stage.dir : stage.parent.path();
  const ChildResult dry = RunChild(DemoprepBinary(), from, options);
  if (readable) ExpectFiles(Contents(stage.dir), before, "after the dry run");
  options.arguments.erase(options.arguments.begin());
  std::unique_ptr<LeaseHolder> lease;
  if (row.start == Start::kVanishesMidRun) {
    lease = std::make_unique<LeaseHolder>(stage.dir + "/ZIZI.ZOR", F_RDLCK,
                                          stage.volume->driver());
    if (lease->refusal()) GTEST_SKIP() << *lease->refusal();
  }
  const ChildResult run = RunChild(DemoprepBinary(), from, options);
  if (lease) {
    EXPECT_TRUE(lease->GaveUp()) << "the run never opened ZIZI.ZOR to write";
    // Its holder keeps the file open, and so the volume busy, until it ends.
    lease.reset();
  }

  ExpectTheDryRunAgrees(row, dry, stage.dir);
  EXPECT_EQ(run.exitStatus, row.exit);
  EXPECT_EQ(run.standardError, row.exit == 0 ? "" : CauseLine(row, stage.dir));
  const Files expected = Expected(row, before);
  const std::optional<Files> after =
      readable ? Contents(stage.dir) : std::nullopt;
  if (readable) ExpectFiles(after, expected, "after the run");
  // What the dry run said the run would change, it changed.
  if (after && !row.dryExit && !row.dryCannotTell && row.exit != 2) {
    const std::vector<std::string> told = Lines(dry.standardOutput);
    EXPECT_EQ(ToldChanges(told.empty() ? "" : told.back(), before),
              ChangesMade(before, *after));
  }
  // And a second run finds nothing left to do.
  if (after && row.exit == 0) {
    const ChildResult again = RunChild(DemoprepBinary(), from, options);
    EXPECT_EQ(again.exitStatus, 0) << "a second run: " << again.standardError;
    ExpectFiles(Contents(stage.dir), *after, "after a second run");
  }

  if (existed && ThroughFuse(row.on) && readable) {
    struct stat now = {};
    EXPECT_EQ(::stat(scriptPath.c_str(), &now), 0) << script << " is gone";
    EXPECT_EQ(now.st_ino, old.st_ino) << script << " is not the file it was";
  }
  pinned.Release();
  if (stage.ntfsAttributes) {
    EXPECT_EQ(NtfsAttributesOf(scriptPath), stage.ntfsAttributes)
        << "the NTFS attributes of " << script;
  }
  if (stage.overlay) {
    for (const char* name : {"DEMO.BAT", "demo.bat"}) {
      EXPECT_FALSE(fs::exists(stage.overlay->upper() + "/" + name))
          << "DEMO.BAT was copied up, as a file opened for writing is";
    }
    return;
  }
  // What the image holds once its driver has let it go: the bytes of a run
  // that exited 0 are on it, and DOS reads the entry ZIZI.BAT had.
  if (row.on == On::kKernelSquashfs) return;
  ASSERT_EQ(stage.volume->Unmount(), std::nullopt);
  if (OnFat(row.on) && stage.dosEntry) {
    EXPECT_EQ(DosEntryOf(stage.volume->image(), script), stage.dosEntry)
        << "the entry as DOS reads it";
  }
  ASSERT_EQ(stage.volume->Mount(), std::nullopt);
  std::optional<Files> again = Contents(stage.volume->path());
  // The kernel's FUSE layer keeps a file replaced while open under a hidden
  // name until the driver has handled its last close, which the kernel sends
  // on without waiting: a driver killed right after the run's close may
  // never get it. That leftover is the driver's, not the run's.
  if (again && row.start == Start::kVanishesMidRun) {
    std::erase_if(*again, [](const auto& file) {
      return file.first.starts_with(".fuse_hidden");
    });
  }
  ExpectFiles(again, expected, "once mounted again");
}

const std::string kReadOnlyVolume =
    "ZIZI.BAT: cannot be created: Read-only file system";
const std::string kFullVolume =
    "ZIZI.BAT: cannot be created: No space left on device";
const std::string kNoRoom =
    "ZIZI.BAT: cannot be written: No space left on device";
// The words a refused write of ZIZI.BAT is told in where the volume keeps
// the read-only attribute.
const std::string kScriptReadOnly =
    "ZIZI.BAT: cannot be written: Has the read-only attribute";
// What a skipped row awaits.
// fusefat neither shows nor keeps DOS attributes (every file reads as mode
// 0700, with no attribute to ask), so a read-only one cannot be told there.
const std::string kAttributeRefuses =
    "a driver that shows the read-only attribute (fusefat does not)";
// A FUSE driver keeps a file replaced while open as .fuse_hidden* until it
// is closed; a volume that vanishes first keeps that file for good (most
// times on fusefat, now and then on ntfs-3g; exfat-fuse closes it before
// the rename returns).
const std::string kNothingHidden =
    "no rename onto a ZIZI.BAT the run holds open, on a FUSE volume";

INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeTable,
    ::testing::Values(
        // FAT sticks, through fusefat.
        VolumeRow{.name = "Fat16Fresh", .on = On::kFat16},
        VolumeRow{.name = "Fat16EmptyScript",
                  .on = On::kFat16,
                  .start = Start::kEmpty},
        VolumeRow{.name = "Fat16LowerCaseScript",
                  .on = On::kFat16,
                  .start = Start::kLowerCase},
        VolumeRow{.name = "Fat16ScriptMade",
                  .on = On::kFat16,
                  .start = Start::kScriptMade},
        VolumeRow{.name = "Fat16ReadOnlyAttribute",
                  .on = On::kFat16,
                  .start = Start::kDosReadOnly,
                  .exit = 1,
                  .cause = kScriptReadOnly,
                  .awaits = kAttributeRefuses},
        VolumeRow{.name = "Fat16HiddenAttribute",
                  .on = On::kFat16,
                  .start = Start::kDosHidden},
        // fusefat tells no free block at all, and refuses the write with
        // EPERM once it has none.
        VolumeRow{.name = "Fat16Full",
                  .on = On::kFat16,
                  .start = Start::kFull,
                  .exit = 1,
                  .cause = "ZIZI.BAT: cannot be written: Operation not "
                           "permitted",
                  .scriptLeftEmpty = true,
                  .dryCannotTell = true},
        VolumeRow{.name = "Fat16MountedReadOnly",
                  .on = On::kFat16,
                  .start = Start::kReadOnlyMount,
                  .exit = 1,
                  .cause = kReadOnlyVolume},
        VolumeRow{.name = "Fat16Vanished",
                  .on = On::kFat16,
                  .start = Start::kVanished,
                  .exit = 2,
                  .cause = "cannot enter '{dir}': Transport endpoint is not "
                           "connected"},
        VolumeRow{.name = "Fat16VanishesMidRun",
                  .on = On::kFat16,
                  .start = Start::kVanishesMidRun,
                  .exit = 1,
                  .cause = "ZIZI.ZOR: cannot be read and written: Transport "
                           "endpoint is not connected",
                  .scriptMade = true,
                  .dryExit = 0,
                  .awaits = kNothingHidden},
        VolumeRow{.name = "Fat32Fresh", .on = On::kFat32},
        VolumeRow{.name = "Fat32EmptyScript",
                  .on = On::kFat32,
                  .start = Start::kEmpty},
        VolumeRow{.name = "Fat32LowerCaseScript",
                  .on = On::kFat32,
                  .start = Start::kLowerCase},
        VolumeRow{.name = "Fat32ReadOnlyAttribute",
                  .on = On::kFat32,
                  .start = Start::kDosReadOnly,
                  .exit = 1,
                  .cause = kScriptReadOnly,
                  .awaits = kAttributeRefuses},
        VolumeRow{.name = "Fat32HiddenAttribute",
                  .on = On::kFat32,
                  .start = Start::kDosHidden},
        // exFAT and NTFS disks.
        VolumeRow{.name = "ExfatFresh", .on = On::kExfat},
        VolumeRow{.name = "ExfatEmptyScript",
                  .on = On::kExfat,
                  .start = Start::kEmpty},
        VolumeRow{.name = "ExfatLowerCaseScript",
                  .on = On::kExfat,
                  .start = Start::kLowerCase},
        VolumeRow{.name = "ExfatScriptMade",
                  .on = On::kExfat,
                  .start = Start::kScriptMade},
        VolumeRow{.name = "ExfatFull",
                  .on = On::kExfat,
                  .start = Start::kFull,
                  .exit = 1,
                  .cause = kNoRoom,
                  .scriptLeftEmpty = true,
                  .dryCannotTell = true},
        VolumeRow{.name = "ExfatVanished",
                  .on = On::kExfat,
                  .start = Start::kVanished,
                  .exit = 2,
                  .cause = "cannot enter '{dir}': Transport endpoint is not "
                           "connected"},
        VolumeRow{.name = "ExfatVanishesMidRun",
                  .on = On::kExfat,
                  .start = Start::kVanishesMidRun,
                  .exit = 1,
                  .cause = "ZIZI.ZOR: cannot be read and written: Transport "
                           "endpoint is not connected",
                  .scriptMade = true,
                  .dryExit = 0},
        VolumeRow{.name = "NtfsFresh", .on = On::kNtfs},
        VolumeRow{
            .name = "NtfsEmptyScript", .on = On::kNtfs, .start = Start::kEmpty},
        VolumeRow{.name = "NtfsLowerCaseScript",
                  .on = On::kNtfs,
                  .start = Start::kLowerCase},
        VolumeRow{.name = "NtfsScriptMade",
                  .on = On::kNtfs,
                  .start = Start::kScriptMade},
        VolumeRow{.name = "NtfsReadOnlyAttribute",
                  .on = On::kNtfs,
                  .start = Start::kNtfsReadOnly,
                  .exit = 1,
                  .cause = kScriptReadOnly},
        VolumeRow{.name = "NtfsHiddenAttribute",
                  .on = On::kNtfs,
                  .start = Start::kNtfsHidden},
        // Small files are kept in their MFT record: a run that fills no
        // cluster still completes.
        VolumeRow{.name = "NtfsFull",
                  .on = On::kNtfs,
                  .start = Start::kFull,
                  .dryCannotTell = true},
        VolumeRow{.name = "NtfsVanished",
                  .on = On::kNtfs,
                  .start = Start::kVanished,
                  .exit = 2,
                  .cause = "cannot enter '{dir}': Transport endpoint is not "
                           "connected"},
        VolumeRow{.name = "NtfsVanishesMidRun",
                  .on = On::kNtfs,
                  .start = Start::kVanishesMidRun,
                  .exit = 1,
                  .cause = "ZIZI.ZOR: cannot be read and written: Transport "
                           "endpoint is not connected",
                  .scriptMade = true,
                  .dryExit = 0,
                  .awaits = kNothingHidden},
        // Read-only images: nothing can be made there, and a ZIZI.BAT
        // already made cannot be opened to be written, as every run opens
        // it.
        // squashfuse does not tell the kernel that it is read-only, and its
        // counts cannot tell whether a new entry fits: the dry run meets
        // the refusal only at the open of ZIZI.ZOR, which stops a run all
        // the same.
        VolumeRow{.name = "SquashfuseFresh",
                  .on = On::kSquashfs,
                  .exit = 1,
                  .cause = kReadOnlyVolume,
                  .dryCause = "ZIZI.ZOR: cannot be written: Read-only file "
                              "system",
                  .dryExit = 1},
        VolumeRow{
            .name = "SquashfusePrepared",
            .on = On::kSquashfs,
            .start = Start::kPrepared,
            .exit = 1,
            .cause = "ZIZI.BAT: cannot be written: Read-only file system"},
        VolumeRow{.name = "KernelSquashfsFresh",
                  .on = On::kKernelSquashfs,
                  .exit = 1,
                  .cause = kReadOnlyVolume},
        VolumeRow{
            .name = "KernelSquashfsPrepared",
            .on = On::kKernelSquashfs,
            .start = Start::kPrepared,
            .exit = 1,
            .cause = "ZIZI.BAT: cannot be written: Read-only file system"},
        // A disk that is full, and one that failed.
        VolumeRow{.name = "XfsFull",
                  .on = On::kXfs,
                  .start = Start::kFull,
                  .exit = 1,
                  .cause = kFullVolume},
        VolumeRow{.name = "XfsShutDown",
                  .on = On::kXfs,
                  .start = Start::kShutDown,
                  .exit = 1,
                  .cause = "DEMO.ZOR: cannot be read: Input/output error"},
        // Live systems: DEMO.BAT stays in the lower layer.
        VolumeRow{.name = "OverlayOverSquashfsFresh",
                  .on = On::kOverlayOverSquashfs},
        VolumeRow{.name = "OverlayOverSquashfsEmptyScript",
                  .on = On::kOverlayOverSquashfs,
                  .start = Start::kEmpty},
        VolumeRow{.name = "OverlayOverDirectoryFresh",
                  .on = On::kOverlayOverDirectory},
        VolumeRow{.name = "OverlayOverDirectoryLowerCaseScript",
                  .on = On::kOverlayOverDirectory,
                  .start = Start::kLowerCase}),
    CaseName());

}  // namespace
}  // namespace demoprep
