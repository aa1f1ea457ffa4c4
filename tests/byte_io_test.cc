#include "services/byte_io.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <new>
#include <ostream>
#include <vector>

#include "support/case_name.h"
#include "support/expect_failure.h"
#include "support/faulty_files.h"
#include "support/native_temporaries.h"
#include "support/scratch.h"
#include "support/slot_fixture.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

using ByteIoTest = SlotFixture;

std::string Bytes(std::size_t count, char fill = 'a') {
  return std::string(count, fill);
}

int Count(const FaultyFiles& host, HostCall kind) {
  return static_cast<int>(
      std::count(host.calls().begin(), host.calls().end(), kind));
}

struct HeaderCase {
  const char* name;
  std::string file;
  bool delivered;  // the first 8 bytes come back; else failure 62
};

TEST_F(ByteIoTest, InputHeaderIsTheFirstEightBytesBeforeAnyEndMarker) {
  const HeaderCase cases[] = {
      {"exactly eight", "12345678", true},
      {"seven", "1234567", false},
      {"empty", "", false},
      {"marker fifth of a hundred", "1234\x1a" + Bytes(95), false},
      {"marker ninth", "12345678\x1a" + Bytes(91), true},
      {"line ends and zeros",
       std::string("\r\n\x00\r\x00\n\xff\x7f", 8) + "tail", true},
  };
  FileSlot slot = 1;
  for (const HeaderCase& c : cases) {
    const std::string name = "W" + std::to_string(slot) + ".ZOR";
    dir.Write(name, c.file);
    files.OpenFile(name, slot, OpenMode::kInput);
    if (c.delivered) {
      EXPECT_EQ(ReadBytes(files, slot, 8).view(), c.file.substr(0, 8))
          << c.name;
    } else {
      EXPECT_FAILURE(kInputPastEnd, ReadBytes(files, slot, 8));
    }
    ++slot;
  }
}

TEST_F(ByteIoTest, InputHeaderCostsOneReadAndTheEndStaysTheEnd) {
  dir.Write("DEMO.ZOR", "abcdefghij\x1aklm");
  files.OpenFile("DEMO.ZOR", 1, OpenMode::kInput);
  EXPECT_EQ(ReadBytes(files, 1, 8).view(), "abcdefgh");
  EXPECT_EQ(Count(host, HostCall::kReadAtOffset), 1);
  // The two bytes before the marker are consumed by the failing read.
  EXPECT_FAILURE(kInputPastEnd, ReadBytes(files, 1, 3));
  EXPECT_FAILURE(kInputPastEnd, ReadBytes(files, 1, 1));
}

TEST_F(ByteIoTest, BinaryReadsDeliverEveryByteAndStopShortAtTheEnd) {
  const std::string script = "a\x1a\r\n" + Bytes(32761, 'x') + "\x00\x1a";
  dir.Write("DEMO.BAT", std::string(script.data(), 32767));
  files.OpenFile("DEMO.BAT", 4, OpenMode::kBinary);
  EXPECT_EQ(ReadBytes(files, 4, 0).view(), "");
  // The empty read left the position at the first byte.
  ByteString whole = ReadBytes(files, 4, 32767);
  EXPECT_EQ(whole.view(), std::string_view(script.data(), 32767));
  EXPECT_EQ(Count(host, HostCall::kReadAtOffset), 1);

  dir.Write("FOUR.BAT", "wxyz");
  files.OpenFile("FOUR.BAT", 5, OpenMode::kBinary);
  EXPECT_EQ(ReadBytes(files, 5, 10).view(), "wxyz");
  EXPECT_EQ(ReadBytes(files, 5, 10).view(), "");

  dir.Write("SIX.BAT", "123456");
  files.OpenFile("SIX.BAT", 6, OpenMode::kBinary);
  EXPECT_EQ(ReadBytes(files, 6, 3).view(), "123");
  EXPECT_EQ(ReadBytes(files, 6, 3).view(), "456");
}

TEST_F(ByteIoTest, ReadRefusalsComeInTheirOrder) {
  dir.Write("A.BAT", "abc");
  EXPECT_FAILURE(kBadFileNameOrNumber, ReadBytes(files, 9, -1));
  files.OpenFile("A.BAT", 77, OpenMode::kAppend);
  EXPECT_FAILURE(kInputPastEnd, ReadBytes(files, 77, -1));
  files.OpenFile("A.BAT", 4, OpenMode::kBinary);
  EXPECT_FAILURE(kIllegalFunctionCall, ReadBytes(files, 4, -1));
  EXPECT_FAILURE(kIllegalFunctionCall, ReadBytes(files, 4, -32768));
  EXPECT_EQ(ReadBytes(files, 4, 3).view(), "abc");
}

