// The command line: what one start of the program is asked to do.
//
//   demoprep [-n | --dry-run] [DIR]
//   demoprep --help | --version
//
// It is read as GNU programs read theirs: options and the operand in any
// order, a long option by any prefix that names one alone, short options
// together (-n), `--` before an operand that starts with a dash. DIR is the
// directory to work in, as if the program had been started there. Anything
// else refuses the whole command line, so that a mistyped option never
// starts a run that writes. On Windows `/?` asks for the help.
//
// The command line is read before anything else is set up, so an answer or
// a refusal opens no file and touches no terminal.
#ifndef DEMOPREP_PREP_COMMAND_LINE_H_
#define DEMOPREP_PREP_COMMAND_LINE_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace demoprep {

enum class Request {
  kRun,          // no option
  kShowHelp,     // --help
  kShowVersion,  // --version
  kDryRun,       // --dry-run or -n
  kRefused,      // anything the program does not know
};

struct CommandLine {
  Request request = Request::kRun;
  bool directoryGiven = false;  // DIR was given, else the current one
  std::string directory;        // DIR
  // For kRefused: what is wrong, e.g. "unrecognized option '--dryrun'".
  std::string refusal;
};

// Every option as a user types it in full ("-n", "--dry-run", and on
// Windows "/?"), for the texts that name them to be held to the program.
std::vector<std::string> OptionSpellings();

// What `argv` asks for; argv[0] is the program's name and may be missing
// (argc 0).
CommandLine ReadCommandLine(int argc, const char* const argv[]);

// Prints the answer to kShowHelp or kShowVersion to `out`; gives the exit
// status: 0, or 1 when the answer could not be written whole (a reader that
// went away included, the process ignoring SIGPIPE from its start), which
// `errors` is told with the system's reason ("demoprep: write error: No
// space left on device").
int PrintAnswer(Request request, std::FILE* out, std::FILE* errors);

// Tells `errors` why the command line, or the DIR it names (`why` being the
// system's words for it), is refused; gives the exit status, 2.
int RefuseCommandLine(const CommandLine& line, std::FILE* errors);
int RefuseDirectory(const std::string& directory, std::string_view why,
                    std::FILE* errors);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_COMMAND_LINE_H_
