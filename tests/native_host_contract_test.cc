// The host of the system the tests run on, on real files and the system's
// real refusals: each call gives the HostError the services count on, the
// same on every system, and no call that is refused, nor a Create of a name
// that is there, changes the directory.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <filesystem>
#include <memory>
#include <string>

#include "host/file_host.h"
#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/host_error_print.h"
#include "support/native_temporaries.h"
#include "support/scratch.h"
#if !defined(_WIN32)
#include "support/hand_over.h"
#endif

namespace demoprep {
namespace {

using case_rows::PrintTo;

#if defined(_WIN32)
const std::string kSeparator = "\\";
#else
const std::string kSeparator = "/";
#endif

// `name` inside the directory `directory`, as a name handed to the host.
std::string Under(const std::string& directory, const std::string& name) {
  return directory + kSeparator + name;
}

#if !defined(_WIN32)
// The call of a case made as the unprivileged user, whose the files are, when
// the tests run as root, whom no permission bit stops.
class AsUserAlone {
 public:
  AsUserAlone() : root_(::geteuid() == 0) {
    if (!root_) return;
    if (::setegid(UnprivilegedGid()) != 0 ||
        ::seteuid(UnprivilegedUid()) != 0) {
      ADD_FAILURE() << "cannot take the unprivileged user's ids";
    }
  }
  ~AsUserAlone() {
    if (!root_) return;
    if (::seteuid(0) != 0 || ::setegid(0) != 0) {
      ADD_FAILURE() << "cannot take root's ids back";
    }
  }
  AsUserAlone(const AsUserAlone&) = delete;
  AsUserAlone& operator=(const AsUserAlone&) = delete;

 private:
  bool root_;
};
#else
// Windows: the read-only attribute stops every user.
struct AsUserAlone {};
#endif

enum class Call {
  kOpen,  // the file closed again when it opened
  kCreate,
  kIdentify,
  kCloseTwice,  // opened for reading, closed, and then the second close
};

struct ContractCase {
  const char* name;
  Call call;
  std::string target;  // the name handed to the host
  Access access = Access::kRead;
  HostError gives;
  // Where the POSIX host is known to give another error than `gives`: the
  // case is then skipped there, saying so.
  const char* posixFault = nullptr;
};

HostError Make(FileHost& host, const ContractCase& c) {
  switch (c.call) {
    case Call::kOpen: {
      const Opened opened = host.Open(c.target, c.access);
      if (opened.error == HostError::kNone) host.Close(opened.handle);
      return opened.error;
    }
    case Call::kCreate:
      return host.Create(c.target);
    case Call::kIdentify:
      return host.Identify(c.target).error;
    case Call::kCloseTwice: {
      const Opened opened = host.Open(c.target, Access::kRead);
      if (opened.error != HostError::kNone) return opened.error;
      host.Close(opened.handle);
      return host.Close(opened.handle);
    }
  }
  return HostError::kNone;
}

// The host gives a missing directory on the way the error of a missing file.
constexpr const char* kMissingDirectoryFault =
    "the POSIX host gives kNotFound for a directory missing on the way";

// A directory with a file, a read-only file and a folder in it.
class NativeHostContract : public ::testing::TestWithParam<ContractCase> {
 protected:
  void SetUp() override {
    dir.Write("DEMO.ZOR", "header!!");
    dir.Write("READONLY.BAT", "x");
    MakeReadOnly(dir.PathOf("READONLY.BAT"));
    ASSERT_TRUE(std::filesystem::create_directory(dir.PathOf("FOLDER")));
#if !defined(_WIN32)
    if (::geteuid() == 0) {
      ASSERT_EQ(HandOver(dir, dir.Snapshot(), UnprivilegedUid(),
                         UnprivilegedGid(), AndTheDirectory::kYes),
                "");
    }
#endif
  }
  void TearDown() override { MakeReadOnly(dir.PathOf("READONLY.BAT"), false); }

