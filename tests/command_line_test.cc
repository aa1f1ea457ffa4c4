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

// Checks how an argument vector is read into a request, and the text and status given in place of
// a run. Table rows go through ReadCommandLine and are compared field by field; further tests pass
// its result on to RefuseCommandLine, or call RefuseDirectory and PrintAnswer directly. These are
// ordinary calls in the test's own process, so an exit status is a return value, and output goes
// to a stream the caller hands in, mostly a temporary file whose text TakeContents gives back.
// Because whole strings are compared, a change of wording must be made here too.
struct CommandLineCase {
  const char* name;
  // Holds no terminating null; the test adds it, so a row lists just the arguments that argc
  // counts.
  std::vector<const char*> argv;  // as main gets it, the name first
  Request request;
  // Unset and "" are different expectations: unset means no DIR was typed, "" means an empty
  // argument was typed as DIR.
  std::optional<std::string> directory;  // DIR, when one is given
  // The bare message: RefuseCommandLine adds "demoprep: " before it and the line end after it.
  // Left "" in the other rows, which also checks that an accepted command line carries no message.
  std::string refusal;                   // for Request::kRefused
};

// Holds no state, so a row cannot depend on the one before it.
class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, ReadsTheFormsItKnowsAndRefusesTheRest) {
  const CommandLineCase& c = GetParam();
  // The parameter is const and shared, so the terminating null goes into a copy.
  std::vector<const char*> argv = c.argv;
  // Taken before the null is pushed, as main's argc leaves it out: {"demoprep", "-n"} gives 2 with
  // three pointers in the array. The row with no arguments gives 0 and an array holding the null
  // alone, so data() still points at an element.
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  const CommandLine line = ReadCommandLine(argc, argv.data());
  EXPECT_EQ(line.request, c.request);
  // Has to be checked apart from the text: for `demoprep ""` and for plain `demoprep` the
  // directory is "" both times, and this flag alone tells them apart.
  EXPECT_EQ(line.directoryGiven, c.directory.has_value());
  // A DIR typed before --help, or before a second operand that is refused, is expected to be gone
  // from the result: {"demoprep", "demo", "--help"} gives no directory.
  EXPECT_EQ(line.directory, c.directory.value_or(""));
  // A bad short option is quoted as one whole letter if its bytes form one, else as its first
  // byte. After "-", the bytes e3 83 87 are a complete three-byte letter and are shown together;
  // e3 81 followed by "n" lacks its third byte, so e3 is shown alone. Control characters are
  // escaped, even one encoded in two bytes: U+009B comes out as \xc2\x9b.
  EXPECT_EQ(line.refusal, c.refusal);
}

const Request kRun = Request::kRun;
const Request kDry = Request::kDryRun;
const Request kHelp = Request::kShowHelp;
const Request kVersion = Request::kShowVersion;
const Request kRefused = Request::kRefused;
// Marks a row where no DIR results; writing "" there instead would expect an empty DIR to have
// been given.
const std::nullopt_t kHere = std::nullopt;