TEST_F(ByteIoTest, ReadRefusedByAFullStringSpaceLeavesThePosition) {
  StringSpace small(4);
  FileSlots tight(host, small);
  dir.Write("A.BAT", "abcdefgh");
  tight.OpenFile("A.BAT", 4, OpenMode::kBinary);
  EXPECT_FAILURE(kOutOfStringSpace, ReadBytes(tight, 4, 5));
  EXPECT_EQ(ReadBytes(tight, 4, 4).view(), "abcd");
  EXPECT_EQ(small.used(), 0u);
}

TEST_F(ByteIoTest, WritesOverwriteInPlaceAndNeverShorten) {
  const std::string workspace = Bytes(100, 'z');
  dir.Write("ZIZI.ZOR", workspace);
  dir.Write("ZIZI.BAT", "");
  files.OpenFile("ZIZI.ZOR", 44, OpenMode::kBinary);
  files.OpenFile("ZIZI.BAT", 5, OpenMode::kBinary);
  WriteAt(files, 44, 1, ByteString("HEADER\r\n"));
  WriteAt(files, 5, 1, ByteString(std::string("text\r\n\x1a\x00", 8)));
  WriteAt(files, 44, 1, ByteString());
  files.CloseAll();
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), "HEADER\r\n" + workspace.substr(8));
  EXPECT_EQ(dir.Read("ZIZI.BAT"), std::string("text\r\n\x1a\x00", 8));
}

TEST_F(ByteIoTest, EmptyWriteLeavesFileAndPosition) {
  dir.Write("E.BAT", "abc");
  files.OpenFile("E.BAT", 5, OpenMode::kBinary);
  ReadBytes(files, 5, 0);
  WriteAt(files, 5, 3, ByteString());
  EXPECT_EQ(ReadBytes(files, 5, 3).view(), "abc");
  files.CloseAll();
  EXPECT_EQ(dir.Read("E.BAT"), "abc");
}

TEST_F(ByteIoTest, WriteRefusalsComeInTheirOrder) {
  dir.Write("A.BAT", "abc");
  EXPECT_FAILURE(kBadRecordNumber, WriteAt(files, 9, 0, ByteString("x")));
  EXPECT_FAILURE(kBadRecordNumber, WriteAt(files, 9, -5, ByteString("x")));
  EXPECT_FAILURE(kBadFileNameOrNumber, WriteAt(files, 9, 1, ByteString("x")));
  dir.Write("B.BAT", "def");
  files.OpenFile("A.BAT", 1, OpenMode::kInput);
  files.OpenFile("B.BAT", 77, OpenMode::kAppend);
  EXPECT_FAILURE(kBadFileMode, WriteAt(files, 1, 1, ByteString("x")));
  EXPECT_FAILURE(kBadFileMode, WriteAt(files, 77, 1, ByteString("x")));
  files.CloseAll();
  EXPECT_EQ(dir.Read("A.BAT"), "abc");
  EXPECT_EQ(dir.Read("B.BAT"), "def");
}

struct WriteFault {
  const char* name;
  std::string before;  // the file's bytes before the write
  Fault fault;         // what the write meets
  std::uint16_t expected;
  bool slotClosed;
  // The call that meets the fault: the write, or a read of the bytes back
  // through a handle of their own (the first such read of a file with bytes
  // to keep is the one that keeps them).
  HostCall call = HostCall::kWriteAtOffset;
  int occurrence = 1;
};

class WriteFaultTest : public SlotFixture,
                       public ::testing::WithParamInterface<WriteFault> {};

