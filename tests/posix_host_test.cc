// The POSIX host's file calls on a real scratch directory: which entry a name
// finds among spellings that differ in case, what a directory or a symbolic
// link under a name gets, and when the host reads the directory. Each file
// holds its own name, so that what a call found shows in what it reads.
// Handles are used only through the Host interface.
#include "host/posix_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/demonstration.h"
#include "support/faulty_host.h"
#include "support/scratch.h"

namespace demoprep {

// Found by the test macros through the type's namespace.
void PrintTo(HostError error, std::ostream* out) {
  *out << HostErrorName(error);
}

namespace {

// What Open finds under `name`: the bytes of the whole file, or the refusal.
struct Found {
  HostError error = HostError::kNone;
  std::string bytes;
  FileIdentity identity;
};

Found OpenAndRead(Host& host, std::string_view name,
                  Access access = Access::kRead) {
  const Opened opened = host.Open(name, access);
  if (opened.error != HostError::kNone) return {opened.error, "", {}};
  std::string bytes(static_cast<std::size_t>(opened.length), '\0');
  const Transferred got =
      host.ReadAtOffset(opened.handle, 0, bytes.data(), bytes.size());
  EXPECT_EQ(got.error, HostError::kNone);
  bytes.resize(got.count);
  EXPECT_EQ(host.Close(opened.handle), HostError::kNone);
  return {HostError::kNone, bytes, opened.identity};
}

void WriteEach(const ScratchDir& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) dir.Write(name, name);
}

struct LookupCase {
  const char* what;
  std::vector<std::string> entries;
  std::string asked;
  std::optional<std::string> found;  // the entry the name finds, if any
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const LookupCase& c, std::ostream* out) {
    *out << c.what;
  }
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
  const Identified identified = host.Identify(c.asked);
  if (!c.found) {
    EXPECT_EQ(found.error, HostError::kNotFound);
    EXPECT_EQ(identified.error, HostError::kNotFound);
    return;
  }
  ASSERT_EQ(found.error, HostError::kNone);
  EXPECT_EQ(found.bytes, *c.found);
  ASSERT_EQ(identified.error, HostError::kNone);
  EXPECT_EQ(identified.identity, found.identity);
  EXPECT_EQ(host.Create(c.asked), HostError::kNone);
  EXPECT_EQ(dir.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, LookupTable,
    ::testing::Values(
        LookupCase{"ExactSpellingAlone", {"ZIZI.BAT"}, "ZIZI.BAT", "ZIZI.BAT"},
        // The exact entry wins over byte-wise smaller ones.
        LookupCase{"ExactSpellingAmongOthers",
                   {"ZIZI.BAT", "Zizi.Bat", "zizi.bat"},
                   "Zizi.Bat",
                   "Zizi.Bat"},
        LookupCase{"OneOtherSpelling", {"zizi.bat"}, "ZIZI.BAT", "zizi.bat"},
        LookupCase{"SmallestOfSeveral",
                   {"zizi.bat", "Zizi.Bat", "zIZI.BAT", "ZiZI.bat"},
                   "ZIZI.BAT",
                   "ZiZI.bat"},
        LookupCase{"SmallestByTheLastByte",
                   {"zizi.bat", "zizi.baT"},
                   "ZIZI.BAT",
                   "zizi.baT"},
        // Only the letters A to Z have another case: bytes 0x20 apart that
        // are not letters, a name longer or shorter, are other names.
        LookupCase{"NoOtherSpelling",
                   {"ZIZI\x0e"
                    "BAT",
                    "ZIZI.BA", "ZIZI.BATS", "YIZI.BAT"},
                   "ZIZI.BAT",
                   std::nullopt},
        LookupCase{"EmptyDirectory", {}, "ZIZI.BAT", std::nullopt}),
    [](const auto& info) { return std::string(info.param.what); });

// A replacement under a name spelt otherwise on disk takes the place of that
// entry and keeps its spelling.
TEST(PosixHostTest, AReplacementKeepsTheSpellingOnDisk) {
  ScratchDir dir;
  dir.Write("Zizi.Bat", "old");
  PosixHost host(dir.path());
  const Opened original = host.Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(original.error, HostError::kNone);

  std::unique_ptr<Replacement> replacement =
      host.BeginReplacement("ZIZI.BAT", original.handle, original.identity);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->Write(0, "new", 3).count, 3u);
  EXPECT_EQ(replacement->Flush(), HostError::kNone);
  const Opened committed = replacement->Commit();
  EXPECT_EQ(committed.error, HostError::kNone);
  EXPECT_EQ(committed.length, 3);
  EXPECT_EQ(host.Close(committed.handle), HostError::kNone);
  EXPECT_EQ(host.Close(original.handle), HostError::kNone);
  EXPECT_EQ(dir.Snapshot(), (Files{{"Zizi.Bat", "new"}}));
}