// Arguments are judged from left to right and the first that settles the matter wins: --help
// before two operands is help, while --bogus before --help is refused. Short letters are read one
// by one, so -nn is a dry run and -nv stops at v. A long name may be cut short: --dry begins
// --dry-run and is accepted, --dryrun begins no option and is refused, and the empty name in --=x
// begins all three and is ambiguous.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTable,
    ::testing::Values(
        CommandLineCase{.name = "NoArguments",
                        .argv = {"demoprep"},
                        .request = kRun,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "NoProgramName",
                        .argv = {},
                        .request = kRun,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "Help",
                        .argv = {"demoprep", "--help"},
                        .request = kHelp,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "Version",
                        .argv = {"demoprep", "--version"},
                        .request = kVersion,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "DryRun",
                        .argv = {"demoprep", "--dry-run"},
                        .request = kDry,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "DryRunShort",
                        .argv = {"demoprep", "-n"},
                        .request = kDry,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "NameIsNotRead",
                        .argv = {"x", "--help"},
                        .request = kHelp,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "Directory",
                        .argv = {"demoprep", "demo"},
                        .request = kRun,
                        .directory = "demo",
                        .refusal = ""},
        CommandLineCase{.name = "DryRunOfDirectory",
                        .argv = {"demoprep", "-n", "demo"},
                        .request = kDry,
                        .directory = "demo",
                        .refusal = ""},
        CommandLineCase{.name = "DirectoryThenDryRun",
                        .argv = {"demoprep", "demo", "--dry-run"},
                        .request = kDry,
                        .directory = "demo",
                        .refusal = ""},
        CommandLineCase{.name = "DirectoryWithADash",
                        .argv = {"demoprep", "--", "-n"},
                        .request = kRun,
                        .directory = "-n",
                        .refusal = ""},
        CommandLineCase{.name = "DashAlone",
                        .argv = {"demoprep", "-"},
                        .request = kRun,
                        .directory = "-",
                        .refusal = ""},
        CommandLineCase{.name = "EmptyDirectory",
                        .argv = {"demoprep", ""},
                        .request = kRun,
                        .directory = "",
                        .refusal = ""},
        CommandLineCase{.name = "EndOfOptionsAlone",
                        .argv = {"demoprep", "--"},
                        .request = kRun,
                        .directory = kHere,
                        .refusal = ""},
        // After "--" every argument is DIR, one that looks like an option
        // or like "--" itself included.
        CommandLineCase{.name = "EndOfOptionsTwice",
                        .argv = {"demoprep", "--", "--"},
                        .request = kRun,
                        .directory = "--",
                        .refusal = ""},
        CommandLineCase{.name = "HelpAfterEndOfOptionsIsADirectory",
                        .argv = {"demoprep", "--", "--help"},
                        .request = kRun,
                        .directory = "--help",
                        .refusal = ""},
        CommandLineCase{.name = "ShortTwice",
                        .argv = {"demoprep", "-nn"},
                        .request = kDry,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "Abbreviated",
                        .argv = {"demoprep", "--dry"},
                        .request = kDry,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "AbbreviatedVersion",
                        .argv = {"demoprep", "--vers"},
                        .request = kVersion,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "HelpWins",
                        .argv = {"demoprep", "--help", "x", "y"},
                        .request = kHelp,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "HelpAfterADirectory",
                        .argv = {"demoprep", "demo", "--help"},
                        .request = kHelp,
                        .directory = kHere,
                        .refusal = ""},
        CommandLineCase{.name = "Misspelt",
                        .argv = {"demoprep", "--dryrun"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "unrecognized option '--dryrun'"},
        CommandLineCase{.name = "OtherCase",
                        .argv = {"demoprep", "--HELP"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "unrecognized option '--HELP'"},
        CommandLineCase{.name = "Lengthened",
                        .argv = {"demoprep", "--helpx"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "unrecognized option '--helpx'"},
        CommandLineCase{.name = "UnknownShortAmongOthers",
                        .argv = {"demoprep", "-nv"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "invalid option -- 'v'"},
        CommandLineCase{.name = "UnknownShortApart",
                        .argv = {"demoprep", "-n", "-v"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "invalid option -- 'v'"},
        CommandLineCase{.name = "ShortOtherCase",
                        .argv = {"demoprep", "-N"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "invalid option -- 'N'"},
        CommandLineCase{
            .name = "WithAValue",
            .argv = {"demoprep", "--dry-run=yes"},
            .request = kRefused,
            .directory = kHere,
            .refusal = "option '--dry-run' doesn't allow an argument"},
        CommandLineCase{.name = "HelpWithAValue",
                        .argv = {"demoprep", "--help="},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "option '--help' doesn't allow an argument"},
        // A name of nothing begins every option: each is named, in the
        // help's order, after the argument as typed.
        CommandLineCase{.name = "NoNameBeforeAValue",
                        .argv = {"demoprep", "--=x"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "option '--=x' is ambiguous; possibilities: "
                                   "'--dry-run' '--help' '--version'"},
        CommandLineCase{.name = "NoNameBeforeAnEmptyValue",
                        .argv = {"demoprep", "--=", "--help"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "option '--=' is ambiguous; possibilities: "
                                   "'--dry-run' '--help' '--version'"},
        CommandLineCase{.name = "NoNameBeforeAValueWithControlBytes",
                        .argv = {"demoprep", "--=\x1b[2J\r"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "option '--=\\x1b[2J\\r' is ambiguous; "
                                   "possibilities: '--dry-run' '--help' "
                                   "'--version'"},
        CommandLineCase{.name = "TwoDirectories",
                        .argv = {"demoprep", "one", "two"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "extra operand 'two'"},
        CommandLineCase{.name = "RefusedBeforeHelp",
                        .argv = {"demoprep", "--bogus", "--help"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "unrecognized option '--bogus'"},
        // What a refusal echoes stays on its line and never drives the
        // terminal; text in UTF-8 is shown as typed.
        CommandLineCase{.name = "ControlBytesInAnOptionEscaped",
                        .argv = {"demoprep", "--x\ny\x1b[2J"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "unrecognized option '--x\\ny\\x1b[2J'"},
        CommandLineCase{
            .name = "AnOperandInUtf8ShownAsTyped",
            .argv = {"demoprep", "a", "\u0414\u0435\u043c\t\u304b"},
            .request = kRefused,
            .directory = kHere,
            .refusal = "extra operand '\u0414\u0435\u043c\\t\u304b'"},
        CommandLineCase{.name = "AShortLetterInUtf8ShownWhole",
                        .argv = {"demoprep", "-n\u00e9"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "invalid option -- '\u00e9'"},
        CommandLineCase{.name = "AShortControlLetterEscaped",
                        .argv = {"demoprep", "-\x7f"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "invalid option -- '\\x7f'"},
        CommandLineCase{.name = "AShortControlLetterInUtf8Escaped",
                        .argv = {"demoprep", "-\u009b"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "invalid option -- '\\xc2\\x9b'"},
        CommandLineCase{.name = "AShortLetterOfThreeBytesShownWhole",
                        .argv = {"demoprep", "-\u30c7n"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "invalid option -- '\u30c7'"},
        CommandLineCase{.name = "ALeadByteBeforeAnAsciiLetterAlone",
                        .argv = {"demoprep", "-\xc3n"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "invalid option -- '\xc3'"},
        CommandLineCase{.name = "AByteThatBeginsNoWholeLetterAlone",
                        .argv = {"demoprep", "-\xe3\x81n"},
                        .request = kRefused,
                        .directory = kHere,
                        .refusal = "invalid option -- '\xe3'"}),
    CaseName());

#if defined(_WIN32)
// Built on Windows alone, where /? is the customary request for help; on POSIX systems a leading
// slash begins a path.
TEST(CommandLineTest, ASlashQuestionMarkAsksForTheHelp) {
  const char* argv[] = {"demoprep", "/?", nullptr};
  // The count of 2 leaves out the closing null, as main's argc does.
  EXPECT_EQ(ReadCommandLine(2, argv).request, Request::kShowHelp);
}

// After "--" it is DIR, as any other argument.
TEST(CommandLineTest, ASlashQuestionMarkAfterEndOfOptionsIsADirectory) {
  const char* argv[] = {"demoprep", "--", "/?", nullptr};
  const CommandLine line = ReadCommandLine(3, argv);
  EXPECT_EQ(line.request, Request::kRun);
  // Shows that "/?" was taken as an operand, and not merely passed over on the way to a plain run.
  EXPECT_TRUE(line.directoryGiven);
  EXPECT_EQ(line.directory, "/?");
}
#endif

// Takes a refusal the whole way, from the arguments to the printed text, where the table stops at
// the message. The value returned is the exit status, 2, which keeps a mistyped command line apart
// from the 1 of an answer that could not be written.
TEST(CommandLineTest, ARefusalIsTwoLinesAndStatus2) {
  std::FILE* file = std::tmpfile();
  // Fatal, since the calls below would otherwise be given a null stream.
  ASSERT_NE(file, nullptr);
  const char* argv[] = {"demoprep", "--dryrun", nullptr};
  EXPECT_EQ(RefuseCommandLine(ReadCommandLine(2, argv), file), 2);
  // tmpfile opens a binary stream, so the line ends compare as a bare "\n" on Windows as well.
  EXPECT_EQ(TakeContents(file),
            "demoprep: unrecognized option '--dryrun'\n"
            "Try 'demoprep --help' for more information.\n");
}

// A directory's name may hold line ends and control bytes, which printed raw would split the
// message or act on the terminal. Here CR, LF and the byte 01 become the visible \r, \n and \x01,
// while the Cyrillic letters stay as they are.
TEST(CommandLineTest, ARefusedDirectoryIsOneLineWhateverItsName) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(RefuseDirectory("\u0434\u0435\u043c\u043e\r\nx\x01",
                            "No such file or directory", file),
            2);
  // The reason passed in follows the name after a colon. Unlike a refused command line, this one
  // gets no second line pointing to --help.
  EXPECT_EQ(
      TakeContents(file),
      "demoprep: cannot enter '\u0434\u0435\u043c\u043e\\r\\nx\\x01': No such "
      "file or directory\n");
}

// Gives back the text of an answer and puts its exit status in `status`. It returns a value, so
// gtest's ASSERT macros, which need a void function, cannot be used in it.
std::string AnswerThroughFile(Request request, int& status) {
  std::FILE* file = std::tmpfile();
  // `status` is left as the caller set it, so a caller that began with -1 fails on the status as
  // well as on this text.
  if (file == nullptr) return "<no temporary file>";
  // Complaints about a failed write go to the test's own standard error, where they can be read
  // beside the failure.
  status = PrintAnswer(request, file, stderr);
  return TakeContents(file);
}

// The first line alone is what a script that asks for the version reads;
// the copyright line the build read from LICENSE and the licence follow it,
// in the words GNU programs use.
TEST(PrintAnswerTest, VersionIsTheNameAndTheVersionThenTheCopyrightAndLicence) {
  // Not a status PrintAnswer is expected to return, so a call that never happened cannot pass for
  // success.
  int status = -1;
  EXPECT_EQ(AnswerThroughFile(Request::kShowVersion, status),
            "demoprep " DEMOPREP_VERSION "\n" DEMOPREP_COPYRIGHT
            "\n"
            "License: MIT <https://opensource.org/licenses/MIT>\n"
            "This is free software: you are free to change and redistribute "
            "it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
  EXPECT_EQ(status, 0);
}

TEST(PrintAnswerTest, HelpNamesTheFilesTheStatusesAndTheManual) {
  int status = -1;
  const std::string help = AnswerThroughFile(Request::kShowHelp, status);
  EXPECT_EQ(status, 0);
  // Each part may stand anywhere in the text, and their order is not checked. The spaces in the
  // status lines count, so a change of indentation there fails. The manual's name is the one part
  // that differs by system.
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
  // Declared outside the loop because the check after it needs where the last line ended.
  std::size_t start = 0;
  // `start` is the first byte of a line and `end` its line end. For "ab\ncd\n" the lines run from
  // 0 to 2 and from 3 to 5, and `start` finishes at 6, the size of the text.
  for (std::size_t end; (end = help.find('\n', start)) != std::string::npos;
       start = end + 1) {
    // The length leaves out the line end and is counted in bytes, which equals columns for ASCII
    // text. At 79 a line stays clear of the last column of an 80-column terminal.
    EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
  }
  // Text after the last "\n" is never measured by the loop, so this check also closes that gap:
  // "ab\ncd" would leave `start` at 3 with a size of 5.
  EXPECT_EQ(start, help.size()) << "the last line has no line end";
}

// A full disk or a closed output: a script must not take the answer as given.
// /dev/full is POSIX's.
#if !defined(_WIN32)
TEST(PrintAnswerTest, AnAnswerThatCannotBeWrittenGivesStatus1) {
  // Opening /dev/full succeeds; it is writing that fails, with ENOSPC. As stdio buffers what it is
  // given, a short answer may seem written until it is flushed, so the status has to be decided
  // after a flush.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Both requests use the same stream, so the second meets one on which a write has already
  // failed, and must still report status 1 and the same reason.
  for (const Request request : {Request::kShowHelp, Request::kShowVersion}) {
    // A new file for each request, so that each must produce exactly one line of its own.
    std::FILE* errors = std::tmpfile();
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(PrintAnswer(request, full, errors), 1);
    EXPECT_EQ(TakeContents(errors),
              "demoprep: write error: No space left on device\n");
  }
  // Closed here and not by PrintAnswer, which must leave the caller's stream open: the second
  // request still writes to it.
  std::fclose(full);
}
#endif

}  // namespace
}  // namespace demoprep
