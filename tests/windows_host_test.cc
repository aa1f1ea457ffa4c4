// WindowsHost on real files: names found whatever their case, the system's
// refusals told apart as the services need them, the replacement of a file
// that the run holds open twice, which file is replaced and which written in
// place, the look at the old file before a commit, whole runs that keep what
// ZIZI.BAT carries, the probes of a dry run, and a console that is not
// there.
#include "host/windows/windows_host.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/windows/windows_console.h"
#include "host/windows/windows_file_info.h"
#include "host/windows/windows_files.h"
#include "host/windows/windows_probes.h"
#include "host/windows/windows_replacement.h"
#include "host/windows/windows_system_error.h"
#include "prep/dry_run.h"
#include "prep/refusal_words.h"
#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/dry_run_report.h"
#include "support/faulty_files.h"
#include "support/faulty_probes.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

std::string ReadAll(WindowsHost& host, HostHandle handle) {
  std::string bytes(4096, '\0');
  const Transferred got =
      host.files().ReadAtOffset(handle, 0, bytes.data(), 4096);
  EXPECT_EQ(got.error, HostError::kNone);
  bytes.resize(got.count);
  return bytes;
}

std::vector<std::string> Names(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : dir.Snapshot()) names.push_back(name);
  return names;
}

// --- Names whatever their case ----------------------------------------------

TEST(WindowsHostCaseTest, ANameFindsTheEntrySpeltOtherwiseAndKeepsItsSpelling) {
  ScratchDir dir;
  dir.Write("zizi.bat", "");
  WindowsHost host(dir.path());

  EXPECT_EQ(host.files().Create("ZIZI.BAT"), HostError::kNone);
  const Opened opened = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(opened.error, HostError::kNone);
  EXPECT_EQ(host.files().Identify("Zizi.Bat").identity, opened.identity);

  std::unique_ptr<Replacement> replacement =
      host.files().BeginReplacement("ZIZI.BAT", opened.handle, opened.identity);
  ASSERT_NE(replacement, nullptr);
  ASSERT_EQ(replacement->Write(0, "new", 3).count, 3u);
  const Opened committed = replacement->Commit();
  ASSERT_EQ(committed.error, HostError::kNone);
  EXPECT_EQ(host.files().Close(committed.handle), HostError::kNone);
  EXPECT_EQ(host.files().Close(opened.handle), HostError::kNone);
  // One entry, spelt as it was.
  EXPECT_EQ(Names(dir), std::vector<std::string>{"zizi.bat"});
  EXPECT_EQ(dir.Read("zizi.bat"), "new");
}

// --- Refusals ----------------------------------------------------------------