// A write that fails or falls short is taken back whole before the failure.
TEST_P(WriteFaultTest, LeavesTheFileAsItWas) {
  const WriteFault& c = GetParam();
  dir.Write("TARGET", c.before);
  files.OpenFile("TARGET", 5, OpenMode::kBinary);
  host.FailCall(c.call, c.occurrence, c.fault);
  EXPECT_FAILURE(c.expected,
                 WriteAt(files, 5, 1, ByteString("0123456789ABCDEF")));
  EXPECT_EQ(!files.IsOpen(5), c.slotClosed);
  // A slot that the full disk closed is free for the next open.
  if (c.slotClosed) files.OpenFile("TARGET", 5, OpenMode::kBinary);
  files.CloseAll();
  EXPECT_EQ(dir.Read("TARGET"), c.before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriteFaultTest,
    ::testing::Values(WriteFault{.name = "DiskFullOnEmpty",
                                 .before = "",
                                 .fault = Fault(HostError::kNone, 5),
                                 .expected = kDiskFull,
                                 .slotClosed = true},
                      WriteFault{.name = "DiskFullNothingTaken",
                                 .before = "",
                                 .fault = Fault(HostError::kNone, 0),
                                 .expected = kDiskFull,
                                 .slotClosed = true},
                      WriteFault{.name = "DiskFullInside",
                                 .before = Bytes(40, 'w'),
                                 .fault = Fault(HostError::kNone, 3),
                                 .expected = kDiskFull,
                                 .slotClosed = true},
                      WriteFault{.name = "DiskFullAcrossTheEnd",
                                 .before = Bytes(10, 'w'),
                                 .fault = Fault(HostError::kNone, 12),
                                 .expected = kDiskFull,
                                 .slotClosed = true},
                      WriteFault{.name = "WriteFault",
                                 .before = "",
                                 .fault = Fault(HostError::kWriteFault, 4),
                                 .expected = kDeviceFault,
                                 .slotClosed = false},
                      WriteFault{.name = "Locked",
                                 .before = Bytes(40, 'w'),
                                 .fault = Fault(HostError::kSharingConflict, 2),
                                 .expected = kPermissionDenied,
                                 .slotClosed = false},
                      WriteFault{.name = "ReadOnly",
                                 .before = Bytes(40, 'w'),
                                 .fault = Fault(HostError::kAccessDenied),
                                 .expected = kPathFileAccessError,
                                 .slotClosed = false},
                      WriteFault{.name = "DeviceError",
                                 .before = "",
                                 .fault = Fault(HostError::kDeviceError),
                                 .expected = kDeviceIoError,
                                 .slotClosed = false},
                      // A write the driver lost reads back otherwise.
                      WriteFault{.name = "DroppedOnEmpty",
                                 .before = "",
                                 .fault = Fault::Dropped(),
                                 .expected = kDeviceFault,
                                 .slotClosed = false},
                      WriteFault{.name = "DroppedInside",
                                 .before = Bytes(40, 'w'),
                                 .fault = Fault::Dropped(),
                                 .expected = kDeviceFault,
                                 .slotClosed = false},
                      WriteFault{.name = "ReadBackFailsOnEmpty",
                                 .before = "",
                                 .fault = Fault(HostError::kDeviceError),
                                 .expected = kDeviceIoError,
                                 .slotClosed = false,
                                 .call = HostCall::kReadAnewAtOffset},
                      WriteFault{.name = "ReadBackFailsInside",
                                 .before = Bytes(40, 'w'),
                                 .fault = Fault(HostError::kNotReady),
                                 .expected = kDiskNotReady,
                                 .slotClosed = false,
                                 .call = HostCall::kReadAnewAtOffset,
                                 .occurrence = 2}),
    CaseName());

struct ReplacementFault {
  const char* name;
  std::vector<std::pair<HostCall, Fault>> faults;
  std::uint16_t expected;  // 0: memory runs out instead
  bool slotClosed;
};

// An empty file written whole goes by way of a temporary file: whatever
// fails, the file stays empty and no temporary is left, with unnamed and with
// named temporaries alike. In place, the same short write with a cut that
// fails would leave the first bytes.
TEST(ReplacementTest, AFailedReplacementLeavesTheFileEmptyAndNoTemporary) {
  const ReplacementFault cases[] = {
      {"write stops short, a cut would fail too",
       {{HostCall::kWriteAtOffset, Fault(HostError::kNone, 5)},
        {HostCall::kTruncate, Fault(HostError::kDeviceError)}},
       kDiskFull,
       true},
      {"write refused after some bytes",
       {{HostCall::kWriteAtOffset, Fault(HostError::kWriteFault, 4)}},
       kDeviceFault,
       false},
      {"flush fails",
       {{HostCall::kFlush, Fault(HostError::kWriteFault)}},
       kDeviceFault,
       false},
      {"flush finds the disk full",
       {{HostCall::kFlush, Fault(HostError::kDeviceFull)}},
       kDiskFull,
       true},
      {"memory runs out", {{HostCall::kFlush, Fault::OutOfMemory()}}, 0, false},
  };
  for (NativeTemporaries temporaries : kNativeTemporaries) {
    for (const ReplacementFault& c : cases) {
      SCOPED_TRACE(c.name);
      ScratchDir dir;
      const std::unique_ptr<NativeHost> real =
          MakeNativeHost(dir.path(), temporaries);
      FaultyFiles host(real->files());
      StringSpace space;
      FileSlots files(host, space);
      // Made by the slot, as the run makes it: a file found would go by
      // way of an unnamed temporary alone.
      files.OpenFile("ZIZI.BAT", 5, OpenMode::kBinary);
      for (const auto& [call, fault] : c.faults) host.FailCall(call, 1, fault);
      const ByteString text("run w=zizi\r\n");
      if (c.expected == 0) {
        EXPECT_THROW(WriteAt(files, 5, 1, text), std::bad_alloc);
      } else {
        EXPECT_FAILURE(c.expected, WriteAt(files, 5, 1, text));
        EXPECT_EQ(!files.IsOpen(5), c.slotClosed);
      }
      if (files.IsOpen(5)) {
        // The position stayed at the first byte.
        dir.Write("ZIZI.BAT", "abc");
        EXPECT_EQ(ReadBytes(files, 5, 3).view(), "abc");
        dir.Write("ZIZI.BAT", "");
      }
      files.CloseAll();
      EXPECT_EQ(dir.Snapshot(),
                (std::map<std::string, std::string>{{"ZIZI.BAT", ""}}));
    }
  }
}

// A commit the host refuses (a rename over a file bound there, or one that
// another program holds) leaves the old file, which is then written where it
// is, flushed, and no temporary stays.
TEST(ReplacementTest, ARefusedCommitWritesTheFileInPlace) {
  for (NativeTemporaries temporaries : kNativeTemporaries) {
    ScratchDir dir;
    const std::unique_ptr<NativeHost> real =
        MakeNativeHost(dir.path(), temporaries);
    FaultyFiles host(real->files());
    StringSpace space;
    FileSlots files(host, space);
    files.OpenFile("ZIZI.BAT", 5, OpenMode::kBinary);
    host.FailCall(HostCall::kCommitReplacement, 1,
                  Fault(HostError::kSharingConflict));
    WriteAt(files, 5, 1, ByteString("run w=zizi\r\n"));
    EXPECT_EQ(files.FileLength(5), 12);
    files.CloseAll();
    EXPECT_EQ(
        dir.Snapshot(),
        (std::map<std::string, std::string>{{"ZIZI.BAT", "run w=zizi\r\n"}}));
    // The temporary and then the file itself were flushed.
    EXPECT_EQ(
        std::count(host.calls().begin(), host.calls().end(), HostCall::kFlush),
        2);
  }
}

// The slot holds the new file once it is committed: the old one's handle is
// closed then, once, and a close that fails is the write's failure.
TEST(ReplacementTest, TheOldFileIsClosedAndItsCloseChecked) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "the close is refused" : "the close succeeds");
    ScratchDir dir;
    const std::unique_ptr<NativeHost> real =
        MakeNativeHost(dir.path(), kNativeTemporaries[0]);
    FaultyFiles host(real->files());
    StringSpace space;
    FileSlots files(host, space);
    files.OpenFile("ZIZI.BAT", 5, OpenMode::kBinary);
    if (refused) host.FailCall(HostCall::kClose, 1, Fault(HostError::kOther));
    const ByteString text("run w=zizi\r\n");
    if (refused) {
      EXPECT_FAILURE(kPathFileAccessError, WriteAt(files, 5, 1, text));
    } else {
      WriteAt(files, 5, 1, text);
    }
    EXPECT_EQ(Count(host, HostCall::kCommitReplacement), 1);
    EXPECT_EQ(Count(host, HostCall::kClose), 1) << "the old handle";
    files.CloseAll();
    EXPECT_EQ(Count(host, HostCall::kClose), 2);
  }
}

