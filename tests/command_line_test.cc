// Reading the command line, and the answers printed instead of a run.
#include "prep/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

struct CommandLineCase {
  const char* name;
  std::vector<const char*> argv;  // as main gets it, the name first
  Request request;
  std::optional<std::string> directory;  // DIR, when one is given
  std::string refusal;                   // for Request::kRefused
};

class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, ReadsTheFormsItKnowsAndRefusesTheRest) {
  const CommandLineCase& c = GetParam();
  std::vector<const char*> argv = c.argv;
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  const CommandLine line = ReadCommandLine(argc, argv.data());
  EXPECT_EQ(line.request, c.request);
  EXPECT_EQ(line.directoryGiven, c.directory.has_value());
  EXPECT_EQ(line.directory, c.directory.value_or(""));
  EXPECT_EQ(line.refusal, c.refusal);
}

const Request kRun = Request::kRun;
const Request kDry = Request::kDryRun;
const Request kHelp = Request::kShowHelp;
const Request kVersion = Request::kShowVersion;
const Request kRefused = Request::kRefused;
const std::nullopt_t kHere = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTable,
    ::testing::Values(
        CommandLineCase{"NoArguments", {"demoprep"}, kRun, kHere, ""},
        CommandLineCase{"NoProgramName", {}, kRun, kHere, ""},
        CommandLineCase{"Help", {"demoprep", "--help"}, kHelp, kHere, ""},
        CommandLineCase{
            "Version", {"demoprep", "--version"}, kVersion, kHere, ""},
        CommandLineCase{"DryRun", {"demoprep", "--dry-run"}, kDry, kHere, ""},
        CommandLineCase{"DryRunShort", {"demoprep", "-n"}, kDry, kHere, ""},
        CommandLineCase{"NameIsNotRead", {"x", "--help"}, kHelp, kHere, ""},
        CommandLineCase{"Directory", {"demoprep", "demo"}, kRun, "demo", ""},
        CommandLineCase{
            "DryRunOfDirectory", {"demoprep", "-n", "demo"}, kDry, "demo", ""},
        CommandLineCase{"DirectoryThenDryRun",
                        {"demoprep", "demo", "--dry-run"},
                        kDry,
                        "demo",
                        ""},
        CommandLineCase{
            "DirectoryWithADash", {"demoprep", "--", "-n"}, kRun, "-n", ""},
        CommandLineCase{"DashAlone", {"demoprep", "-"}, kRun, "-", ""},
        CommandLineCase{"EmptyDirectory", {"demoprep", ""}, kRun, "", ""},
        CommandLineCase{
            "EndOfOptionsAlone", {"demoprep", "--"}, kRun, kHere, ""},
        CommandLineCase{"ShortTwice", {"demoprep", "-nn"}, kDry, kHere, ""},
        CommandLineCase{"Abbreviated", {"demoprep", "--dry"}, kDry, kHere, ""},
        CommandLineCase{
            "AbbreviatedVersion", {"demoprep", "--vers"}, kVersion, kHere, ""},
        CommandLineCase{
            "HelpWins", {"demoprep", "--help", "x", "y"}, kHelp, kHere, ""},
        CommandLineCase{"HelpAfterADirectory",
                        {"demoprep", "demo", "--help"},
                        kHelp,
                        kHere,
                        ""},
        CommandLineCase{"Misspelt",
                        {"demoprep", "--dryrun"},
                        kRefused,
                        kHere,
                        "unrecognized option '--dryrun'"},
        CommandLineCase{"OtherCase",
                        {"demoprep", "--HELP"},
                        kRefused,
                        kHere,
                        "unrecognized option '--HELP'"},
        CommandLineCase{"Lengthened",
                        {"demoprep", "--helpx"},
                        kRefused,
                        kHere,
                        "unrecognized option '--helpx'"},
        CommandLineCase{"UnknownShortAmongOthers",
                        {"demoprep", "-nv"},
                        kRefused,
                        kHere,
                        "invalid option -- 'v'"},
        CommandLineCase{"UnknownShortApart",
                        {"demoprep", "-n", "-v"},
                        kRefused,
                        kHere,
                        "invalid option -- 'v'"},
        CommandLineCase{"ShortOtherCase",
                        {"demoprep", "-N"},
                        kRefused,
                        kHere,
                        "invalid option -- 'N'"},
        CommandLineCase{"WithAValue",
                        {"demoprep", "--dry-run=yes"},
                        kRefused,
                        kHere,
                        "option '--dry-run' doesn't allow an argument"},
        CommandLineCase{"HelpWithAValue",
                        {"demoprep", "--help="},
                        kRefused,
                        kHere,
                        "option '--help' doesn't allow an argument"},
        CommandLineCase{"TwoDirectories",
                        {"demoprep", "one", "two"},
                        kRefused,
                        kHere,
                        "extra operand 'two'"},
        CommandLineCase{"RefusedBeforeHelp",
                        {"demoprep", "--bogus", "--help"},
                        kRefused,
                        kHere,
                        "unrecognized option '--bogus'"}),
    CaseName());

#if defined(_WIN32)
TEST(CommandLineTest, ASlashQuestionMarkAsksForTheHelp) {
  const char* argv[] = {"demoprep", "/?", nullptr};
  EXPECT_EQ(ReadCommandLine(2, argv).request, Request::kShowHelp);
}
#endif

TEST(CommandLineTest, ARefusalIsTwoLinesAndStatus2) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const char* argv[] = {"demoprep", "--dryrun", nullptr};
  EXPECT_EQ(RefuseCommandLine(ReadCommandLine(2, argv), file), 2);
  EXPECT_EQ(TakeContents(file),
            "demoprep: unrecognized option '--dryrun'\n"
            "Try 'demoprep --help' for more information.\n");
}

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
         "Usage: demoprep [-n | --dry-run] [DIR]\n", "DEMO.ZOR", "ZIZI.ZOR",
             "RUN.EXE", "DEMO.BAT", "ZIZI.BAT", "  0  the run completed",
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