// The refusals only Windows gives, as the host reports them; those of every
// system are in native_host_contract_test.cc.
TEST(WindowsHostRefusalTest, RealRefusalsAreToldApart) {
  ScratchDir dir;
  dir.Write("DEMO.ZOR", "header!!");
  dir.Write("LOCKED.BAT", "x");
  WindowsHost host(dir.path());

  EXPECT_EQ(host.files().Open("BAD|NAME.BAT", Access::kRead).error,
            HostError::kOther);

  // Held by another program that shares nothing.
  HANDLE other = ::CreateFileW(
      (std::filesystem::path(dir.path()) / "LOCKED.BAT").wstring().c_str(),
      GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(host.files().Open("LOCKED.BAT", Access::kRead).error,
            HostError::kSharingConflict);
  // The refusal's words are the system's own for that very call, whatever
  // came before.
  EXPECT_EQ(host.files().RefusalReason(), ReasonOf(ERROR_SHARING_VIOLATION));
  ::CloseHandle(other);
  EXPECT_EQ(host.files().Open("MISSING.BAT", Access::kRead).error,
            HostError::kNotFound);
  EXPECT_EQ(host.files().RefusalReason(), ReasonOf(ERROR_FILE_NOT_FOUND));

  // An existing file is not made again, and keeps its bytes.
  EXPECT_EQ(host.files().Create("DEMO.ZOR"), HostError::kNone);
  EXPECT_EQ(dir.Read("DEMO.ZOR"), "header!!");
}

TEST(WindowsHostRefusalTest, AFileOpenTwiceIsSharedAndReadToItsEnd) {
  ScratchDir dir;
  dir.Write("ZIZI.BAT", "12345");
  WindowsHost host(dir.path());
  const Opened first = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  const Opened second = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(first.error, HostError::kNone);
  ASSERT_EQ(second.error, HostError::kNone);
  EXPECT_EQ(first.identity, second.identity);
  EXPECT_EQ(first.length, 5);
  char bytes[8];
  const Transferred past = host.files().ReadAtOffset(first.handle, 3, bytes, 8);
  EXPECT_EQ(past.error, HostError::kNone);
  EXPECT_EQ(past.count, 2u);
  EXPECT_EQ(host.files().ReadSomeAtOffset(first.handle, 9, bytes, 8).count, 0u);
  EXPECT_EQ(host.files().Close(first.handle), HostError::kNone);
  EXPECT_EQ(host.files().Close(second.handle), HostError::kNone);
  EXPECT_EQ(host.files().Close(second.handle), HostError::kOther);
}

// A file left open when the table goes is closed with it: nothing holds it
// then, and an open that shares nothing is let through.
TEST(WindowsHostRefusalTest, FilesLeftOpenAreClosedWithTheTable) {
  ScratchDir dir;
  dir.Write("ZIZI.BAT", "12345");
  const std::wstring path = std::filesystem::path(dir.PathOf("ZIZI.BAT"));
  {
    WindowsHost host(dir.path());
    ASSERT_EQ(host.files().Open("ZIZI.BAT", Access::kReadWrite).error,
              HostError::kNone);
    HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(held, INVALID_HANDLE_VALUE);
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
  }
  HANDLE alone = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(alone, INVALID_HANDLE_VALUE);
  if (alone != INVALID_HANDLE_VALUE) ::CloseHandle(alone);
}

// Lengths, offsets and file ids past 32 bits: a DEMO.BAT past 4 GiB is
// measured whole, a byte past 4 GiB is read and written where it is, and
// two files whose ids differ only in the high half are two files.
TEST(WindowsHostRefusalTest, HighHalvesCount) {
  BY_HANDLE_FILE_INFORMATION info{};
  info.nFileSizeHigh = 1;
  info.nFileSizeLow = 5;
  EXPECT_EQ(LengthOf(info), (std::int64_t{1} << 32) + 5);
  info.dwVolumeSerialNumber = 7;
  info.nFileIndexLow = 9;
  const FileIdentity low = IdentityOf(info);
  info.nFileIndexHigh = 1;
  EXPECT_NE(IdentityOf(info), low);

  ScratchDir dir;
  dir.Write("ZIZI.ZOR", "");
  WindowsHost host(dir.path());
  const Opened file = host.files().Open("ZIZI.ZOR", Access::kReadWrite);
  ASSERT_EQ(file.error, HostError::kNone);
  const std::int64_t past = (std::int64_t{1} << 32) + 3;
  const Transferred put = host.files().WriteAtOffset(file.handle, past, "X", 1);
  if (put.error != HostError::kNone) {
    host.files().Close(file.handle);
    GTEST_SKIP() << "no room for a sparse file past 4 GiB";
  }
  EXPECT_EQ(put.count, 1u);
  // Nothing at all to write moves nothing and changes nothing.
  const Transferred none = host.files().WriteAtOffset(file.handle, 0, "", 0);
  EXPECT_EQ(none.error, HostError::kNone);
  EXPECT_EQ(none.count, 0u);
  char got[2] = {};
  const Transferred read =
      host.files().ReadAtOffset(file.handle, past - 1, got, 2);
  EXPECT_EQ(read.count, 2u);
  EXPECT_EQ(std::string(got, 2), std::string("\0X", 2));
  EXPECT_EQ(host.files().Close(file.handle), HostError::kNone);
  const Opened again = host.files().Open("ZIZI.ZOR", Access::kRead);
  EXPECT_EQ(again.length, past + 1);
  host.files().Close(again.handle);
}

// What Open refuses of a file the system did open: a device (a name such as
// CON, or a pipe), a directory, and a read-only file opened to be written,
// even where the system let it through (wine run as root).
TEST(WindowsHostRefusalTest, OpenTakesOnlyAFileOnADiskItMayUse) {
  struct Row {
    DWORD desired;
    DWORD attributes;
    DWORD type;
    bool refused;
  };
  const Row rows[] = {
      {GENERIC_READ | GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL, FILE_TYPE_DISK,
       false},
      {GENERIC_READ, FILE_ATTRIBUTE_READONLY, FILE_TYPE_DISK, false},
      {GENERIC_WRITE, FILE_ATTRIBUTE_READONLY, FILE_TYPE_DISK, true},
      {GENERIC_READ, FILE_ATTRIBUTE_DIRECTORY, FILE_TYPE_DISK, true},
      {GENERIC_READ, FILE_ATTRIBUTE_NORMAL, FILE_TYPE_CHAR, true},
      {GENERIC_READ, FILE_ATTRIBUTE_NORMAL, FILE_TYPE_PIPE, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(OpenRefuses(row.desired, row.attributes, row.type), row.refused)
        << row.desired << " " << row.attributes << " " << row.type;
  }
}

// --- The replacement ---------------------------------------------------------

// As the run does it: ZIZI.BAT held in two slots while its replacement is
// committed. Both old handles let go of the file, the new one reads the new
// content, and nothing else is left in the directory.
TEST(WindowsHostReplacementTest, ReplacesAFileHeldTwiceWhole) {
  ScratchDir dir;
  dir.Write("ZIZI.BAT", "");
  WindowsHost host(dir.path());
  const Opened append = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  const Opened binary = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(binary.error, HostError::kNone);

  std::unique_ptr<Replacement> replacement =
      host.files().BeginReplacement("ZIZI.BAT", binary.handle, binary.identity);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(Names(dir).size(), 2u);  // the temporary beside it
  const std::string script = "@echo off\r\nrun w=zizi\r\n";
  ASSERT_EQ(replacement->Write(0, script.data(), script.size()).count,
            script.size());
  ASSERT_EQ(replacement->Flush(), HostError::kNone);
  const Opened temporary = replacement->Commit();
  ASSERT_EQ(temporary.error, HostError::kNone);
  EXPECT_EQ(temporary.length, static_cast<std::int64_t>(script.size()));

  EXPECT_EQ(ReadAll(host, temporary.handle), script);
  EXPECT_EQ(host.files().Identify("ZIZI.BAT").identity, temporary.identity);
  EXPECT_EQ(host.files().Close(binary.handle), HostError::kNone);
  EXPECT_EQ(host.files().Close(append.handle), HostError::kNone);
  EXPECT_EQ(host.files().Close(temporary.handle), HostError::kNone);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"ZIZI.BAT"});
  EXPECT_EQ(dir.Read("ZIZI.BAT"), script);
}

// The renames a replacement asks for, by their MoveFileExW flags, while a
// RenameWatch lives; each is then made as asked.
std::vector<unsigned long> renamesAsked;
int WatchedRename(const wchar_t* from, const wchar_t* to, unsigned long flags) {
  renamesAsked.push_back(flags);
  return SystemRename(from, to, flags);
}
class RenameWatch {
 public:
  RenameWatch() {
    renamesAsked.clear();
    replacementRename = WatchedRename;
  }
  ~RenameWatch() { replacementRename = SystemRename; }
  RenameWatch(const RenameWatch&) = delete;
  RenameWatch& operator=(const RenameWatch&) = delete;
};

