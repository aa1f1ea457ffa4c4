// Reading the command line, and the answers printed instead of a run.
#include "prep/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace demoprep {
namespace {

struct CommandLineCase {
  const char* what;
  std::vector<const char*> argv;  // as main gets it, the name first
  Request request;
  friend void PrintTo(const CommandLineCase& c, std::ostream* out) {
    *out << c.what;
  }
};

class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, AsksForWhatOnlyASoleOptionChanges) {
  const CommandLineCase& c = GetParam();
  std::vector<const char*> argv = c.argv;
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  EXPECT_EQ(ReadCommandLine(argc, argv.data()), c.request);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTable,
    ::testing::Values(
        CommandLineCase{"NoArguments", {"demoprep"}, Request::kRun},
        CommandLineCase{"NoProgramName", {}, Request::kRun},
        CommandLineCase{"Help", {"demoprep", "--help"}, Request::kShowHelp},
        CommandLineCase{
            "Version", {"demoprep", "--version"}, Request::kShowVersion},
        CommandLineCase{"DryRun", {"demoprep", "--dry-run"}, Request::kDryRun},
        CommandLineCase{"DryRunShort", {"demoprep", "-n"}, Request::kDryRun},
        CommandLineCase{
            "DryRunAmongOthers", {"demoprep", "-n", "x"}, Request::kRun},
        CommandLineCase{"DryRunOtherCase", {"demoprep", "-N"}, Request::kRun},
        CommandLineCase{"NameIsNotRead", {"x", "--help"}, Request::kShowHelp},
        CommandLineCase{
            "HelpBeforeAnother", {"demoprep", "--help", "x"}, Request::kRun},
        CommandLineCase{
            "HelpAfterAnother", {"demoprep", "x", "--help"}, Request::kRun},
        CommandLineCase{
            "BothOptions", {"demoprep", "--version", "--help"}, Request::kRun},
        CommandLineCase{
            "HelpTwice", {"demoprep", "--help", "--help"}, Request::kRun},
        CommandLineCase{
            "UnknownOption", {"demoprep", "--bogus"}, Request::kRun},
        CommandLineCase{"ShortSpelling", {"demoprep", "-h"}, Request::kRun},
        CommandLineCase{"OtherCase", {"demoprep", "--HELP"}, Request::kRun},
        CommandLineCase{"Abbreviated", {"demoprep", "--vers"}, Request::kRun},
        CommandLineCase{"WithAValue", {"demoprep", "--help="}, Request::kRun},
        CommandLineCase{"Lengthened", {"demoprep", "--helpx"}, Request::kRun},
        CommandLineCase{"EmptyArgument", {"demoprep", ""}, Request::kRun},
        CommandLineCase{"EndOfOptions", {"demoprep", "--"}, Request::kRun}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) {
      return std::string(info.param.what);
    });

std::string AnswerThroughFile(Request request, int& status) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return "<no temporary file>";
  status = PrintAnswer(request, file);
  return TakeContents(file);
}

TEST(PrintAnswerTest, VersionIsTheNameAndTheVersionOnOneLine) {
  int status = -1;
  EXPECT_EQ(AnswerThroughFile(Request::kShowVersion, status),
            "demoprep " DEMOPREP_VERSION "\n");
  EXPECT_EQ(status, 0);
}

TEST(PrintAnswerTest, HelpNamesTheFilesTheStatusesAndTheManual) {
  int status = -1;
  const std::string help = AnswerThroughFile(Request::kShowHelp, status);
  EXPECT_EQ(status, 0);
  for (const char* part : {
         "Usage: demoprep\n", "DEMO.ZOR", "ZIZI.ZOR", "RUN.EXE", "DEMO.BAT",
             "ZIZI.BAT", "  0  the run completed",
             "  1  a failure was reported",
#if defined(_WIN32)
             "demoprep.txt"
#else
        "man demoprep"
#endif
       }) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  std::size_t start = 0;
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
  EXPECT_EQ(start, help.size()) << "the last line has no line end";
}

// A full disk or a closed output: a script must not take the answer as given.
// /dev/full is POSIX's.
#if !defined(_WIN32)
TEST(PrintAnswerTest, AnAnswerThatCannotBeWrittenGivesStatus1) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(PrintAnswer(Request::kShowHelp, full), 1);
  EXPECT_EQ(PrintAnswer(Request::kShowVersion, full), 1);
  std::fclose(full);
}
#endif

}  // namespace
}  // namespace demoprep