// A file that another process wrote into while its replacement was made is
// that process's: the write is passed over with no failure, and nothing of
// it lands, neither there nor beside it.
TEST(ReplacementTest, ACommitThatFindsTheFileWrittenLeavesItToItsWriter) {
  ScratchDir dir;
  const std::unique_ptr<NativeHost> real =
      MakeNativeHost(dir.path(), kNativeTemporaries[0]);
  FaultyFiles host(real->files());
  StringSpace space;
  FileSlots files(host, space);
  files.OpenFile("ZIZI.BAT", 5, OpenMode::kBinary);
  host.FailCall(HostCall::kCommitReplacement, 1,
                Fault(HostError::kNoLongerEmpty));
  WriteAt(files, 5, 1, ByteString("run w=zizi\r\n"));
  EXPECT_EQ(Count(host, HostCall::kWriteAtOffset), 1);  // the temporary's
  files.CloseAll();
  EXPECT_EQ(dir.Snapshot(),
            (std::map<std::string, std::string>{{"ZIZI.BAT", ""}}));
}

TEST_F(ByteIoTest, AReplacedFileKeepsItsNameModeAndOwner) {
  dir.Write("zizi.bat", "");
#if !defined(_WIN32)
  ASSERT_EQ(::chmod(dir.PathOf("zizi.bat").c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir.PathOf("zizi.bat").c_str(), UnprivilegedUid(),
                      UnprivilegedGid()),
              0);
  }