// A ZIZI.BAT this run made is replaced by one rename over it, which the
// system writes through to the disk before it returns: once the commit is
// done, a power cut finds the new file under the name. The disk under wine
// shows nothing of a write-through, so the rename is watched as it is
// asked.
TEST(WindowsHostReplacementTest,
     TheRenameOverAFileThisRunMadeIsWrittenThrough) {
  ScratchDir dir;
  WindowsHost host(dir.path());
  ASSERT_EQ(host.files().Create("ZIZI.BAT"), HostError::kNone);
  const Opened slot = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(slot.error, HostError::kNone);
  RenameWatch watch;
  std::unique_ptr<Replacement> replacement =
      host.files().BeginReplacement("ZIZI.BAT", slot.handle, slot.identity);
  ASSERT_NE(replacement, nullptr);
  const std::string script = "@echo off\r\nrun w=zizi\r\n";
  ASSERT_EQ(replacement->Write(0, script.data(), script.size()).count,
            script.size());
  const Opened made = replacement->Commit();
  ASSERT_EQ(made.error, HostError::kNone);
  EXPECT_EQ(renamesAsked, std::vector<unsigned long>{MOVEFILE_REPLACE_EXISTING |
                                                     MOVEFILE_WRITE_THROUGH});
  EXPECT_EQ(host.files().Close(slot.handle), HostError::kNone);
  EXPECT_EQ(host.files().Close(made.handle), HostError::kNone);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"ZIZI.BAT"});
  EXPECT_EQ(dir.Read("ZIZI.BAT"), script);
}

// --- Entries that are never replaced ----------------------------------------

// Wine makes no reparse point, so which entries a replacement takes is asked
// of the rule itself: only a file that is no reparse point of any kind is
// replaced; a link would be lost and the file it leads to left empty, and
// any other reparse point is its filter driver's, written in place through
// it. What a file carries beyond that (read-only, hidden, system) is the
// keeping rule's, not this one's.
struct EntryCase {
  const char* name;
  DWORD attributes;
  DWORD refusal;
};

class EntryRefusalTable : public testing::TestWithParam<EntryCase> {};

TEST_P(EntryRefusalTable, OnlyAFileThatIsNoReparsePointIsReplaced) {
  EXPECT_EQ(EntryRefusal(GetParam().attributes), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryRefusalTable,
    testing::Values(
        EntryCase{"Plain", FILE_ATTRIBUTE_NORMAL, ERROR_SUCCESS},
        EntryCase{"Archived", FILE_ATTRIBUTE_ARCHIVE, ERROR_SUCCESS},
        EntryCase{"ReadOnlyHiddenSystem",
                  FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                      FILE_ATTRIBUTE_SYSTEM,
                  ERROR_SUCCESS},
        EntryCase{"Directory", FILE_ATTRIBUTE_DIRECTORY, ERROR_ACCESS_DENIED},
        EntryCase{"SymbolicLink",
                  FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE,
                  ERROR_ACCESS_DENIED},
        EntryCase{"Junction",
                  FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY,
                  ERROR_ACCESS_DENIED},
        EntryCase{"Deduplicated",
                  FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_SPARSE_FILE |
                      FILE_ATTRIBUTE_ARCHIVE,
                  ERROR_ACCESS_DENIED},
        EntryCase{"CloudPlaceholder",
                  FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE,
                  ERROR_ACCESS_DENIED}),
    CaseName());

// What the dry run tells of a replacement refused so, by the refusal and
// the entry's attributes: an NTFS symbolic link (or a junction) is told as a
// symbolic link, another file put under the name as such.
struct RefusedCase {
  const char* name;
  DWORD refusal;
  DWORD attributes;
  bool found;
  ProbeCause cause;
  HostError error;
};

class RefusedReplacementTable : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedReplacementTable, TellsWhatWasInTheWay) {
  const RefusedCase& c = GetParam();
  const Probed probed = RefusedReplacement(c.refusal, c.attributes, c.found);
  EXPECT_EQ(probed.cause, c.cause);
  EXPECT_EQ(probed.error, c.error);
  // The system's words only for what the system refused.
  EXPECT_EQ(probed.reason, c.cause == ProbeCause::kSystem ? ReasonOf(c.refusal)
                                                          : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedReplacementTable,
    testing::Values(
        RefusedCase{"SymbolicLink", ERROR_ACCESS_DENIED,
                    FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, true,
                    ProbeCause::kSymbolicLink, HostError::kAccessDenied},
        RefusedCase{"Junction", ERROR_ACCESS_DENIED,
                    FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY,
                    true, ProbeCause::kSymbolicLink, HostError::kAccessDenied},
        RefusedCase{"AnotherFile", ERROR_ACCESS_DENIED, FILE_ATTRIBUTE_ARCHIVE,
                    true, ProbeCause::kNotTheOpenedFile,
                    HostError::kAccessDenied},
        RefusedCase{"AnotherName", ERROR_TOO_MANY_LINKS, FILE_ATTRIBUTE_ARCHIVE,
                    true, ProbeCause::kOtherName, HostError::kAccessDenied},
        RefusedCase{"Gone", ERROR_FILE_NOT_FOUND, 0, false, ProbeCause::kSystem,
                    HostError::kNotFound},
        // Refused before any entry was found: the system's own refusal.
        RefusedCase{"DeniedBeforeAnEntry", ERROR_ACCESS_DENIED, 0, false,
                    ProbeCause::kSystem, HostError::kAccessDenied}),
    CaseName());

// The dry run of a folder whose empty ZIZI.BAT is an NTFS symbolic link:
// the run would write the file it leads to in place, and the report says so
// and why. Wine makes no such link; the probe answers for it with what the
// Windows probes tell of a refused replacement of one.
TEST(WindowsDryRunTest, AZiziBatThatIsASymbolicLinkIsWrittenInPlace) {
  ScratchDir dir;
  for (const auto& [name, bytes] : FreshDemonstration()) dir.Write(name, bytes);
  dir.Write("ZIZI.BAT", "");
  WindowsHost host(dir.path());
  FaultyProbes probes(host.probes());
  auto reportOf = [&] {
    std::FILE* out = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    EXPECT_EQ(DryRun(host.files(), probes, out, errors), kDryRunWouldComplete);
    EXPECT_EQ(TakeContents(errors), "");
    const std::string report = Unwrapped(TakeContents(out));
    const std::size_t line = report.find("\nZIZI.BAT: ");
    return line == std::string::npos
               ? report
               : report.substr(line + 1, report.find('\n', line + 1) - line);
  };
  // As a plain file it is put in place of the old one.
  EXPECT_NE(reportOf().find(std::string(", ") + kPutInPlaceWords + "\n"),
            std::string::npos);
  Probed link = RefusedReplacement(
      ERROR_ACCESS_DENIED,
      FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_ARCHIVE, true);
  link.entry = "ZIZI.BAT";
  probes.replacement = link;
  const std::string told = reportOf();
  EXPECT_NE(
      told.find(std::string(", ") + kWrittenInPlaceWords + ": Symbolic link\n"),
      std::string::npos)
      << told;
  EXPECT_EQ(told.find(kPutInPlaceWords), std::string::npos) << told;
  EXPECT_EQ(dir.Read("ZIZI.BAT"), "");
}

// Another program holding the file without sharing its deletion keeps it
// from being replaced: the commit is refused, the host's handles on the old
// file work again (the run writes the file through them instead), and the
// discarded temporary leaves nothing behind.
TEST(WindowsHostReplacementTest, ARefusedCommitLeavesTheOldFileInHand) {
  ScratchDir dir;
  dir.Write("ZIZI.BAT", "");
  WindowsHost host(dir.path());
  const Opened slot = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(slot.error, HostError::kNone);
  HANDLE other = ::CreateFileW(
      (std::filesystem::path(dir.path()) / "ZIZI.BAT").wstring().c_str(),
      GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);

  {
    std::unique_ptr<Replacement> replacement =
        host.files().BeginReplacement("ZIZI.BAT", slot.handle, slot.identity);
    ASSERT_NE(replacement, nullptr);
    ASSERT_EQ(replacement->Write(0, "new", 3).count, 3u);
    ASSERT_EQ(replacement->Flush(), HostError::kNone);
    const Opened refused = replacement->Commit();
    EXPECT_NE(refused.error, HostError::kNone);
    EXPECT_NE(refused.error, HostError::kNoLongerEmpty);
    EXPECT_EQ(refused.handle, kNoHandle);
  }
  ::CloseHandle(other);

  EXPECT_EQ(host.files().WriteAtOffset(slot.handle, 0, "in place", 8).count,
            8u);
  EXPECT_EQ(ReadAll(host, slot.handle), "in place");
  EXPECT_EQ(host.files().Close(slot.handle), HostError::kNone);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"ZIZI.BAT"});
}

