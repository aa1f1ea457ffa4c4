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
#include "host/file_probes.h"
#include "prep/refusal_words.h"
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
// Windows: the read-only attribute stops every user. Its constructor keeps
// the object from counting as an unused variable.
struct AsUserAlone {
  AsUserAlone() {}
};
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

// A directory with a file, a read-only file and a folder in it.
class ContractDirectory {
 protected:
  ContractDirectory() { Lay(); }
  ~ContractDirectory() { MakeReadOnly(dir.PathOf("READONLY.BAT"), false); }
  ContractDirectory(const ContractDirectory&) = delete;
  ContractDirectory& operator=(const ContractDirectory&) = delete;
  void Lay() {
    dir.Write("DEMO.ZOR", "header!!");
    dir.Write("ZIZI.ZOR", "header!!");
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

  ScratchDir dir;
};

class NativeHostContract : public ContractDirectory,
                           public ::testing::TestWithParam<ContractCase> {};

TEST_P(NativeHostContract, GivesTheErrorAndLeavesTheDirectory) {
  const ContractCase& c = GetParam();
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

const ContractCase kContractCases[] = {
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
#if defined(_WIN32)
    // POSIX gives one error, ENOENT, for a missing file and for a
    // missing directory on its way; telling them apart would cost a
    // look-up that no run needs, since the program's names have no
    // directory in them.
    ContractCase{.name = "OpenInAMissingDirectory",
                 .call = Call::kOpen,
                 .target = Under("NOWHERE", "DEMO.ZOR"),
                 .gives = HostError::kPathNotFound},
    ContractCase{.name = "CreateInAMissingDirectory",
                 .call = Call::kCreate,
                 .target = Under("NOWHERE", "ZIZI.BAT"),
                 .gives = HostError::kPathNotFound},
#endif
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
                 .gives = HostError::kOther},
};

INSTANTIATE_TEST_SUITE_P(Calls, NativeHostContract,
                         ::testing::ValuesIn(kContractCases), CaseName());

// --- Probes ----------------------------------------------------------------

enum class Probe { kEntryOf, kOpen, kCreate, kReplacement };

struct ProbeCase {
  const char* name;
  Probe probe;
  std::string target;  // the name handed to the probe
  Access access = Access::kRead;
  std::string entry;  // the entry the probe names, as spelt on disk
  // ProbeReplacement: the file held, whose handle and identity it is given.
  const char* held = "DEMO.ZOR";
};

// The system's words as the report shows them: one line, no closing period.
void ExpectOneLineReason(const std::string& reason) {
  ASSERT_FALSE(reason.empty());
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_NE(reason.back(), '.') << reason;
}

// What a probe told, then what the call it stands for met.
void ExpectTheCallMeets(FileHost& files, const ProbeCase& c,
                        const Probed& probed, FileProbes& probes) {
  switch (c.probe) {
    case Probe::kEntryOf:
      return;
    case Probe::kOpen: {
      const Opened opened = files.Open(c.target, c.access);
      EXPECT_EQ(probed.error, opened.error);
      if (opened.error != HostError::kNone) break;
      EXPECT_EQ(probed.identity, opened.identity);
      EXPECT_EQ(probed.length, opened.length);
      files.Close(opened.handle);
      break;
    }
    case Probe::kCreate:
      EXPECT_EQ(probed.error, files.Create(c.target));
      break;
    case Probe::kReplacement: {
      const Opened held = files.Open(c.held, Access::kReadWrite);
      ASSERT_EQ(held.error, HostError::kNone);
      const Probed asked =
          probes.ProbeReplacement(c.target, held.handle, held.identity);
      EXPECT_EQ(asked.error, probed.error);
      EXPECT_EQ(asked.error == HostError::kNone,
                files.BeginReplacement(c.target, held.handle, held.identity) !=
                    nullptr);
      files.Close(held.handle);
      break;
    }
  }
  if (probed.error == HostError::kNone) {
    EXPECT_EQ(ProbedWords(probed), "");
  } else {
    ExpectOneLineReason(ProbedWords(probed));
  }
}

class NativeProbesContract : public ContractDirectory,
                             public ::testing::TestWithParam<ProbeCase> {};

// Each probe names the entry the name finds, tells what the call it stands
// for then meets, and changes nothing in the directory itself.
TEST_P(NativeProbesContract, TellWhatTheCallMeetsAndChangeNothing) {
  const ProbeCase& c = GetParam();
  for (NativeTemporaries temporaries : kNativeTemporaries) {
    const Files before = dir.Snapshot();
    const std::unique_ptr<NativeHost> host =
        MakeNativeHost(dir.path(), temporaries);
    FileProbes& probes = host->probes();
    AsUserAlone user;
    Probed probed;
    switch (c.probe) {
      case Probe::kEntryOf:
        probed.entry = probes.EntryOf(c.target);
        break;
      case Probe::kOpen:
        probed = probes.ProbeOpen(c.target, c.access);
        break;
      case Probe::kCreate:
        probed = probes.ProbeCreate(c.target);
        break;
      case Probe::kReplacement: {
        const Opened held = host->files().Open(c.held, Access::kReadWrite);
        ASSERT_EQ(held.error, HostError::kNone);
        probed = probes.ProbeReplacement(c.target, held.handle, held.identity);
        host->files().Close(held.handle);
        break;
      }
    }
    EXPECT_EQ(probed.entry, c.entry);
    EXPECT_EQ(dir.Snapshot(), before) << "the probe changed the directory";
    ExpectTheCallMeets(host->files(), c, probed, probes);
    // What the call made is not the next pass's.
    std::filesystem::remove(dir.PathOf("ZIZI.BAT"));
  }
}

const ProbeCase kProbeCases[] = {
    ProbeCase{.name = "EntryOfAFile",
              .probe = Probe::kEntryOf,
              .target = "DEMO.ZOR",
              .entry = "DEMO.ZOR"},
    ProbeCase{.name = "EntryOfAFileSpeltOtherwise",
              .probe = Probe::kEntryOf,
              .target = "Demo.Zor",
              .entry = "DEMO.ZOR"},
    ProbeCase{.name = "EntryOfAFolder",
              .probe = Probe::kEntryOf,
              .target = "FOLDER",
              .entry = "FOLDER"},
    ProbeCase{.name = "EntryOfAMissingFile",
              .probe = Probe::kEntryOf,
              .target = "MISSING.ZOR",
              .entry = ""},
    ProbeCase{.name = "OpenOfAFile",
              .probe = Probe::kOpen,
              .target = "DEMO.ZOR",
              .access = Access::kReadWrite,
              .entry = "DEMO.ZOR"},
    ProbeCase{.name = "OpenOfAFileSpeltOtherwise",
              .probe = Probe::kOpen,
              .target = "demo.zor",
              .entry = "DEMO.ZOR"},
    ProbeCase{.name = "OpenOfAMissingFile",
              .probe = Probe::kOpen,
              .target = "MISSING.ZOR",
              .access = Access::kReadWrite,
              .entry = ""},
    ProbeCase{.name = "OpenInAMissingDirectory",
              .probe = Probe::kOpen,
              .target = Under("NOWHERE", "DEMO.ZOR"),
              .access = Access::kReadWrite,
              .entry = ""},
    ProbeCase{.name = "OpenThroughAFile",
              .probe = Probe::kOpen,
              .target = Under("DEMO.ZOR", "ZIZI.BAT"),
              .entry = ""},
    ProbeCase{.name = "OpenOfAFolder",
              .probe = Probe::kOpen,
              .target = "FOLDER",
              .access = Access::kReadWrite,
              .entry = "FOLDER"},
    ProbeCase{.name = "OpenOfAReadOnlyFileForWriting",
              .probe = Probe::kOpen,
              .target = "READONLY.BAT",
              .access = Access::kReadWrite,
              .entry = "READONLY.BAT"},
    ProbeCase{.name = "OpenOfAReadOnlyFileForReading",
              .probe = Probe::kOpen,
              .target = "READONLY.BAT",
              .entry = "READONLY.BAT"},
    // Create makes nothing where an entry is found, spelt so or not.
    ProbeCase{.name = "CreateOfAFileThatIsThere",
              .probe = Probe::kCreate,
              .target = "demo.zor",
              .entry = "DEMO.ZOR"},
    ProbeCase{.name = "CreateOfAMissingFile",
              .probe = Probe::kCreate,
              .target = "ZIZI.BAT",
              .entry = ""},
#if defined(_WIN32)
    // The POSIX probes ask of the directory the host works in, where
    // every name of the program's is: a name with a directory of its
    // own is none of them.
    ProbeCase{.name = "CreateInAMissingDirectory",
              .probe = Probe::kCreate,
              .target = Under("NOWHERE", "ZIZI.BAT"),
              .entry = ""},
#endif
    ProbeCase{.name = "ReplacementOfTheFileHeld",
              .probe = Probe::kReplacement,
              .target = "demo.zor",
              .entry = "DEMO.ZOR"},
    ProbeCase{.name = "ReplacementOfAnotherFile",
              .probe = Probe::kReplacement,
              .target = "DEMO.ZOR",
              .entry = "DEMO.ZOR",
              .held = "ZIZI.ZOR"},
    ProbeCase{.name = "ReplacementOfAMissingFile",
              .probe = Probe::kReplacement,
              .target = "MISSING.BAT",
              .entry = ""},
};

INSTANTIATE_TEST_SUITE_P(Calls, NativeProbesContract,
                         ::testing::ValuesIn(kProbeCases), CaseName());

}  // namespace
}  // namespace demoprep