#endif
  files.OpenFile("ZIZI.BAT", 77, OpenMode::kAppend);
  files.OpenFile("ZIZI.BAT", 5, OpenMode::kBinary);
  WriteAt(files, 5, 1, ByteString("text\r\n\x1a"));
  // The slot holds the new file, its position past the bytes written.
  EXPECT_EQ(files.FileLength(5), 7);
  EXPECT_EQ(ReadBytes(files, 5, 1).view(), "");
  files.CloseAll();
  EXPECT_EQ(dir.Snapshot(),
            (std::map<std::string, std::string>{{"zizi.bat", "text\r\n\x1a"}}));
#if !defined(_WIN32)
  struct stat info;
  ASSERT_EQ(::stat(dir.PathOf("zizi.bat").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, UnprivilegedUid());
    EXPECT_EQ(info.st_gid, UnprivilegedGid());
  }
#endif
}

// A read-only slot is refused by the write itself, as for any file.
TEST_F(ByteIoTest, AnEmptyFileOpenForReadingOnlyIsNotReplaced) {
  dir.Write("ZIZI.BAT", "");
  host.FailCall(HostCall::kOpen, 1, {HostError::kAccessDenied});
  host.FailCall(HostCall::kOpen, 2, {HostError::kAccessDenied});
  files.OpenFile("ZIZI.BAT", 5, OpenMode::kBinary);
  ASSERT_EQ(Count(host, HostCall::kOpen), 3);  // granted reading only
  EXPECT_FAILURE(kPathFileAccessError, WriteAt(files, 5, 1, ByteString("x")));
  EXPECT_EQ(Count(host, HostCall::kBeginReplacement), 0);
  files.CloseAll();
  EXPECT_EQ(dir.Read("ZIZI.BAT"), "");
}

// Symbolic links are POSIX's alone here.
#if !defined(_WIN32)
// Through a symbolic link the file it points to is written in place, and the
// link stays.
TEST_F(ByteIoTest, ALinkToAnEmptyFileIsWrittenWhereItPoints) {
  dir.Write("TARGET.BAT", "");
  ASSERT_EQ(::symlink("TARGET.BAT", dir.PathOf("ZIZI.BAT").c_str()), 0);
  files.OpenFile("ZIZI.BAT", 5, OpenMode::kBinary);
  WriteAt(files, 5, 1, ByteString("run w=zizi\r\n"));
  files.CloseAll();
  EXPECT_EQ(dir.Snapshot(), (std::map<std::string, std::string>{
                                {"TARGET.BAT", "run w=zizi\r\n"},
                                {"ZIZI.BAT", "<link TARGET.BAT>"}}));
  EXPECT_EQ(Count(host, HostCall::kCommitReplacement), 0);
}

// In place, a take-back that fails is not passed over: its failure is the one
// raised, and the bytes it could not undo stay.
TEST_F(ByteIoTest, AFailedTakeBackRaisesItsOwnFailure) {
  dir.Write("TARGET.BAT", "");
  ASSERT_EQ(::symlink("TARGET.BAT", dir.PathOf("ZIZI.BAT").c_str()), 0);
  files.OpenFile("ZIZI.BAT", 5, OpenMode::kBinary);
  host.FailCall(HostCall::kWriteAtOffset, 1, Fault(HostError::kNone, 5));
  host.FailCall(HostCall::kTruncate, 1, Fault(HostError::kDeviceError));
  EXPECT_FAILURE(kDeviceIoError,
                 WriteAt(files, 5, 1, ByteString("run w=zizi\r\n")));
  files.CloseAll();
  EXPECT_EQ(dir.Read("TARGET.BAT"), "run w");
}
#endif