// A file the run created itself is renamed over: its temporary takes the
// attributes it was given since, read-only included, and is removed all the
// same when discarded.
TEST(WindowsHostReplacementTest, TheTemporaryTakesTheAttributes) {
  ScratchDir dir;
  const std::wstring path =
      (std::filesystem::path(dir.path()) / "ZIZI.BAT").wstring();
  WindowsHost host(dir.path());
  ASSERT_EQ(host.files().Create("ZIZI.BAT"), HostError::kNone);
  const Opened slot = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(slot.error, HostError::kNone);
  ASSERT_TRUE(::SetFileAttributesW(
      path.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));

  std::unique_ptr<Replacement> replacement =
      host.files().BeginReplacement("ZIZI.BAT", slot.handle, slot.identity);
  ASSERT_NE(replacement, nullptr);
  std::string made;
  for (const std::string& name : Names(dir)) {
    if (name != "ZIZI.BAT") made = name;
  }
  ASSERT_FALSE(made.empty());
  const DWORD attributes = ::GetFileAttributesW(
      (std::filesystem::path(dir.path()) / made).wstring().c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(replacement->Write(0, "x", 1).count, 1u);
  replacement.reset();
  EXPECT_EQ(host.files().Close(slot.handle), HostError::kNone);
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"ZIZI.BAT"});
}

// A file that is no longer the one opened, or that has a second name, is
// not replaced: the run writes it where it is, and both names see the text.
TEST(WindowsHostReplacementTest, OnlyTheFileOpenedAndWithOneNameIsReplaced) {
  ScratchDir dir;
  dir.Write("ZIZI.BAT", "");
  dir.Write("OTHER.BAT", "");
  WindowsHost host(dir.path());
  const Opened other = host.files().Open("OTHER.BAT", Access::kReadWrite);
  ASSERT_EQ(other.error, HostError::kNone);
  EXPECT_EQ(
      host.files().BeginReplacement("ZIZI.BAT", other.handle, other.identity),
      nullptr);
  EXPECT_EQ(host.files().BeginReplacement("MISSING.BAT", other.handle,
                                          other.identity),
            nullptr);
  const std::wstring base = std::filesystem::path(dir.path()).wstring();
  ASSERT_TRUE(::CreateHardLinkW((base + L"\\LINK.BAT").c_str(),
                                (base + L"\\OTHER.BAT").c_str(), nullptr));
  EXPECT_EQ(
      host.files().BeginReplacement("OTHER.BAT", other.handle, other.identity),
      nullptr);
  const Probed linked =
      host.probes().ProbeReplacement("OTHER.BAT", kNoHandle, other.identity);
  EXPECT_EQ(linked.error, HostError::kAccessDenied);
  EXPECT_EQ(ProbedWords(linked), "Has another name");
  // A folder under the name by now is not the file that was opened.
  ASSERT_TRUE(::CreateDirectoryW((base + L"\\FOLDER.BAT").c_str(), nullptr));
  const Probed folder =
      host.probes().ProbeReplacement("FOLDER.BAT", kNoHandle, other.identity);
  EXPECT_EQ(ProbedWords(folder), "Not the file that was opened");
  EXPECT_EQ(folder.entry, "FOLDER.BAT");
  EXPECT_EQ(host.files().Close(other.handle), HostError::kNone);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"FOLDER.BAT", "LINK.BAT",
                                                  "OTHER.BAT", "ZIZI.BAT"}));
}

// The names a directory listing shows; under wine a named stream is a file
// of its own, "ZIZI.BAT:KEPT", which Windows does not list.
std::vector<std::string> ListedNames(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const std::string& name : Names(dir)) {
    if (name.find(':') == std::string::npos) names.push_back(name);
  }
  return names;
}

constexpr DWORD kShareEverything =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::vector<unsigned char> OwnerOf(const std::wstring& path) {
  HANDLE file =
      ::CreateFileW(path.c_str(), READ_CONTROL, kShareEverything, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::vector<unsigned char> bytes;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                        &owner, nullptr, nullptr, nullptr,
                        &descriptor) == ERROR_SUCCESS) {
    const auto* first = static_cast<const unsigned char*>(owner);
    bytes.assign(first, first + ::GetLengthSid(owner));
    ::LocalFree(descriptor);
  }
  ::CloseHandle(file);
  return bytes;
}

