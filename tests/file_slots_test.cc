/*
 * Drives numbered file slots through a fixture: dir lays out and reads back real files, files is
 * the slot table under test, and host stands between them, recording its calls and refusing chosen
 * ones on demand. A typical test writes files, opens them in slots, then checks which failure was
 * raised, which slots are still open and which bytes are on disk. Refusals are scheduled with
 * FailCall by the kind of call and its ordinal, so the number and order of opens, creates and
 * closes that a test provokes matter.
 */
#include "services/file_slots.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "services/byte_io.h"
#include "support/case_name.h"
#include "support/expect_failure.h"
#include "support/slot_fixture.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

using FileSlotsTest = SlotFixture;

// Slot numbers run from 1 to 255: 0 and 256 are refused, 255 is accepted. A.TXT exists, so in
// those cases the number is the one thing that can be at fault. An empty name shares its failure
// with a bad number, while the wildcards * and ? have their own.
TEST_F(FileSlotsTest, RefusesBadNamesAndSlotNumbers) {
  dir.Write("A.TXT", "a");
  EXPECT_FAILURE(kBadFileNameOrNumber, files.OpenFile("", 1, OpenMode::kInput));
  EXPECT_FAILURE(kBadFileName, files.OpenFile("A*.TXT", 1, OpenMode::kBinary));
  EXPECT_FAILURE(kBadFileName, files.OpenFile("A?TXT", 1, OpenMode::kAppend));
  EXPECT_FAILURE(kBadFileNameOrNumber,
                 files.OpenFile("A.TXT", 0, OpenMode::kInput));
  EXPECT_FAILURE(kBadFileNameOrNumber,
                 files.OpenFile("A.TXT", 256, OpenMode::kInput));
  // None of the refused opens may leave a slot occupied, slot 1 included, which was a valid number
  // with a bad name.
  EXPECT_FALSE(files.AnyOpen());
  files.OpenFile("A.TXT", 255, OpenMode::kInput);
  EXPECT_TRUE(files.IsOpen(255));
}

// B.TXT exists and could be opened elsewhere, so the refusal comes from slot 7 being taken.
// Reading "first" afterwards shows that the slot still refers to A.TXT and still stands at its
// beginning.
TEST_F(FileSlotsTest, AnOpenSlotKeepsItsFileWhenOpenedAgain) {
  dir.Write("A.TXT", "first file");
  dir.Write("B.TXT", "second");
  files.OpenFile("A.TXT", 7, OpenMode::kBinary);
  EXPECT_FAILURE(kFileAlreadyOpen,
                 files.OpenFile("B.TXT", 7, OpenMode::kBinary));
  EXPECT_EQ(ReadBytes(files, 7, 5).view(), "first");
}

// Append needs the file to itself at the moment it opens, whatever mode the other slot uses. The
// other order is allowed: the next test opens a binary slot beside an append slot that is already
// there.
TEST_F(FileSlotsTest, AppendRefusesAFileOpenUnderAnotherSlotInAnyMode) {
  dir.Write("ZIZI.BAT", "x");
  for (OpenMode other :
       {OpenMode::kInput, OpenMode::kAppend, OpenMode::kBinary}) {
    files.OpenFile("ZIZI.BAT", 1, other);
    EXPECT_FAILURE(kFileAlreadyOpen,
                   files.OpenFile("ZIZI.BAT", 2, OpenMode::kAppend));
    // The same file under another spelling is still the same file.
    EXPECT_FAILURE(kFileAlreadyOpen,
                   files.OpenFile("zizi.bat", 2, OpenMode::kAppend));
    // With slot 1 closed the same append succeeds, which also shows that the two refused attempts
    // left slot 2 free. CloseAll then clears the table for the next mode.
    files.CloseSlot(1);
    files.OpenFile("ZIZI.BAT", 2, OpenMode::kAppend);
    files.CloseAll();
  }
}

// Closing the append slot must not write anything or cut the file back to the length it had when
// that slot was opened. The file starts empty and must end as exactly the ten bytes written
// through slot 5, in either order of closing.
TEST_F(FileSlotsTest, BinaryBesideAppendKeepsWhatItWroteWhicheverClosesFirst) {
  for (bool appendFirst : {true, false}) {
    dir.Write("ZIZI.BAT", "");
    files.OpenFile("ZIZI.BAT", 77, OpenMode::kAppend);
    files.OpenFile("ZIZI.BAT", 5, OpenMode::kBinary);
    // Positions count from 1, so this write begins at the first byte of the file.
    WriteAt(files, 5, 1, ByteString("written\r\n\x1a"));
    files.CloseSlot(appendFirst ? 77 : 5);
    files.CloseSlot(appendFirst ? 5 : 77);
    EXPECT_EQ(dir.Read("ZIZI.BAT"), "written\r\n\x1a") << appendFirst;
  }
}

