// The built program started with one of its standard descriptors closed, as
// `demoprep <&-` or `demoprep 2>&-` would start it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "host/posix/posix_process.h"
#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/emulation.h"
#include "support/pty.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

struct ClosedCase {
  const char* name;
  int descriptor;  // closed before the program starts
};

class ClosedStandardDescriptorTest : public testing::TestWithParam<ClosedCase> {
};

// No file of the run lands on a closed standard descriptor, so output meant
// for it (here a line on standard output and standard error after every file
// write) goes nowhere, and every file is exactly what the run makes.
TEST_P(ClosedStandardDescriptorTest, TheFilesGetNothingMeantForIt) {
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setsid();  // no controlling terminal: the screen is nowhere
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
    ::close(GetParam().descriptor);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(125);
    const char* program = DEMOPREP_FAULTY_BINARY;
    ExecBuiltProgram(program, program, {"stray-diagnostics"});
    ::_exit(127);
  }
  int status = WaitForChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.Snapshot(), PreparedDemonstration());
}

// What stands in for a closed descriptor takes what is written to it: the
// dry run's report, written to a closed standard output, is written, and
// the dry run tells its verdict.
TEST_P(ClosedStandardDescriptorTest, TheDryRunStillTellsItsVerdict) {
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
    ::close(GetParam().descriptor);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(125);
    ExecBuiltProgram(DemoprepBinary(), "demoprep", {"--dry-run"});
    ::_exit(127);
  }
  int status = WaitForChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir.Snapshot(), FreshDemonstration());
}

// Whatever the program opens first, no file of the run can take a closed
// descriptor's number, and output and error take what is written to them.
// Told from a child: 0 when so, else what was not.
TEST_P(ClosedStandardDescriptorTest, IsTakenBeforeAnyFileIsOpened) {
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  const int closed = GetParam().descriptor;
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(closed);
    PosixProcess::Prepare();
    const int file = ::open(dir.PathOf("ZIZI.ZOR").c_str(), O_RDWR);
    if (file <= 2) ::_exit(1);
    if (closed > 0 && ::write(closed, "x", 1) != 1) ::_exit(2);
    ::_exit(0);
  }
  int status = WaitForChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: a file took the closed descriptor's number; 2: it takes no write";
  EXPECT_EQ(dir.Snapshot(), FreshDemonstration());
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedStandardDescriptorTest,
    testing::Values(ClosedCase{.name = "InputClosed", .descriptor = 0},
                    ClosedCase{.name = "OutputClosed", .descriptor = 1},
                    ClosedCase{.name = "ErrorClosed", .descriptor = 2}),
    CaseName());

}  // namespace
}  // namespace demoprep