// A file that was there before, the user's own and with one name, is
// replaced whole and keeps its named stream and its owner. (Under wine the
// stream is a file beside it, so only Windows shows ReplaceFileW keeping it.)
TEST(WindowsHostReplacementTest, AFileThatWasThereKeepsItsStreamAndOwner) {
  ScratchDir dir;
  dir.Write("ZIZI.BAT", "");
  const std::wstring path =
      (std::filesystem::path(dir.path()) / "ZIZI.BAT").wstring();
  {
    std::ofstream stream(std::filesystem::path(path + L":KEPT"),
                         std::ios::binary);
    stream << "stream";
  }
  const std::vector<unsigned char> owner = OwnerOf(path);
  ASSERT_FALSE(owner.empty());
  WindowsHost host(dir.path());
  const Opened slot = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(slot.error, HostError::kNone);

  std::unique_ptr<Replacement> replacement =
      host.files().BeginReplacement("ZIZI.BAT", slot.handle, slot.identity);
  ASSERT_NE(replacement, nullptr);
  ASSERT_EQ(replacement->Write(0, "new", 3).count, 3u);
  ASSERT_EQ(replacement->Flush(), HostError::kNone);
  const Opened made = replacement->Commit();
  ASSERT_EQ(made.error, HostError::kNone);
  ASSERT_NE(made.handle, kNoHandle);
  EXPECT_EQ(ReadAll(host, made.handle), "new");
  EXPECT_EQ(host.files().Identify("ZIZI.BAT").identity, made.identity);
  EXPECT_EQ(host.files().Close(made.handle), HostError::kNone);
  EXPECT_EQ(host.files().Close(slot.handle), HostError::kNone);

  EXPECT_EQ(dir.Read("ZIZI.BAT"), "new");
  std::ifstream stream(std::filesystem::path(path + L":KEPT"),
                       std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}), "stream");
  EXPECT_EQ(OwnerOf(path), owner);
  // Neither the temporary nor the old file's backup is left.
  EXPECT_EQ(ListedNames(dir), std::vector<std::string>{"ZIZI.BAT"});
}

// A file that was there before with the hidden or the system attribute is
// written where it is, and so keeps it; the probe says why.
TEST(WindowsHostReplacementTest, AHiddenOrSystemFileThatWasThereIsNotReplaced) {
  for (const DWORD attribute :
       {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM}}) {
    SCOPED_TRACE(attribute);
    ScratchDir dir;
    dir.Write("ZIZI.BAT", "");
    const std::wstring path =
        (std::filesystem::path(dir.path()) / "ZIZI.BAT").wstring();
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), attribute));
    WindowsHost host(dir.path());
    const Opened slot = host.files().Open("ZIZI.BAT", Access::kReadWrite);
    ASSERT_EQ(slot.error, HostError::kNone);
    EXPECT_EQ(
        host.files().BeginReplacement("ZIZI.BAT", slot.handle, slot.identity),
        nullptr);
    const Probed probed =
        host.probes().ProbeReplacement("ZIZI.BAT", kNoHandle, slot.identity);
    EXPECT_EQ(probed.error, HostError::kAccessDenied);
    EXPECT_EQ(ProbedWords(probed), "Attributes cannot be kept");
    EXPECT_EQ(host.files().Close(slot.handle), HostError::kNone);
    EXPECT_NE(::GetFileAttributesW(path.c_str()) & attribute, 0u);
    ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"ZIZI.BAT"});
  }
}

// --- A whole run ----------------------------------------------------------

struct KeepingRunCase {
  const char* name;
  bool there;             // an empty ZIZI.BAT there before the run
  DWORD attributes;       // given to it before the run
  bool stream;            // a named stream given to it before the run
  std::string dryRunWay;  // how the dry run says ZIZI.BAT would be written
};

class KeepingRunTable : public ::testing::TestWithParam<KeepingRunCase> {};

// demoprep fills ZIZI.BAT, which keeps its attributes and its stream, and
// leaves nothing else behind; its dry run tells the way it takes.
TEST_P(KeepingRunTable, ARunFillsZiziBatAndKeepsWhatItCarries) {
  const KeepingRunCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  const std::wstring path =
      (std::filesystem::path(dir.path()) / "ZIZI.BAT").wstring();
  if (c.there) {
    dir.Write("ZIZI.BAT", "");
    if (c.stream) {
      std::ofstream stream(std::filesystem::path(path + L":KEPT"),
                           std::ios::binary);
      stream << "stream";
    }
    if (c.attributes != 0) {
      ASSERT_TRUE(::SetFileAttributesW(path.c_str(), c.attributes));
    }
  }

  ChildOptions dryRun;
  dryRun.arguments = {"--dry-run"};
  const ChildResult told = RunChild(DemoprepBinary(), dir.path(), dryRun);
  EXPECT_EQ(told.exitStatus, 0) << told.standardOutput;
  EXPECT_NE(Unwrapped(told.standardOutput).find(c.dryRunWay), std::string::npos)
      << told.standardOutput;
  EXPECT_EQ(WiderThan80(told.standardOutput), std::vector<std::string>{});

  const ChildResult run = RunChild(DemoprepBinary(), dir.path());
  EXPECT_EQ(run.exitStatus, 0) << run.standardOutput;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  EXPECT_EQ(attributes & c.attributes, c.attributes);
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  const Files prepared = PreparedDemonstration();
  EXPECT_EQ(dir.Read("ZIZI.BAT"), prepared.at("ZIZI.BAT"));
  if (c.stream) {
    std::ifstream stream(std::filesystem::path(path + L":KEPT"),
                         std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stream), {}),
              "stream");
  }
  std::vector<std::string> names;
  for (const auto& [name, bytes] : prepared) names.push_back(name);
  EXPECT_EQ(ListedNames(dir), names);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, KeepingRunTable,
    ::testing::Values(
        KeepingRunCase{.name = "Missing",
                       .there = false,
                       .attributes = 0,
                       .stream = false,
                       .dryRunWay = kPutInPlaceWords},
        KeepingRunCase{.name = "EmptyWithAStream",
                       .there = true,
                       .attributes = 0,
                       .stream = true,
                       .dryRunWay = kPutInPlaceWords},
        KeepingRunCase{.name = "EmptyAndHidden",
                       .there = true,
                       .attributes = FILE_ATTRIBUTE_HIDDEN,
                       .stream = false,
                       .dryRunWay = std::string(kWrittenInPlaceWords) +
                                    ": Attributes cannot be kept"},
        KeepingRunCase{.name = "EmptyAndSystem",
                       .there = true,
                       .attributes = FILE_ATTRIBUTE_SYSTEM,
                       .stream = false,
                       .dryRunWay = std::string(kWrittenInPlaceWords) +
                                    ": Attributes cannot be kept"}),
    CaseName());

