// The command line: what one start of the program is asked to do.
//
// A run takes no arguments, and any given are ignored, so that a batch file
// or script that passes some keeps working. The one exception is an option
// that stands alone as the only argument: it asks for an answer printed to
// standard output instead of a run (--help, --version), or for a dry run that
// tells what a run would do (--dry-run, -n). The command line is read before
// anything else is set up, so an answer opens no file, and neither an answer
// nor a dry run touches the terminal.
#ifndef DEMOPREP_PREP_COMMAND_LINE_H_
#define DEMOPREP_PREP_COMMAND_LINE_H_

#include <cstdio>

namespace demoprep {

enum class Request {
  kRun,          // no arguments, or any but a sole option below
  kShowHelp,     // --help
  kShowVersion,  // --version
  kDryRun,       // --dry-run or -n
};

// What `argv` asks for; argv[0] is the program's name and may be missing
// (argc 0).
Request ReadCommandLine(int argc, const char* const argv[]);

// Prints the answer to kShowHelp or kShowVersion to `out`; gives the exit
// status: 0, or 1 when the answer could not be written whole.
int PrintAnswer(Request request, std::FILE* out);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_COMMAND_LINE_H_
