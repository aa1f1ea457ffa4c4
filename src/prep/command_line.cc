#include "prep/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "prep/exit_status.h"
#include "prep/printable.h"

namespace demoprep {

namespace {

constexpr std::string_view kHelpText =
    "Usage: demoprep [-n | --dry-run] [DIR]\n"
    "       demoprep --help | --version\n"
    "\n"
    "Makes the second ZANTROVE demonstration ready to run from the files of\n"
    "the first. In DIR, or the current directory, which holds both, it makes\n"
    "the launch script ZIZI.BAT from DEMO.BAT and gives the workspace\n"
    "ZIZI.ZOR the header of DEMO.ZOR.\n"
    "\n"
    "Files, all in that directory:\n"
    "  DEMO.ZOR  its first 8 bytes, the header, are read\n"
    "  ZIZI.ZOR  its header is read, and overwritten when it differs\n"
    "  RUN.EXE   must be present; nothing is read\n"
    "  DEMO.BAT  read whole when ZIZI.BAT is to be made\n"
    "  ZIZI.BAT  made when missing or empty, never touched otherwise\n"
    "\n"
    "Exit status:\n"
    "  0  the run completed: the demonstration is ready\n"
#if defined(_WIN32)
    "  1  a failure was reported; unless standard error is the console,\n"
#else
    "  1  a failure was reported; unless standard error is a terminal,\n"
#endif
    "     a line there names the file that stopped the run and why;\n"
    "     demoprep --dry-run tells what a run would meet in each file\n"
    "  2  the command line or DIR was refused; nothing was touched\n"
    "\n"
    "Options:\n"
    "  -n, --dry-run  tell what a run would do with each file and what would\n"
    "                 stop it, changing nothing; exit status 0 when a run\n"
    "                 would complete, 1 when it would fail, 2 when the dry\n"
    "                 run cannot tell\n"
#if defined(_WIN32)
    "  --help, /?     print this text and exit\n"
#else
    "  --help         print this text and exit\n"
#endif
    "  --version      print the version, copyright and licence, and exit\n"
    "\n"
#if defined(_WIN32)
    // The Windows ZIP holds the manual as text beside the program.
    "The manual: demoprep.txt, beside demoprep.exe\n";
#else
    "The manual: man demoprep\n";
#endif

// The name and version, then who holds the copyright (LICENSE's line, given
// by the build) and under which licence, in the form GNU programs use, so
// that a user or a packager learns from the program itself what it may be
// used for. The one text of every system.
constexpr std::string_view kVersionText =
    "demoprep " DEMOPREP_VERSION "\n" DEMOPREP_COPYRIGHT
    "\n"
    "License: MIT <https://opensource.org/licenses/MIT>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The long options, in the order the help lists them, which is the order a
// refusal names them in; none takes a value.
struct LongOption {
  std::string_view name;
  Request request;
};
constexpr LongOption kLongOptions[] = {
    {"dry-run", Request::kDryRun},
    {"help", Request::kShowHelp},
    {"version", Request::kShowVersion},
};

// The one short option, -n, is --dry-run.
constexpr char kDryRunLetter = 'n';

#if defined(_WIN32)
// Windows programs are also asked for their help so.
constexpr std::string_view kWindowsHelp = "/?";
#endif

// The character that `rest` starts with: a whole UTF-8 sequence where one
// stands, so that a refusal shows the letter typed, else the one byte.
std::string_view FirstLetter(std::string_view rest) {
  const auto lead = static_cast<unsigned char>(rest[0]);
  const std::size_t length = lead >= 0xF0   ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC0 ? 2
                                            : 1;
  if (length > rest.size()) return rest.substr(0, 1);
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80) {
      return rest.substr(0, 1);
    }
  }
  return rest.substr(0, length);
}

// Starts from a fresh CommandLine, so a directory or dry-run request read before the fault does
// not travel with the refusal.
CommandLine Refused(std::string refusal) {
  CommandLine line;
  line.request = Request::kRefused;
  line.refusal = std::move(refusal);
  return line;
}

}  // namespace