// --- The look again before the commit ---------------------------------------

// What another program does to the old file between the replacement's begin
// and its commit.
enum class Meanwhile { kWrites, kWritesAndCutsBack, kLinks, kHides };

struct LookAgainCase {
  const char* name;
  bool madeByTheRun;  // ZIZI.BAT made by the host's Create, not found there
  Meanwhile meanwhile;
  HostError refusal;  // what the commit says
  const char* left;   // what ZIZI.BAT then holds
};

using case_rows::PrintTo;

class LookAgainTable : public ::testing::TestWithParam<LookAgainCase> {};

// Written meanwhile, the file is its writer's and the commit says so; changed
// otherwise, the commit is refused and the file can still be written in
// place. Either way no handle comes back and nothing is left beside it.
TEST_P(LookAgainTable, TheCommitSeesWhatChangedMeanwhile) {
  const LookAgainCase& c = GetParam();
  ScratchDir dir;
  const std::wstring path =
      (std::filesystem::path(dir.path()) / "ZIZI.BAT").wstring();
  WindowsHost host(dir.path());
  if (c.madeByTheRun) {
    ASSERT_EQ(host.files().Create("ZIZI.BAT"), HostError::kNone);
  } else {
    dir.Write("ZIZI.BAT", "");
  }
  const Opened slot = host.files().Open("ZIZI.BAT", Access::kReadWrite);
  ASSERT_EQ(slot.error, HostError::kNone);
  std::unique_ptr<Replacement> replacement =
      host.files().BeginReplacement("ZIZI.BAT", slot.handle, slot.identity);
  ASSERT_NE(replacement, nullptr);
  ASSERT_EQ(replacement->Write(0, "new", 3).count, 3u);
  ASSERT_EQ(replacement->Flush(), HostError::kNone);

  // Past the file system's clock tick, so that a change shows in its times.
  ::Sleep(50);
  HANDLE other = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               kShareEverything, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  switch (c.meanwhile) {
    case Meanwhile::kWrites:
      ASSERT_TRUE(::WriteFile(other, "theirs", 6, &put, nullptr));
      break;
    case Meanwhile::kWritesAndCutsBack:
      ASSERT_TRUE(::WriteFile(other, "theirs", 6, &put, nullptr));
      ASSERT_NE(::SetFilePointer(other, 0, nullptr, FILE_BEGIN),
                INVALID_SET_FILE_POINTER);
      ASSERT_TRUE(::SetEndOfFile(other));
      break;
    case Meanwhile::kLinks:
      ASSERT_TRUE(
          ::CreateHardLinkW((path + L".LINK").c_str(), path.c_str(), nullptr));
      break;
    case Meanwhile::kHides:
      ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
      break;
  }
  ::CloseHandle(other);

  const Opened refused = replacement->Commit();
  EXPECT_EQ(refused.error, c.refusal) << HostErrorName(refused.error);
  EXPECT_EQ(refused.handle, kNoHandle);
  replacement.reset();
  if (c.refusal != HostError::kNoLongerEmpty) {
    EXPECT_EQ(host.files().WriteAtOffset(slot.handle, 0, "in place", 8).count,
              8u);
  }
  EXPECT_EQ(host.files().Close(slot.handle), HostError::kNone);
  EXPECT_EQ(dir.Read("ZIZI.BAT"), c.left);
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::DeleteFileW((path + L".LINK").c_str());
  EXPECT_EQ(Names(dir), std::vector<std::string>{"ZIZI.BAT"});
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LookAgainTable,
    ::testing::Values(LookAgainCase{.name = "WrittenMeanwhile",
                                    .madeByTheRun = false,
                                    .meanwhile = Meanwhile::kWrites,
                                    .refusal = HostError::kNoLongerEmpty,
                                    .left = "theirs"},
                      LookAgainCase{.name = "WrittenMeanwhileAfterTheRunMadeIt",
                                    .madeByTheRun = true,
                                    .meanwhile = Meanwhile::kWrites,
                                    .refusal = HostError::kNoLongerEmpty,
                                    .left = "theirs"},
                      LookAgainCase{.name = "WrittenAndCutBackToEmpty",
                                    .madeByTheRun = false,
                                    .meanwhile = Meanwhile::kWritesAndCutsBack,
                                    .refusal = HostError::kAccessDenied,
                                    .left = "in place"},
                      LookAgainCase{.name = "GivenASecondName",
                                    .madeByTheRun = false,
                                    .meanwhile = Meanwhile::kLinks,
                                    .refusal = HostError::kAccessDenied,
                                    .left = "in place"},
                      LookAgainCase{.name = "GivenASecondNameAfterTheRunMadeIt",
                                    .madeByTheRun = true,
                                    .meanwhile = Meanwhile::kLinks,
                                    .refusal = HostError::kAccessDenied,
                                    .left = "in place"},
                      LookAgainCase{.name = "MadeHidden",
                                    .madeByTheRun = false,
                                    .meanwhile = Meanwhile::kHides,
                                    .refusal = HostError::kAccessDenied,
                                    .left = "in place"}),
    CaseName());

// --- Probes
// --------------------------------------------------------------------

// A directory the probes meet: a file, a read-only one, a folder, and a
// file held by another program that shares nothing.
class WindowsProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("DEMO.ZOR", "header!!");
    dir.Write("READONLY.BAT", "x");
    dir.Write("LOCKED.BAT", "x");
    MakeReadOnly(dir.PathOf("READONLY.BAT"));
    ASSERT_TRUE(::CreateDirectoryW(PathOf("FOLDER").c_str(), nullptr));
    // Before the hold, which keeps the snapshot from reading the file.
    before = dir.Snapshot();
    other =
        ::CreateFileW(PathOf("LOCKED.BAT").c_str(), GENERIC_READ, 0, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    ::CloseHandle(other);
    EXPECT_EQ(dir.Snapshot(), before) << "a probe changed the directory";
  }
  std::wstring PathOf(const std::string& name) const {
    return (std::filesystem::path(dir.path()) / name).wstring();
  }

  ScratchDir dir;
  HANDLE other = INVALID_HANDLE_VALUE;
  Files before;
};