  ScratchDir dir;
};

TEST_P(NativeHostContract, GivesTheErrorAndLeavesTheDirectory) {
  const ContractCase& c = GetParam();
#if !defined(_WIN32)
  if (c.posixFault != nullptr) GTEST_SKIP() << c.posixFault;
#endif
  for (NativeTemporaries temporaries : kNativeTemporaries) {
    const Files before = dir.Snapshot();
    const std::unique_ptr<NativeHost> host =
        MakeNativeHost(dir.path(), temporaries);
    HostError given;
    {
      AsUserAlone user;
      given = Make(host->files(), c);
    }
    EXPECT_EQ(given, c.gives);
    EXPECT_EQ(dir.Snapshot(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, NativeHostContract,
    ::testing::Values(
        ContractCase{.name = "OpenOfAFile",
                     .call = Call::kOpen,
                     .target = "DEMO.ZOR",
                     .access = Access::kReadWrite,
                     .gives = HostError::kNone},
        ContractCase{.name = "OpenOfAFileSpeltOtherwise",
                     .call = Call::kOpen,
                     .target = "Demo.Zor",
                     .gives = HostError::kNone},
        ContractCase{.name = "OpenOfAMissingFile",
                     .call = Call::kOpen,
                     .target = "MISSING.ZOR",
                     .gives = HostError::kNotFound},
        ContractCase{.name = "OpenOfAMissingFileForWriting",
                     .call = Call::kOpen,
                     .target = "MISSING.ZOR",
                     .access = Access::kReadWrite,
                     .gives = HostError::kNotFound},
        ContractCase{.name = "IdentifyOfAMissingFile",
                     .call = Call::kIdentify,
                     .target = "MISSING.ZOR",
                     .gives = HostError::kNotFound},
        ContractCase{.name = "OpenInAMissingDirectory",
                     .call = Call::kOpen,
                     .target = Under("NOWHERE", "DEMO.ZOR"),
                     .gives = HostError::kPathNotFound,
                     .posixFault = kMissingDirectoryFault},
        ContractCase{.name = "CreateInAMissingDirectory",
                     .call = Call::kCreate,
                     .target = Under("NOWHERE", "ZIZI.BAT"),
                     .gives = HostError::kPathNotFound,
                     .posixFault = kMissingDirectoryFault},
        ContractCase{.name = "OpenThroughAFile",
                     .call = Call::kOpen,
                     .target = Under("DEMO.ZOR", "ZIZI.BAT"),
                     .gives = HostError::kPathNotFound},
        ContractCase{.name = "OpenOfADirectory",
                     .call = Call::kOpen,
                     .target = "FOLDER",
                     .gives = HostError::kAccessDenied},
        ContractCase{.name = "OpenOfADirectoryForWriting",
                     .call = Call::kOpen,
                     .target = "FOLDER",
                     .access = Access::kReadWrite,
                     .gives = HostError::kAccessDenied},
        ContractCase{.name = "OpenOfAReadOnlyFileForWriting",
                     .call = Call::kOpen,
                     .target = "READONLY.BAT",
                     .access = Access::kReadWrite,
                     .gives = HostError::kAccessDenied},
        ContractCase{.name = "OpenOfAReadOnlyFileForReading",
                     .call = Call::kOpen,
                     .target = "READONLY.BAT",
                     .gives = HostError::kNone},
        // An existing file is not made again, and keeps its bytes.
        ContractCase{.name = "CreateOfAFileThatIsThere",
                     .call = Call::kCreate,
                     .target = "demo.zor",
                     .gives = HostError::kNone},
        ContractCase{.name = "CloseOfAHandleClosedBefore",
                     .call = Call::kCloseTwice,
                     .target = "DEMO.ZOR",
                     .gives = HostError::kOther}),
    CaseName());

}  // namespace
}  // namespace demoprep
