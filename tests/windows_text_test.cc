// The program's UTF-8 on the Windows side: the conversions to and from
// UTF-16, the command line wmain hands over, a folder of any name entered and
// worked in, the text that a console is given, and the words for a path too
// long. The test program itself has no UTF-8 code page, so a narrow call
// anywhere on the way would show here.
#include "host/windows/windows_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/windows/windows_console_text.h"
#include "host/windows/windows_directory.h"
#include "host/windows/windows_host.h"
#include "host/windows/windows_process.h"
#include "host/windows/windows_system_error.h"
#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;
namespace fs = std::filesystem;

struct SpellingCase {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

class SpellingTable : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(SpellingTable, ConvertsBothWays) {
  EXPECT_EQ(WideOf(GetParam().utf8), GetParam().wide);
  EXPECT_EQ(Utf8Of(GetParam().wide), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SpellingTable,
    ::testing::Values(
        SpellingCase{.name = "Empty", .utf8 = "", .wide = L""},
        SpellingCase{.name = "Ascii", .utf8 = "DEMO.ZOR", .wide = L"DEMO.ZOR"},
        SpellingCase{
            .name = "Latin", .utf8 = "D\xc3\xa9mos", .wide = L"D\u00e9mos"},
        SpellingCase{.name = "Cyrillic",
                     .utf8 = "\xd0\x94\xd0\xb5\xd0\xbc\xd0\xbe",
                     .wide = L"\u0414\u0435\u043c\u043e"},
        SpellingCase{.name = "Japanese",
                     .utf8 = "\xe3\x83\x87\xe3\x83\xa2",
                     .wide = L"\u30c7\u30e2"},
        // Past the first plane: a surrogate pair.
        SpellingCase{.name = "Emoji",
                     .utf8 = "demo-\xf0\x9f\x98\x80",
                     .wide = L"demo-\xd83d\xde00"}),
    CaseName());

TEST(WindowsTextTest, BytesOfNoSequenceBecomeTheReplacementCharacter) {
  EXPECT_EQ(WideOf("a\xff"
                   "b"),
            L"a\ufffdb");
  EXPECT_EQ(Utf8Of(std::wstring(L"a\xd800"
                                L"b")),
            "a\xef\xbf\xbd"
            "b");
}

struct CutCase {
  const char* name;
  std::string bytes;
  std::size_t whole;
};

class WholeUtf8Table : public ::testing::TestWithParam<CutCase> {};

TEST_P(WholeUtf8Table, StopsBeforeASequenceCutShort) {
  EXPECT_EQ(WholeUtf8Length(GetParam().bytes), GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, WholeUtf8Table,
    ::testing::Values(
        CutCase{.name = "Empty", .bytes = "", .whole = 0},
        CutCase{.name = "Ascii", .bytes = "abc", .whole = 3},
        CutCase{.name = "TwoOfTwo", .bytes = "a\xd0\x94", .whole = 3},
        CutCase{.name = "OneOfTwo", .bytes = "a\xd0", .whole = 1},
        CutCase{.name = "ThreeOfThree", .bytes = "\xe3\x83\x87", .whole = 3},
        CutCase{.name = "TwoOfThree", .bytes = "a\xe3\x83", .whole = 1},
        CutCase{.name = "FourOfFour", .bytes = "\xf0\x9f\x98\x80", .whole = 4},
        CutCase{.name = "ThreeOfFour", .bytes = "\xf0\x9f\x98", .whole = 0},
        CutCase{.name = "OneOfFour", .bytes = "ab\xf0", .whole = 2},
        // Nothing a later byte could finish: shown as it is.
        CutCase{.name = "StrayContinuation", .bytes = "a\x80", .whole = 2},
        CutCase{.name = "NoLeadByte", .bytes = "\xff", .whole = 1}),
    CaseName());

struct PieceCase {
  const char* name;
  std::wstring text;
  std::size_t most;
  std::size_t whole;
};

class WholeUtf16Table : public ::testing::TestWithParam<PieceCase> {};

TEST_P(WholeUtf16Table, KeepsASurrogatePairTogether) {
  EXPECT_EQ(WholeUtf16Length(GetParam().text, GetParam().most),
            GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, WholeUtf16Table,
    ::testing::Values(
        PieceCase{.name = "AllFits", .text = L"abc", .most = 3, .whole = 3},
        PieceCase{.name = "Cut", .text = L"abcd", .most = 3, .whole = 3},
        PieceCase{.name = "PairFits",
                  .text = L"a\xd83d\xde00",
                  .most = 3,
                  .whole = 3},
        PieceCase{.name = "PairWouldBeSplit",
                  .text = L"ab\xd83d\xde00",
                  .most = 3,
                  .whole = 2},
        PieceCase{.name = "PairAfterTheCut",
                  .text = L"abc\xd83d\xde00",
                  .most = 3,
                  .whole = 3},
        PieceCase{.name = "SecondHalfLast",
                  .text = L"\xd83d\xde00\xd83d\xde00",
                  .most = 2,
                  .whole = 2}),
    CaseName());

TEST(Utf8CommandLineTest, GivesEveryWordInUtf8) {
  std::wstring words[] = {L"demoprep.exe", L"-n",
                          L"C:\\\u0414\u0435\u043c\u043e",
                          L"\u30c7\u30e2 demo-\xd83d\xde00"};
  wchar_t* argv[] = {words[0].data(), words[1].data(), words[2].data(),
                     words[3].data(), nullptr};
  Utf8CommandLine line(4, argv);
  ASSERT_EQ(line.count(), 4);
  const std::vector<std::string> expected = {
      "demoprep.exe", "-n", "C:\\\xd0\x94\xd0\xb5\xd0\xbc\xd0\xbe",
      "\xe3\x83\x87\xe3\x83\xa2 demo-\xf0\x9f\x98\x80"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(line.values()[i], expected[i]) << i;
  EXPECT_EQ(line.values()[4], nullptr);
}

// Puts the test program's current folder back as it was found.
class CurrentFolderKept {
 public:
  CurrentFolderKept() : found_(::GetCurrentDirectoryW(0, nullptr), L'\0') {
    found_.resize(::GetCurrentDirectoryW(static_cast<DWORD>(found_.size()),
                                         found_.data()));
  }
  ~CurrentFolderKept() { ::SetCurrentDirectoryW(found_.c_str()); }

 private:
  std::wstring found_;
};

struct FolderCase {
  const char* name;
  std::string folder;          // in UTF-8
  std::size_t pathLength = 0;  // nested until the path is this long
};

class EnteredFolderTable : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    path_ = scratch_.PathOf(GetParam().folder);
    while (NativePath(path_).native().size() < GetParam().pathLength) {
      path_ += "\\" + GetParam().folder;
    }
    fs::create_directories(NativePath(path_));
  }

  ScratchDir scratch_;
  std::string path_;
};

// Wine enters a folder past 260 characters; Windows does where the process
// is long path aware and long paths are turned on, and this test program is
// not, so there the refusal says the path is too long.
bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"),
                          "wine_get_version") != nullptr;
}

TEST_P(EnteredFolderTable, IsEnteredByItsUtf8Name) {
  CurrentFolderKept kept;
  const std::string refused = WindowsProcess::EnterDirectory(path_);
  if (NativePath(path_).native().size() >= MAX_PATH && !UnderWine()) {
    EXPECT_EQ(refused, ReasonOf(ERROR_FILENAME_EXCED_RANGE));
    return;
  }
  ASSERT_EQ(refused, "");
  std::wstring current(::GetCurrentDirectoryW(0, nullptr), L'\0');
  current.resize(::GetCurrentDirectoryW(static_cast<DWORD>(current.size()),
                                        current.data()));
  std::wstring expected = NativePath(path_).wstring();
  std::replace(expected.begin(), expected.end(), L'/', L'\\');
  EXPECT_EQ(current, expected);
}

// The host made for such a folder finds its files there and spells what it
// finds in UTF-8.
TEST_P(EnteredFolderTable, TheHostWorksInIt) {
  const std::string name = GetParam().folder + ".BAT";
  std::ofstream(NativePath(path_ + "\\" + name), std::ios::binary) << "x";
  std::ofstream(NativePath(path_ + "\\DEMO.ZOR"), std::ios::binary) << "y";
  WindowsHost host(path_);
  const Opened opened = host.files().Open("DEMO.ZOR", Access::kRead);
  ASSERT_EQ(opened.error, HostError::kNone);
  EXPECT_EQ(opened.length, 1);
  host.files().Close(opened.handle);
  EXPECT_EQ(WindowsDirectory(path_).EntryOf(name), name);
  EXPECT_EQ(host.probes().ProbeCreate("NEW.BAT").error, HostError::kNone);
  EXPECT_EQ(host.probes().ProbeWrite(0, 10, 0).fits, 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, EnteredFolderTable,
    ::testing::Values(
        FolderCase{.name = "Cyrillic",
                   .folder = "\xd0\x94\xd0\xb5\xd0\xbc\xd0\xbe"},
        FolderCase{.name = "Japanese", .folder = "\xe3\x83\x87\xe3\x83\xa2"},
        FolderCase{.name = "Emoji", .folder = "demo-\xf0\x9f\x98\x80"},
        FolderCase{.name = "Blank", .folder = "my demo"},
        FolderCase{.name = "PathPast270",
                   .folder = "\xd0\x94\xd0\xb5\xd0\xbc\xd0\xbe-of-a-long-path",
                   .pathLength = 270}),
    CaseName());

TEST(WindowsTextTest, APathTooLongIsSaidToBe) {
  EXPECT_NE(ReasonOf(ERROR_FILENAME_EXCED_RANGE).find("path is too long"),
            std::string::npos);
  // The other codes keep the system's own words.
  EXPECT_EQ(ReasonOf(ERROR_PATH_NOT_FOUND).find("too long"), std::string::npos);
}

// What a console would be given, written as the program writes: a byte at a
// time, so that every character is cut at every place.
TEST(ConsoleTextTest, AConsoleIsGivenWholeCharactersInUtf16) {
  ScratchDir dir;
  std::FILE* file = ::_wfopen(NativePath(dir.PathOf("unused")).c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  std::wstring shown;
  std::vector<std::wstring> pieces;
  {
    ConsoleText text(file, [&](std::wstring_view piece) {
      pieces.emplace_back(piece);
      shown += piece;
    });
    ASSERT_NE(text.stream(), file);
    const std::string line =
        "demoprep: cannot enter '\xd0\x94\xd0\xb5\xd0\xbc\xd0\xbe \xe3\x83\x87"
        "\xe3\x83\xa2 \xf0\x9f\x98\x80': File not found\n";
    for (const char byte : line) std::fputc(byte, text.stream());
    std::fputs("\xd0", text.stream());  // a sequence never finished
  }
  std::fclose(file);
  EXPECT_EQ(shown,
            L"demoprep: cannot enter '\u0414\u0435\u043c\u043e \u30c7\u30e2 "
            L"\xd83d\xde00': File not found\r\n\ufffd");
  for (const std::wstring& piece : pieces) {
    EXPECT_FALSE(piece.find(L'\ufffd') != std::wstring::npos &&
                 piece != L"\ufffd")
        << "a character cut in two";
  }
  EXPECT_EQ(dir.Read("unused"), "");
}

// Standard error that is no console (the tests' is a pipe) is written as it
// is: its reader gets the UTF-8 bytes.
TEST(ConsoleTextTest, RedirectedStandardErrorIsLeftAlone) {
  const ConsoleText text;
  EXPECT_EQ(text.stream(), stderr);
}

}  // namespace
}  // namespace demoprep