// The system's words as the report shows them: one line, no closing period.
void ExpectOneLineReason(const std::string& reason) {
  ASSERT_FALSE(reason.empty());
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_NE(reason.back(), '.') << reason;
}

// A file another program holds sharing nothing cannot be opened, and the
// probe says so; what every host's probes tell is in
// native_host_contract_test.cc.
TEST_F(WindowsProbeTest, AFileHeldByAnotherProgramIsToldSo) {
  WindowsHost host(dir.path());
  const Probed probed =
      host.probes().ProbeOpen("LOCKED.BAT", Access::kReadWrite);
  EXPECT_EQ(probed.entry, "LOCKED.BAT");
  const Opened opened = host.files().Open("LOCKED.BAT", Access::kReadWrite);
  EXPECT_NE(opened.error, HostError::kNone);
  EXPECT_EQ(probed.error, opened.error)
      << HostErrorName(probed.error) << " / " << HostErrorName(opened.error);
  ExpectOneLineReason(ProbedWords(probed));
}

TEST_F(WindowsProbeTest, AWriteFitsUpToTheFreeSpace) {
  WindowsHost host(dir.path());
  const Room small = host.probes().ProbeWrite(0, 100, 8);
  EXPECT_EQ(small.fits, 100u);
  EXPECT_EQ(small.reason, "");
  // Within the file's length a write takes no new space.
  const std::size_t huge = std::size_t{1} << 62;
  EXPECT_EQ(host.probes().ProbeWrite(0, huge, std::int64_t{1} << 62).fits,
            huge);

  ULARGE_INTEGER available;
  ASSERT_TRUE(
      ::GetDiskFreeSpaceExW(PathOf("").c_str(), &available, nullptr, nullptr));
  const Room full = host.probes().ProbeWrite(0, huge, 0);
  EXPECT_LT(full.fits, huge);
  // The free space, rounded to clusters, give or take what other programs
  // take or give back meanwhile.
  const std::uint64_t slack = std::uint64_t{1} << 30;
  EXPECT_LE(full.fits, available.QuadPart + slack);
  EXPECT_GE(full.fits + slack, available.QuadPart);
  ExpectOneLineReason(full.reason);
}

struct VolumeRoomCase {
  const char* name;
  VolumeSpace space;
  std::size_t fits;  // of a write of 10,000 bytes at 0 into an empty file
};

// A volume that tells no size is not full: the run would write all of it.
TEST(WindowsVolumeRoomTest, AVolumeOfNoSizeSetsNoLimit) {
  const VolumeRoomCase cases[] = {
      {.name = "NotTold", .space = {}, .fits = 10000},
      {.name = "NoSize",
       .space = {.told = true, .total = 0, .available = 0, .clusterSize = 4096},
       .fits = 10000},
      {.name = "NoClusterSize",
       .space =
           {.told = true, .total = 1 << 20, .available = 0, .clusterSize = 0},
       .fits = 10000},
      {.name = "TwoClustersFree",
       .space = {.told = true,
                 .total = 1 << 20,
                 .available = 8192,
                 .clusterSize = 4096},
       .fits = 8192},
      {.name = "Full",
       .space = {.told = true,
                 .total = 1 << 20,
                 .available = 0,
                 .clusterSize = 4096},
       .fits = 0},
  };
  for (const VolumeRoomCase& c : cases) {
    EXPECT_EQ(BytesThatFitOn(c.space, 0, 10000, 0), c.fits) << c.name;
  }
}

// A read-only volume refuses a new file as the creation is refused, whether
// the volume says so or only a trial finds it; other refusals of the trial
// are not the creation's.
TEST(WindowsVolumeRoomTest, AReadOnlyVolumeRefusesANewFile) {
  struct {
    std::optional<unsigned long> flags;
    unsigned long trial;
    unsigned long refusal;
  } const cases[] = {
      {FILE_READ_ONLY_VOLUME, ERROR_SUCCESS, ERROR_WRITE_PROTECT},
      {FILE_CASE_SENSITIVE_SEARCH, ERROR_WRITE_PROTECT, ERROR_WRITE_PROTECT},
      {std::nullopt, ERROR_WRITE_PROTECT, ERROR_WRITE_PROTECT},
      {FILE_CASE_SENSITIVE_SEARCH, ERROR_SUCCESS, ERROR_SUCCESS},
      {std::nullopt, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NewEntryRefusal(c.flags, c.trial), c.refusal)
        << c.flags.value_or(0) << " " << c.trial;
  }
  // In the system's own words, as the run's refused creation tells them.
  ExpectOneLineReason(ReasonOf(ERROR_WRITE_PROTECT));
}

// --- A full disk -------------------------------------------------------------