// Input mode must leave the directory as it was when the name is missing. The other two modes
// create an empty file at the open itself, without waiting for a first write, and closing adds
// nothing to it.
TEST_F(FileSlotsTest, CreatesMissingFilesOnlyInAppendAndBinary) {
  EXPECT_FAILURE(kFileNotFound,
                 files.OpenFile("DEMO.ZOR", 1, OpenMode::kInput));
  EXPECT_FALSE(dir.Exists("DEMO.ZOR"));
  files.OpenFile("ZIZI.BAT", 77, OpenMode::kAppend);
  EXPECT_EQ(files.FileLength(77), 0);
  files.OpenFile("DEMO.BAT", 4, OpenMode::kBinary);
  files.CloseAll();
  EXPECT_EQ(dir.Read("ZIZI.BAT"), "");
  EXPECT_EQ(dir.Read("DEMO.BAT"), "");
}

TEST_F(FileSlotsTest, OpeningAndClosingChangesNoByte) {
  // The lengths are passed explicitly because the text holds a zero byte, at which a string built
  // from the bare literal would end.
  const std::string marker("\x1a", 1);
  const std::string text("line\r\n\x1a\x00tail", 11);
  dir.Write("ONE.BAT", marker);
  dir.Write("TEXT.BAT", text);
  files.OpenFile("ONE.BAT", 77, OpenMode::kAppend);
  // A closing 0x1A counts towards the length and survives an append open, so opening must not
  // strip it.
  EXPECT_EQ(files.FileLength(77), 1);
  files.OpenFile("TEXT.BAT", 4, OpenMode::kBinary);
  files.OpenFile("TEXT.BAT", 3, OpenMode::kInput);
  files.CloseAll();
  EXPECT_EQ(dir.Read("ONE.BAT"), marker);
  EXPECT_EQ(dir.Read("TEXT.BAT"), text);
}

// The length is 6 while the position stays at the start: the read that follows yields "abc". An
// implementation that seeks to the end to measure has to seek back.
TEST_F(FileSlotsTest, FileLengthLeavesThePositionAndNeedsAnOpenSlot) {
  dir.Write("DEMO.BAT", "abcdef");
  EXPECT_FAILURE(kBadFileNameOrNumber, files.FileLength(4));
  files.OpenFile("DEMO.BAT", 4, OpenMode::kBinary);
  EXPECT_EQ(files.FileLength(4), 6);
  EXPECT_EQ(ReadBytes(files, 4, 3).view(), "abc");
}

// Closing a free slot is no failure, and the empty call record shows that it never reaches the
// host.
TEST_F(FileSlotsTest, ClosingWhatIsNotOpenDoesNothing) {
  files.CloseSlot(9);
  files.CloseAll();
  EXPECT_TRUE(host.calls().empty());
}

// The lookup ignores case on file systems that distinguish it too: DEMO.ZOR has to find demo.zor,
// and reading "lower" proves that the existing file was opened.
TEST_F(FileSlotsTest, NamesAreFoundRegardlessOfCase) {
  dir.Write("demo.zor", "lower");
  dir.Write("Run.Exe", "");
  files.OpenFile("DEMO.ZOR", 1, OpenMode::kInput);
  files.OpenFile("RUN.EXE", 3, OpenMode::kInput);
  EXPECT_EQ(ReadBytes(files, 1, 5).view(), "lower");
  files.CloseAll();
  // A missing file is made with the name as the program spells it.
  files.OpenFile("ZIZI.BAT", 77, OpenMode::kAppend);
  files.CloseAll();
  EXPECT_TRUE(dir.Exists("ZIZI.BAT"));
}

