// Folders of any name, seen from outside: the built program run in a folder
// whose name is in another script, holds a blank or makes a path past 260
// characters, named as DIR or started there. The run completes and the files
// are those a run makes anywhere else, byte for byte; a refusal names such a
// folder as it was given. On Windows the names go through UTF-16; on POSIX
// they are bytes, which no step may change.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;
namespace fs = std::filesystem;

#if defined(_WIN32)
const std::string kLineEnd = "\r\n";  // standard error is text there
#else
const std::string kLineEnd = "\n";
#endif

struct FolderCase {
  const char* name;
  std::string folder;  // the folder's own name, in UTF-8
  // When not 0: folders of that name, one in another, until the path from
  // the root has at least this many characters.
  std::size_t pathLength = 0;
};

// The demonstration folder of `c` inside `parent`, made.
std::string MakeFolder(const ScratchDir& parent, const FolderCase& c) {
  std::string path = parent.PathOf(c.folder);
  while (NativePath(path).native().size() < c.pathLength) {
    path += "/" + c.folder;
  }
  fs::create_directories(NativePath(path));
  return path;
}

void LayIn(const std::string& folder, const Files& files) {
  for (const auto& [name, bytes] : files) {
    std::ofstream out(NativePath(folder + "/" + name),
                      std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out) << name;
  }
}

// Every file of `folder` with its bytes; the nested folders of a long path
// are left out.
Files FilesIn(const std::string& folder) {
  Files files;
#if defined(_WIN32)
  // The C runtime's directory listing stops at 260 characters; the system's
  // own does not, given the path whole.
  std::wstring path = L"\\\\?\\" + NativePath(folder).wstring();
  std::replace(path.begin(), path.end(), L'/', L'\\');
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return files;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    std::ifstream in(fs::path(path + L"\\" + found.cFileName),
                     std::ios::binary);
    files[PathText(found.cFileName)] =
        std::string(std::istreambuf_iterator<char>(in), {});
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
#else
  for (const auto& entry : fs::directory_iterator(NativePath(folder))) {
    std::error_code error;
    if (entry.is_directory(error)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[PathText(entry.path().filename())] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
#endif
  return files;
}

ChildResult RunIn(const std::string& where,
                  std::vector<std::string> arguments) {
  ChildOptions options;
  options.arguments = std::move(arguments);
  return RunChild(DemoprepBinary(), where, options);
}

class FolderNameTable : public ::testing::TestWithParam<FolderCase> {
 protected:
  void SetUp() override {
    folder_ = MakeFolder(scratch_, GetParam());
    ASSERT_NO_FATAL_FAILURE(LayIn(folder_, FreshDemonstration()));
    // What the same commands print in a folder of a plain name.
    Lay(twin_, FreshDemonstration());
  }

  ScratchDir scratch_;
  ScratchDir twin_;
  std::string folder_;
};

TEST_P(FolderNameTable, NamedAsDirIsPrepared) {
  ScratchDir started;
  Lay(started, FreshDemonstration());

  const ChildResult dry = RunIn(started.path(), {"--dry-run", folder_});
  EXPECT_EQ(dry.exitStatus, 0) << ::testing::PrintToString(dry.standardError);
  EXPECT_EQ(dry.standardOutput, RunIn(twin_.path(), {"-n"}).standardOutput);
  EXPECT_EQ(FilesIn(folder_), FreshDemonstration());

  const ChildResult run = RunIn(started.path(), {folder_});
  EXPECT_EQ(run.exitStatus, 0) << ::testing::PrintToString(run.standardError);
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(FilesIn(folder_), PreparedDemonstration());
  EXPECT_EQ(started.Snapshot(), FreshDemonstration());
}

TEST_P(FolderNameTable, StartedThereIsPrepared) {
#if defined(_WIN32)
  if (NativePath(folder_).native().size() >= 260) {
    // CreateProcessW gives no process a current folder that long, under
    // wine as on a Windows whose long paths are off.
    GTEST_SKIP() << "no process starts in a folder past 260 characters here";
  }
#endif
  const ChildResult dry = RunIn(folder_, {"-n"});
  EXPECT_EQ(dry.exitStatus, 0) << ::testing::PrintToString(dry.standardError);
  EXPECT_EQ(dry.standardOutput, RunIn(twin_.path(), {"-n"}).standardOutput);

  const ChildResult run = RunIn(folder_, {});
  EXPECT_EQ(run.exitStatus, 0) << ::testing::PrintToString(run.standardError);
  EXPECT_EQ(run.standardError, "");
  EXPECT_EQ(FilesIn(folder_), PreparedDemonstration());
}

// A folder that is not there is refused in a line that names it exactly as
// it was given, in UTF-8 on a redirected standard error.
TEST_P(FolderNameTable, AMissingOneIsNamedAsGiven) {
  const std::string missing = folder_ + "-missing";
  const ChildResult result = RunIn(scratch_.path(), {missing});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.standardOutput, "");
  const std::string start = "demoprep: cannot enter '" + missing + "': ";
  EXPECT_EQ(result.standardError.rfind(start, 0), 0u)
      << ::testing::PrintToString(result.standardError);
  ASSERT_GT(result.standardError.size(), start.size() + kLineEnd.size());
  EXPECT_EQ(result.standardError.find(kLineEnd),
            result.standardError.size() - kLineEnd.size())
      << "one line";
}

const FolderCase kFolderCases[] = {
    FolderCase{.name = "Cyrillic", .folder = "Демо"},
    FolderCase{.name = "Japanese", .folder = "デモ"},
    FolderCase{.name = "Emoji", .folder = "demo-😀"},
    FolderCase{.name = "Blank", .folder = "my demo"},
    FolderCase{.name = "Accented", .folder = "Démos"},
    FolderCase{.name = "PathPast270",
               .folder = "a-folder-of-forty-characters-in-its-name",
               .pathLength = 270},
    FolderCase{.name = "PathPast270InCyrillic",
               .folder = "Демонстрация-в-папке-с-длинным-именем",
               .pathLength = 270},
#if !defined(_WIN32)
    // Bytes that are no UTF-8, which a POSIX name may hold.
    FolderCase{.name = "NotUtf8", .folder = "demo-\xff\xfe"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Names, FolderNameTable,
                         ::testing::ValuesIn(kFolderCases), CaseName());

}  // namespace
}  // namespace demoprep