CommandLine ReadCommandLine(int argc, const char* const argv[]) {
  CommandLine line;
  bool operandsOnly = false;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view argument = argv[i];
#if defined(_WIN32)
    if (!operandsOnly && argument == kWindowsHelp) {
      line.request = Request::kShowHelp;
      return line;
    }
#endif
    if (!operandsOnly && argument == "--") {
      operandsOnly = true;
    } else if (!operandsOnly && argument.size() > 2 &&
               argument.substr(0, 2) == "--") {
      const std::string_view body = argument.substr(2);
      const std::size_t equals = body.find('=');
      const std::string_view name = body.substr(0, equals);
      // The option spelt so, else the one option it begins.
      const LongOption* found = nullptr;
      int prefixed = 0;
      for (const LongOption& option : kLongOptions) {
        if (option.name == name) {
          found = &option;
          prefixed = 1;
          break;
        }
        if (option.name.substr(0, name.size()) == name) {
          found = &option;
          ++prefixed;
        }
      }
      if (prefixed == 0) {
        return Refused("unrecognized option '" + Printable(argument) + "'");
      }
      if (prefixed > 1) {
        // Each option the name could be, so that the user sees what to type.
        std::string refusal =
            "option '" + Printable(argument) + "' is ambiguous; possibilities:";
        for (const LongOption& option : kLongOptions) {
          if (option.name.starts_with(name)) {
            refusal += " '--" + std::string(option.name) + "'";
          }
        }
        return Refused(std::move(refusal));
      }
      if (equals != std::string_view::npos) {
        return Refused("option '--" + std::string(found->name) +
                       "' doesn't allow an argument");
      }
      // An answer is given at once, as the rest does not change it.
      if (found->request != Request::kDryRun) {
        line.request = found->request;
        line.directoryGiven = false;
        line.directory.clear();
        return line;
      }
      line.request = Request::kDryRun;
    } else if (!operandsOnly && argument.size() > 1 && argument[0] == '-') {
      for (std::size_t at = 1; at < argument.size(); ++at) {
        if (argument[at] != kDryRunLetter) {
          return Refused("invalid option -- '" +
                         Printable(FirstLetter(argument.substr(at))) + "'");
        }
        line.request = Request::kDryRun;
      }
    } else if (!line.directoryGiven) {
      line.directoryGiven = true;
      line.directory = std::string(argument);
    } else {
      return Refused("extra operand '" + Printable(argument) + "'");
    }
  }
  return line;
}

std::vector<std::string> OptionSpellings() {
  std::vector<std::string> spellings = {std::string{'-', kDryRunLetter}};
  for (const LongOption& option : kLongOptions) {
    spellings.push_back("--" + std::string(option.name));
  }
#if defined(_WIN32)
  spellings.emplace_back(kWindowsHelp);
#endif
  return spellings;
}

int RefuseCommandLine(const CommandLine& line, std::FILE* errors) {
  std::fprintf(errors,
               "demoprep: %s\nTry 'demoprep --help' for more information.\n",
               line.refusal.c_str());
  return kExitRefused;
}

int RefuseDirectory(const std::string& directory, std::string_view why,
                    std::FILE* errors) {
  std::fprintf(errors, "demoprep: cannot enter '%s': %.*s\n",
               Printable(directory).c_str(), static_cast<int>(why.size()),
               why.data());
  return kExitRefused;
}

int PrintAnswer(Request request, std::FILE* out, std::FILE* errors) {
  std::string_view text;
  switch (request) {
    case Request::kRun:
    case Request::kDryRun:
    case Request::kRefused:
      break;
    case Request::kShowHelp:
      text = kHelpText;
      break;
    case Request::kShowVersion:
      text = kVersionText;
      break;
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
      std::fflush(out) == 0) {
    return kExitDone;
  }
  // As a GNU tool says it, so that a script's log tells why.
  const int number = errno;
  if (number != 0) {
    std::fprintf(errors, "demoprep: write error: %s\n", std::strerror(number));
  } else {
    std::fputs("demoprep: write error\n", errors);
  }
  return kExitFailed;
}

}  // namespace demoprep