TEST_F(ByteIoTest, AFailedWriteLeavesThePositionAndPutsBackOnlyWhatChanged) {
  const std::string workspace = "0123456789abcdefghijklmnopqrstuvwxyz";
  dir.Write("ZIZI.ZOR", workspace);
  files.OpenFile("ZIZI.ZOR", 44, OpenMode::kBinary);
  host.FailCall(HostCall::kWriteAtOffset, 1, Fault(HostError::kWriteFault, 3));
  EXPECT_FAILURE(kDeviceFault, WriteAt(files, 44, 5, ByteString("HEADER!!")));
  EXPECT_EQ(host.writeCounts(), (std::vector<std::size_t>{8, 3}));
  EXPECT_EQ(ReadBytes(files, 44, 4).view(), "0123");
  files.CloseAll();
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), workspace);
}

// The bytes a write covers are kept from a read through a handle of their
// own, never through the one that writes: a driver may drop a write through
// a handle it has read from.
TEST_F(ByteIoTest, TheBytesToTakeBackAreNotReadThroughTheWritingHandle) {
  dir.Write("ZIZI.ZOR", Bytes(20, 'w'));
  files.OpenFile("ZIZI.ZOR", 44, OpenMode::kBinary);
  WriteAt(files, 44, 1, ByteString("HEADER!!"));
  files.CloseAll();
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), "HEADER!!" + Bytes(12, 'w'));
  EXPECT_EQ(Count(host, HostCall::kReadAtOffset), 0);
  EXPECT_EQ(Count(host, HostCall::kReadAnewAtOffset), 2);
}

// Bytes the caller read already are what a failed write puts back; none is
// read for them, and the one read left is the read-back.
TEST_F(ByteIoTest, BytesReadBeforeAreWhatAFailedWritePutsBack) {
  dir.Write("ZIZI.ZOR", "0123456789");
  const ByteString header("01234567");
  files.OpenFile("ZIZI.ZOR", 44, OpenMode::kBinary);
  host.FailCall(HostCall::kWriteAtOffset, 1, Fault(HostError::kWriteFault, 3));
  EXPECT_FAILURE(kDeviceFault,
                 WriteAt(files, 44, 1, ByteString("HEADER!!"), &header));
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), "0123456789");
  EXPECT_EQ(Count(host, HostCall::kReadAnewAtOffset), 0);
  WriteAt(files, 44, 1, ByteString("HEADER!!"), &header);
  files.CloseAll();
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), "HEADER!!89");
  EXPECT_EQ(Count(host, HostCall::kReadAnewAtOffset), 1);
}

// A read-back that comes back short has lost the rest, zeros included.
TEST_F(ByteIoTest, AShortReadBackIsAWriteThatDidNotStay) {
  dir.Write("ZIZI.ZOR", Bytes(20, 'w'));
  files.OpenFile("ZIZI.ZOR", 44, OpenMode::kBinary);
  host.FailCall(HostCall::kReadAnewAtOffset, 2, Fault(HostError::kNone, 4));
  EXPECT_FAILURE(
      kDeviceFault,
      WriteAt(files, 44, 1, ByteString(std::string("HEAD\0\0\0\0", 8))));
  files.CloseAll();
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), Bytes(20, 'w'));
}

// A file that may be written but not read back (a handle of its own for
// reading refused) is taken at its flushed write's word.
TEST_F(ByteIoTest, AReadBackRefusedForAccessIsNoFailure) {
  dir.Write("ZIZI.ZOR", Bytes(20, 'w'));
  files.OpenFile("ZIZI.ZOR", 44, OpenMode::kBinary);
  host.FailCall(HostCall::kReadAnewAtOffset, 2, {HostError::kAccessDenied});
  WriteAt(files, 44, 1, ByteString("HEADER!!"));
  files.CloseAll();
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), "HEADER!!" + Bytes(12, 'w'));
}

TEST_F(ByteIoTest, ReadFaultsKeepTheSlotOpen) {
  dir.Write("A.BAT", "abcdef");
  files.OpenFile("A.BAT", 4, OpenMode::kBinary);
  host.FailCall(HostCall::kReadAtOffset, 1, {HostError::kDeviceError});
  EXPECT_FAILURE(kDeviceIoError, ReadBytes(files, 4, 6));
  host.FailCall(HostCall::kReadAtOffset, 2, {HostError::kSharingConflict});
  EXPECT_FAILURE(kPermissionDenied, ReadBytes(files, 4, 6));
  EXPECT_EQ(ReadBytes(files, 4, 6).view(), "abcdef");
}

}  // namespace
}  // namespace demoprep