// A WriteFile that finds the disk full is a write taken short, not refused:
// the bytes before it stay written and the run raises its own "Disk full";
// the words kept for the report are the system's for a full disk, not those
// of whatever was refused before. Wine's disk never fills; its /dev/full
// does, at every write, so it stands for a full disk here.
TEST(WindowsHostFullDiskTest, AWriteFileThatFindsTheDiskFullIsTakenShort) {
  HANDLE full = ::CreateFileW(L"Z:\\dev\\full", GENERIC_READ | GENERIC_WRITE,
                              kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (full == INVALID_HANDLE_VALUE) GTEST_SKIP() << "needs wine's /dev/full";
  ScratchDir dir;
  WindowsHost host(dir.path());
  auto& files = static_cast<WindowsFiles&>(host.files());
  const HostHandle handle =
      files.Keep({full, FileIdentity{}, L"Z:\\dev\\full", GENERIC_WRITE});
  // A refusal before, whose words are not the full disk's.
  ASSERT_EQ(files.Open("MISSING.TXT", Access::kRead).error,
            HostError::kNotFound);
  const std::string bytes = "@echo off\r\n";
  const Transferred put =
      files.WriteAtOffset(handle, 0, bytes.data(), bytes.size());
  EXPECT_EQ(put.error, HostError::kNone);
  EXPECT_EQ(put.count, 0u);
  EXPECT_EQ(files.RefusalReason(), ReasonOf(ERROR_DISK_FULL));
  EXPECT_NE(files.RefusalReason(), ReasonOf(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(files.Close(handle), HostError::kNone);
}

// Whether the tests run under wine, whose ntdll tells its version.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Both of the system's codes for a full disk at WriteFile are taken short,
// and told in the system's words for a full disk: "Disk full" under wine,
// and words of the disk on Windows. Other write errors are refusals.
struct FullDiskCase {
  const char* name;
  DWORD error;
  bool full;
};

class FullDiskTable : public testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskTable, OnlyAFullDiskTakesAWriteShort) {
  const FullDiskCase& c = GetParam();
  EXPECT_EQ(IsFullDisk(c.error), c.full);
  if (!c.full) return;
  const std::string words = ReasonOf(c.error);
  ExpectOneLineReason(words);
  if (UnderWine()) {
    EXPECT_EQ(words, "Disk full");
  } else {
    std::string lowered = words;
    for (char& c : lowered) c = static_cast<char>(std::tolower(c));
    EXPECT_NE(lowered.find("disk"), std::string::npos) << words;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FullDiskTable,
    testing::Values(FullDiskCase{"DiskFull", ERROR_DISK_FULL, true},
                    FullDiskCase{"HandleDiskFull", ERROR_HANDLE_DISK_FULL,
                                 true},
                    FullDiskCase{"WriteFault", ERROR_WRITE_FAULT, false},
                    FullDiskCase{"CannotMake", ERROR_CANNOT_MAKE, false},
                    FullDiskCase{"AccessDenied", ERROR_ACCESS_DENIED, false}),
    CaseName());

// --- No console --------------------------------------------------------------

// Standard output sent to a file of `dir` for the life of the object, so that
// a test sees every byte a call writes there.
class StandardOutputInFile {
 public:
  explicit StandardOutputInFile(const ScratchDir& dir)
      : path_(dir.PathOf("OUTPUT.TXT")),
        kept_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    file_ = ::CreateFileW(std::filesystem::path(path_).wstring().c_str(),
                          GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ != INVALID_HANDLE_VALUE) {
      ::SetStdHandle(STD_OUTPUT_HANDLE, file_);
    }
  }
  ~StandardOutputInFile() { Restore(); }
  StandardOutputInFile(const StandardOutputInFile&) = delete;
  StandardOutputInFile& operator=(const StandardOutputInFile&) = delete;

  bool open() const { return file_ != INVALID_HANDLE_VALUE; }
  // Puts standard output back and tells what the file got.
  std::string Written() {
    Restore();
    std::ifstream in(std::filesystem::path(path_), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  void Restore() {
    if (file_ == INVALID_HANDLE_VALUE) return;
    ::SetStdHandle(STD_OUTPUT_HANDLE, kept_);
    ::CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }

  std::string path_;
  HANDLE kept_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

bool ThereIsAConsole() {
  DWORD mode;
  HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  const bool isConsole = ::GetConsoleMode(console, &mode);
  ::CloseHandle(console);
  return isConsole;
}

// Started with no console at all, as under a service or in CI, every console
// call fails; the host then has no screen, waits for no key and draws
// nothing, not even on a redirected standard output, without failing itself.
TEST(WindowsHostConsoleTest, WithNoConsoleThereIsNoScreenAndNoWait) {
  if (ThereIsAConsole()) GTEST_SKIP() << "the tests run with a console";
  ScratchDir dir;
  StandardOutputInFile output(dir);
  ASSERT_TRUE(output.open());
  WindowsHost host;
  EXPECT_FALSE(host.console().StandardOutputIsTerminal());
  EXPECT_FALSE(host.console().StandardInputIsTerminal());
  const ScreenSize size = host.console().ScreenGeometry();
  EXPECT_EQ(size.rows, 0);
  EXPECT_EQ(size.columns, 0);
  ScreenUpdate update;
  update.SetPen(0x07);
  update.EraseScreen();
  update.MoveCursor(1, 1);
  update.WriteText("shown nowhere");
  update.ResetAttributes();
  const auto start = std::chrono::steady_clock::now();
  host.console().DrawScreen(update);
  host.console().WaitForKey();
  host.console().StartTone(440, 50);
  host.console().StopTone();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(output.Written(), "");
}

// --- The console made for this run alone -----------------------------------

int processCountsAsked = 0;
unsigned long SharedConsole() {
  ++processCountsAsked;
  return 2;
}
unsigned long ConsoleAlone() {
  ++processCountsAsked;
  return 1;
}

// A console that a shell shares is never held; nor is one that is not there
// (as under CI, with no console at all): the wait needs a console to show
// its line on and read its key from, and comes back at once without one,
// having written nothing to standard output.
TEST(WindowsConsoleAloneTest, HoldsOnlyAConsoleOfItsOwnThatIsThere) {
  ScratchDir dir;
  StandardOutputInFile output(dir);
  ASSERT_TRUE(output.open());
  WindowsConsole console;
  processCountsAsked = 0;
  const auto start = std::chrono::steady_clock::now();
  console.HoldConsoleIfAlone(0, SharedConsole);
  console.HoldConsoleIfAlone(1, SharedConsole);
  console.HoldConsoleIfAlone(0, ConsoleAlone);
  console.HoldConsoleIfAlone(1, ConsoleAlone);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Each time the console's processes are counted first.
  EXPECT_EQ(processCountsAsked, 4);
  EXPECT_EQ(output.Written(), "");
}

// The pause before the key wait sleeps for at least the time asked (less a
// tick of the system's clock), and not at all for none.
TEST(WindowsConsolePauseTest, SleepsForTheTimeAsked) {
  WindowsConsole console;
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  auto start = steady_clock::now();
  console.Pause(200);
  EXPECT_GE(steady_clock::now() - start, milliseconds(180));
  start = steady_clock::now();
  console.Pause(0);
  console.Pause(-5);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace demoprep