// Whether the host would replace `name` while the run holds `held` open.
bool WouldReplace(PosixHost& host, std::string_view name,
                  std::string_view held) {
  const Opened opened = host.Open(held, Access::kRead);
  EXPECT_EQ(opened.error, HostError::kNone) << held;
  const bool begun =
      host.BeginReplacement(name, opened.handle, opened.identity) != nullptr;
  host.Close(opened.handle);
  return begun;
}

class DirectoryUnderTheNameTest : public ::testing::TestWithParam<const char*> {
};

// A directory is refused in every access and is not replaced; Create makes no
// file beside it.
TEST_P(DirectoryUnderTheNameTest, IsRefusedAndLeftAlone) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.PathOf(GetParam()).c_str(), 0755), 0);
  dir.Write("HELD.BAT", "");
  const Files before = dir.Snapshot();
  PosixHost host(dir.path());
  for (Access access : {Access::kRead, Access::kReadWrite, Access::kWrite}) {
    EXPECT_EQ(host.Open("ZIZI.BAT", access).error, HostError::kAccessDenied)
        << static_cast<int>(access);
  }
  EXPECT_EQ(host.Create("ZIZI.BAT"), HostError::kNone);
  const Identified identified = host.Identify("ZIZI.BAT");
  ASSERT_EQ(identified.error, HostError::kNone);
  EXPECT_EQ(
      host.ProbeReplacement("ZIZI.BAT", kNoHandle, identified.identity).error,
      HostError::kAccessDenied);
  EXPECT_FALSE(WouldReplace(host, "ZIZI.BAT", "HELD.BAT"));
  EXPECT_EQ(dir.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(Spellings, DirectoryUnderTheNameTest,
                         ::testing::Values("ZIZI.BAT", "zizi.bat"),
                         [](const auto& info) {
                           return std::string(info.param) == "ZIZI.BAT"
                                      ? "Exact"
                                      : "OtherCase";
                         });

struct LinkCase {
  const char* what;
  const char* link;    // the link's name
  const char* target;  // where it points
  bool targetExists;
  // Names the case in test listings instead of dumping its bytes.
  friend void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.what; }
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
  EXPECT_EQ(host.Create("ZIZI.BAT"), HostError::kNone);
  EXPECT_FALSE(
      WouldReplace(host, "ZIZI.BAT", c.targetExists ? "ZIZI.BAT" : "HELD.BAT"));
  EXPECT_EQ(dir.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkUnderTheNameTest,
    ::testing::Values(
        LinkCase{"ToNowhere", "ZIZI.BAT", "S.BAT", false},
        LinkCase{"ToNowhereInAMissingDirectory", "ZIZI.BAT", "gone/ZIZI.BAT",
                 false},
        LinkCase{"ToNowhereUnderAnotherCase", "zizi.bat", "S.BAT", false},
        LinkCase{"ToAFileUnderAnotherCase", "Zizi.Bat", "S.BAT", true}),
    [](const auto& info) { return std::string(info.param.what); });

// The directory is read at the first name that is not there as spelt, and
// not before: names spelt exactly cost no read. What it held then answers
// every later miss, so an entry put there under another case afterwards is
// not seen; entries the host makes itself are found as spelt.
TEST(PosixHostTest, TheDirectoryIsReadOnlyAtTheFirstMissAndOnce) {
  ScratchDir dir;
  dir.Write("DEMO.ZOR", "DEMO.ZOR");
  PosixHost host(dir.path());
  EXPECT_EQ(OpenAndRead(host, "DEMO.ZOR").bytes, "DEMO.ZOR");
  EXPECT_EQ(host.Identify("DEMO.ZOR").error, HostError::kNone);

  dir.Write("zizi.zor", "zizi.zor");
  EXPECT_EQ(OpenAndRead(host, "ZIZI.ZOR").bytes, "zizi.zor")
      << "the directory was read before the first miss";

  dir.Write("run.exe", "run.exe");
  EXPECT_EQ(OpenAndRead(host, "RUN.EXE").error, HostError::kNotFound)
      << "the directory was read again";
  EXPECT_EQ(host.Identify("RUN.EXE").error, HostError::kNotFound);

  EXPECT_EQ(host.Create("ZIZI.BAT"), HostError::kNone);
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

  EXPECT_EQ(host.Create("ZIZI.BAT"), HostError::kNone);
  EXPECT_EQ(dir.Snapshot(), (Files{{"ZIZI.BAT", ""}}));
}

}  // namespace
}  // namespace demoprep
