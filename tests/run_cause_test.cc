// A failed run's cause on standard error, for a script that ran the program
// with standard error redirected: one line, in the dry run's words, naming
// the file that stopped the run. The report on standard output stays its
// 112 bytes, and a run that completes writes nothing there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

struct CauseCase {
  const char* name;
  std::function<Files()> files;
  std::function<void(const ScratchDir&, ChildOptions&)> arrange;
  std::string cause;  // the line on standard error; empty: none
};

class RunCauseTable : public ::testing::TestWithParam<CauseCase> {};

TEST_P(RunCauseTable, NamesTheFileAndWhatStoppedTheRun) {
  const CauseCase& c = GetParam();
  ScratchDir dir;
  Lay(dir, c.files());
  ChildOptions options;
  if (c.arrange) c.arrange(dir, options);
  if (options.unprivileged && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the program as another user";
  }
  const ChildResult result = RunChild(DemoprepBinary(), dir.path(), options);
  EXPECT_EQ(result.exitStatus, c.cause.empty() ? 0 : 1);
  EXPECT_EQ(result.standardOutput, c.cause.empty() ? "" : kRedirectedReport);
  EXPECT_EQ(result.standardError,
            c.cause.empty() ? "" : "demoprep: " + c.cause + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, RunCauseTable,
    ::testing::Values(
        CauseCase{.name = "Completed",
                  .files = FreshDemonstration,
                  .arrange = nullptr,
                  .cause = ""},
        CauseCase{
            .name = "ProgramMissing",
            .files = [] { return Without(FreshDemonstration(), "RUN.EXE"); },
            .arrange = nullptr,
            .cause = "RUN.EXE: missing"},
        CauseCase{
            .name = "ShortWorkspace",
            .files =
                [] {
                  return With(FreshDemonstration(), {{"ZIZI.ZOR", "short"}});
                },
            .arrange = nullptr,
            .cause =
                "ZIZI.ZOR: has fewer than 8 bytes ahead of its end or of a "
                "0x1A byte"},
        CauseCase{.name = "NoWorkspaceToken",
                  .files =
                      [] {
                        return With(FreshDemonstration(),
                                    {{"DEMO.BAT", kClosingMessage}});
                      },
                  .arrange = nullptr,
                  .cause = "DEMO.BAT: has no w=demo"},
        CauseCase{.name = "DirectoryThatMayNotBeWritten",
                  .files = FreshDemonstration,
                  .arrange =
                      [](const ScratchDir& d, ChildOptions& o) {
                        ::chmod(d.path().c_str(), 0555);
                        o.unprivileged = true;
                      },
                  .cause = "ZIZI.BAT: cannot be created: Permission denied"},
        CauseCase{.name = "SizeLimit",
                  .files = FreshDemonstration,
                  // Room for the cause line on standard error (a file here),
                  // not for the script.
                  .arrange = [](const ScratchDir&,
                                ChildOptions& o) { o.fileSizeLimit = 60; },
                  .cause = "ZIZI.BAT: cannot be written: File too large"}),
    CaseName());

}  // namespace
}  // namespace demoprep