// Links and two names that differ only in case: nothing a Windows volume
// has.
#if !defined(_WIN32)
// An entry equal to the name ignoring case is the file the name finds, a
// link to nowhere too: it is refused as the upper-case one would be, and no
// second entry is made beside it.
TEST_F(FileSlotsTest, ALinkToNowhereUnderAnotherCaseIsRefusedNotDoubled) {
  ASSERT_EQ(::symlink("nowhere", dir.PathOf("zizi.bat").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", dir.PathOf("Demo.Bat").c_str()), 0);
  EXPECT_FAILURE(kPathFileAccessError,
                 files.OpenFile("ZIZI.BAT", 77, OpenMode::kAppend));
  EXPECT_FAILURE(kPathFileAccessError,
                 files.OpenFile("DEMO.BAT", 4, OpenMode::kBinary));
  EXPECT_FALSE(files.AnyOpen());
  // The snapshot shows both links untouched, no upper-case entry beside them, and no file named
  // nowhere created by following them.
  EXPECT_EQ(dir.Snapshot(), (std::map<std::string, std::string>{
                                {"Demo.Bat", "<link nowhere>"},
                                {"zizi.bat", "<link nowhere>"}}));
}
#endif

// The directory is refused as an access error even in input mode, where a missing name would give
// kFileNotFound instead.
TEST_F(FileSlotsTest, ADirectoryUnderTheNameIsRefusedInEveryMode) {
  ASSERT_TRUE(std::filesystem::create_directory(dir.PathOf("ZIZI.BAT")));
  for (OpenMode mode :
       {OpenMode::kInput, OpenMode::kAppend, OpenMode::kBinary}) {
    EXPECT_FAILURE(kPathFileAccessError, files.OpenFile("ZIZI.BAT", 1, mode));
  }
  EXPECT_FALSE(files.AnyOpen());
}

// One row of the refusal table: the error the host reports for an open in the given mode, and the
// failure number the caller must see.
struct OpenRefusal {
  const char* name;
  OpenMode mode;
  HostError error;
  std::uint16_t expected;
};

class OpenRefusalTest : public SlotFixture,
                        public ::testing::WithParamInterface<OpenRefusal> {};

// Every attempt to open meets the same refusal.
TEST_P(OpenRefusalTest, MapsTheHostsRefusal) {
  const OpenRefusal& c = GetParam();
  dir.Write("FILE.DAT", "data");
  // One OpenFile may ask the host up to three times with different access, as the binary test
  // further down shows. Failing just the first call would let a later attempt succeed, so ordinals
  // 1 to 3 are all refused.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    host.FailCall(HostCall::kOpen, attempt, {c.error});
  }
  EXPECT_FAILURE(c.expected, files.OpenFile("FILE.DAT", 1, c.mode));
  EXPECT_FALSE(files.AnyOpen());
  EXPECT_EQ(dir.Read("FILE.DAT"), "data");
}

// Access denied and a sharing conflict translate alike in the three modes. kOther depends on the
// mode: input reports kFileNotFound, append and binary report kPathFileAccessError. The remaining
// errors are tried in one mode each.
INSTANTIATE_TEST_SUITE_P(
    Modes, OpenRefusalTest,
    ::testing::Values(OpenRefusal{.name = "InputDenied",
                                  .mode = OpenMode::kInput,
                                  .error = HostError::kAccessDenied,
                                  .expected = kPathFileAccessError},
                      OpenRefusal{.name = "InputShared",
                                  .mode = OpenMode::kInput,
                                  .error = HostError::kSharingConflict,
                                  .expected = kPermissionDenied},
                      OpenRefusal{.name = "InputOther",
                                  .mode = OpenMode::kInput,
                                  .error = HostError::kOther,
                                  .expected = kFileNotFound},
                      OpenRefusal{.name = "InputNoPath",
                                  .mode = OpenMode::kInput,
                                  .error = HostError::kPathNotFound,
                                  .expected = kPathNotFound},
                      OpenRefusal{.name = "AppendDenied",
                                  .mode = OpenMode::kAppend,
                                  .error = HostError::kAccessDenied,
                                  .expected = kPathFileAccessError},
                      OpenRefusal{.name = "AppendShared",
                                  .mode = OpenMode::kAppend,
                                  .error = HostError::kSharingConflict,
                                  .expected = kPermissionDenied},
                      OpenRefusal{.name = "AppendOther",
                                  .mode = OpenMode::kAppend,
                                  .error = HostError::kOther,
                                  .expected = kPathFileAccessError},
                      OpenRefusal{.name = "BinaryDenied",
                                  .mode = OpenMode::kBinary,
                                  .error = HostError::kAccessDenied,
                                  .expected = kPathFileAccessError},
                      OpenRefusal{.name = "BinaryShared",
                                  .mode = OpenMode::kBinary,
                                  .error = HostError::kSharingConflict,
                                  .expected = kPermissionDenied},
                      OpenRefusal{.name = "BinaryOther",
                                  .mode = OpenMode::kBinary,
                                  .error = HostError::kOther,
                                  .expected = kPathFileAccessError},
                      OpenRefusal{.name = "DeviceError",
                                  .mode = OpenMode::kBinary,
                                  .error = HostError::kDeviceError,
                                  .expected = kDeviceIoError},
                      OpenRefusal{.name = "WriteFault",
                                  .mode = OpenMode::kAppend,
                                  .error = HostError::kWriteFault,
                                  .expected = kDeviceFault},
                      OpenRefusal{.name = "NoDevice",
                                  .mode = OpenMode::kInput,
                                  .error = HostError::kDeviceUnavailable,
                                  .expected = kDeviceUnavailable},
                      OpenRefusal{.name = "NotReady",
                                  .mode = OpenMode::kInput,
                                  .error = HostError::kNotReady,
                                  .expected = kDiskNotReady},
                      OpenRefusal{.name = "UnknownMedium",
                                  .mode = OpenMode::kBinary,
                                  .error = HostError::kUnknownMedium,
                                  .expected = kDiskMediaError}),
    CaseName());

// Binary retries with less access after a refusal, be it a denial or a sharing conflict. Opens 1
// and 2 fail here and the third succeeds, so the slot is usable for reading.
TEST_F(FileSlotsTest, BinaryStepsDownToTheAccessThatIsGranted) {
  dir.Write("DEMO.BAT", "read me");
  host.FailCall(HostCall::kOpen, 1, {HostError::kAccessDenied});
  host.FailCall(HostCall::kOpen, 2, {HostError::kSharingConflict});
  files.OpenFile("DEMO.BAT", 4, OpenMode::kBinary);
  EXPECT_EQ(
      std::count(host.calls().begin(), host.calls().end(), HostCall::kOpen),
      3);  // granted reading only
  EXPECT_EQ(ReadBytes(files, 4, 7).view(), "read me");
}

// The first open is denied and the second succeeds, but append does not settle for what that one
// grants. The handle already obtained has to be closed before the failure is raised, hence exactly
// one close call.
TEST_F(FileSlotsTest, AppendGrantedOnlyWriteAccessIsRefusedAndClosed) {
  dir.Write("ZIZI.BAT", "keep");
  host.FailCall(HostCall::kOpen, 1, {HostError::kAccessDenied});
  EXPECT_FAILURE(kPathFileAccessError,
                 files.OpenFile("ZIZI.BAT", 77, OpenMode::kAppend));
  EXPECT_FALSE(files.AnyOpen());
  EXPECT_EQ(
      std::count(host.calls().begin(), host.calls().end(), HostCall::kClose),
      1);
  EXPECT_EQ(dir.Read("ZIZI.BAT"), "keep");
}

TEST_F(FileSlotsTest, ACreateThatIsRefusedNamesWhy) {
  host.FailCall(HostCall::kCreate, 1, {HostError::kDirectoryFull});
  EXPECT_FAILURE(kTooManyFiles,
                 files.OpenFile("ZIZI.BAT", 77, OpenMode::kAppend));
  // Ordinals count from the start of the test, not from the previous FailCall: the refused create
  // above was number 1, so this one is number 2.
  host.FailCall(HostCall::kCreate, 2, {HostError::kAccessDenied});
  EXPECT_FAILURE(kPathFileAccessError,
                 files.OpenFile("DEMO.BAT", 4, OpenMode::kBinary));
  EXPECT_FALSE(dir.Exists("ZIZI.BAT"));
  EXPECT_FALSE(dir.Exists("DEMO.BAT"));
}

// Slot 1 is released although its close fails, so it cannot stay blocked. CloseAll passes that
// failure on at once and leaves slots 2 and 3 open for a later call.
TEST_F(FileSlotsTest, AFailedCloseFreesTheSlotAndCloseAllStopsThere) {
  dir.Write("A.TXT", "a");
  files.OpenFile("A.TXT", 1, OpenMode::kInput);
  files.OpenFile("A.TXT", 2, OpenMode::kInput);
  files.OpenFile("A.TXT", 3, OpenMode::kInput);
  host.FailCall(HostCall::kClose, 1, {HostError::kOther});
  EXPECT_FAILURE(kPathFileAccessError, files.CloseAll());
  EXPECT_FALSE(files.IsOpen(1));
  EXPECT_TRUE(files.IsOpen(2));
  EXPECT_TRUE(files.IsOpen(3));
  // The failed close of slot 1 was the first close call, so closing slot 3 is the second. The last
  // CloseAll then has just slot 2 left to close.
  host.FailCall(HostCall::kClose, 2, {HostError::kSharingConflict});
  EXPECT_FAILURE(kPermissionDenied, files.CloseSlot(3));
  EXPECT_FALSE(files.IsOpen(3));
  files.CloseAll();
  EXPECT_FALSE(files.AnyOpen());
}

}  // namespace
}  // namespace demoprep
