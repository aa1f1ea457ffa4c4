#include "prep/command_line.h"

#include <string_view>

namespace demoprep {

namespace {

constexpr std::string_view kHelpText =
    "Usage: demoprep\n"
    "       demoprep --dry-run | -n\n"
    "       demoprep --help | --version\n"
    "\n"
    "Makes the second ZANTROVE demonstration ready to run from the files of\n"
    "the first. Started in the directory that holds both, it makes the\n"
    "launch script ZIZI.BAT from DEMO.BAT and gives the workspace ZIZI.ZOR\n"
    "the header of DEMO.ZOR.\n"
    "\n"
    "Files, all in the current directory:\n"
    "  DEMO.ZOR  its first 8 bytes, the header, are read\n"
    "  ZIZI.ZOR  its header is read, and overwritten when it differs\n"
    "  RUN.EXE   must be present; nothing is read\n"
    "  DEMO.BAT  read whole when ZIZI.BAT is to be made\n"
    "  ZIZI.BAT  made when missing or empty, never touched otherwise\n"
    "\n"
    "Exit status:\n"
    "  0  the run completed: the demonstration is ready\n"
    "  1  a failure was reported; demoprep --dry-run tells which file\n"
    "     stops the run and why\n"
    "\n"
    "Options, each taken only as the sole argument:\n"
    "  -n, --dry-run  tell what a run would do with each file and what would\n"
    "                 stop it, changing nothing; exit status 0 when a run\n"
    "                 would complete, 1 when it would fail, 2 when the dry\n"
    "                 run cannot tell\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n"
    "Any other arguments are ignored: the run goes ahead as without them.\n"
    "\n"
#if defined(_WIN32)
    // The Windows ZIP holds the manual as text beside the program.
    "The manual: demoprep.txt, beside demoprep.exe\n";
#else
    "The manual: man demoprep\n";
#endif

constexpr std::string_view kVersionText = "demoprep " DEMOPREP_VERSION "\n";

// The options that answer instead of a run, each only as the sole argument.
struct SoleOption {
  std::string_view spelling;
  Request request;
};
constexpr SoleOption kSoleOptions[] = {
    {"--help", Request::kShowHelp},
    {"--version", Request::kShowVersion},
    {"--dry-run", Request::kDryRun},
    {"-n", Request::kDryRun},
};

}  // namespace

Request ReadCommandLine(int argc, const char* const argv[]) {
  if (argc != 2 || argv[1] == nullptr) return Request::kRun;
  for (const SoleOption& option : kSoleOptions) {
    if (argv[1] == option.spelling) return option.request;
  }
  return Request::kRun;
}

int PrintAnswer(Request request, std::FILE* out) {
  std::string_view text;
  switch (request) {
    case Request::kRun:
    case Request::kDryRun:
      break;
    case Request::kShowHelp:
      text = kHelpText;
      break;
    case Request::kShowVersion:
      text = kVersionText;
      break;
  }
  const bool written =
      std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return written && std::fflush(out) == 0 ? 0 : 1;
}

}  // namespace demoprep
