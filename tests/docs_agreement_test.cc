// The texts a user reads beside the program (the help, the manual page,
// README, NEWS and the Windows ZIP's README and manual) against the program
// itself: every option, exit status and file a text names is one the program
// has, and each reference text names all of them, so that a change to the
// command line, the statuses or the files cannot leave a text behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "prep/command_line.h"
#include "prep/exit_status.h"
#include "support/demonstration.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using Names = std::set<std::string>;

std::string SourceFile(const std::string& name) {
  std::ifstream in(std::string(DEMOPREP_SOURCE_DIR) + "/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

// The part of `text` from `begin` to the first `end` after it.
std::string Between(const std::string& text, const std::string& begin,
                    const std::string& end) {
  const std::size_t from = text.find(begin);
  if (from == std::string::npos) return "";
  const std::size_t to = text.find(end, from + begin.size());
  return text.substr(from, to == std::string::npos ? to : to - from);
}

// A manual page's source as it reads: dashes and quotes as printed, the
// macros' names taken off their lines.
std::string Rendered(std::string roff) {
  static const std::pair<const char*, const char*> kEscapes[] = {
      {R"(\-)", "-"}, {R"(\(lq)", "\""}, {R"(\(rq)", "\""}, {R"(\&)", ""},
      {R"(\ )", " "}, {R"(\e)", "\\"},   {R"(\fB)", ""},    {R"(\fI)", ""},
      {R"(\fR)", ""}, {R"(\fP)", ""}};
  for (const auto& [escape, printed] : kEscapes) {
    for (std::size_t at = roff.find(escape); at != std::string::npos;
         at = roff.find(escape, at + std::string(printed).size())) {
      roff.replace(at, std::string(escape).size(), printed);
    }
  }
  return std::regex_replace(roff, std::regex(R"((^|\n)\.[A-Z]{1,2}[ ]?)"),
                            "$1");
}

std::string Help() {
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(PrintAnswer(Request::kShowHelp, out, stderr), kExitDone);
  return TakeContents(out);
}

enum class System { kBoth, kWindows };

struct Text {
  std::string name;
  std::string words;
  System system = System::kBoth;
  // Its list of exit statuses, one a line, the status first; empty for a
  // text with none (NEWS, which tells changes).
  std::string statusList;
};

const char* const kTextNames[] = {"help", "manual",         "README",
                                  "NEWS", "README_windows", "manual_windows"};

Text TextNamed(const std::string& name) {
  if (name == "help") {
    const std::string help = Help();
    return {name, help, System::kBoth, Between(help, "Exit status:", "\n\n")};
  }
  if (name == "manual") {
    const std::string manual = SourceFile("doc/demoprep.1.in");
    return {name, Rendered(manual), System::kBoth,
            Rendered(Between(manual, ".SH \"EXIT STATUS\"", "\n.SH"))};
  }
  if (name == "README") {
    // The user's part: the options' use, the behaviour by starting state and
    // what the program guarantees; the rest is for who builds it.
    const std::string readme = SourceFile("README.md");
    return {name, Between(readme, "## Usage", "## Performance"), System::kBoth,
            Between(readme, "### Exit status", "\n#")};
  }
  if (name == "NEWS") return {name, SourceFile("NEWS"), System::kBoth, ""};
  if (name == "README_windows") {
    const std::string readme = SourceFile("doc/README-windows.txt");
    return {name, readme, System::kWindows,
            Between(readme, "Exit status (", "\nIn a batch file")};
  }
  const std::string manual = SourceFile("doc/demoprep-windows.txt");
  return {name, manual, System::kWindows,
          Between(manual, "\nEXIT STATUS", "\nDIAGNOSTICS")};
}

// Every match of the first group of `pattern` in `text`.
Names Matches(const std::string& text, const std::string& pattern) {
  Names found;
  const std::regex expression(pattern);
  for (auto match = std::sregex_iterator(text.begin(), text.end(), expression);
       match != std::sregex_iterator(); ++match) {
    found.insert((*match)[1].str());
  }
  return found;
}

// The options spelt in a text: a dash or two and a letter where no word,
// dash or path runs into them, and Windows' /?.
Names OptionsNamed(std::string text) {
  // Other programs' options, in the commands a text shows.
  for (const std::string other : {"setsid -w", "ulimit -f"}) {
    for (std::size_t at = text.find(other); at != std::string::npos;
         at = text.find(other, at)) {
      text.erase(at, other.size());
    }
  }
  return Matches(text, R"((?:^|[^\w\-/.\\])(--?[a-zA-Z][\w-]*|/\?))");
}

// The program's own options, on the system a text is for.
Names ProgramOptions(System system) {
  const std::vector<std::string> spellings = OptionSpellings();
  Names options(spellings.begin(), spellings.end());
  // The Windows build also takes the help's /?, which a POSIX text may
  // mention; a Windows text must.
  if (system == System::kWindows) options.insert("/?");
  return options;
}

// Mistyped options the texts show refused.
const Names kRefusedExamples = {"--dryrun", "-nv"};

bool Refused(const std::string& option) {
  const char* const argv[] = {"demoprep", option.c_str(), nullptr};
  return ReadCommandLine(2, argv).request == Request::kRefused;
}

Names ProgramFiles() {
  // The files a dry run of a complete demonstration tells of, one a line
  // before its verdict: every file the program uses.
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  ChildOptions options;
  options.arguments = {"--dry-run"};
  const ChildResult result = RunChild(DemoprepBinary(), dir.path(), options);
  EXPECT_EQ(result.exitStatus, kExitDone) << result.standardError;
  return Matches(result.standardOutput, R"((?:^|\n)([A-Z][A-Z0-9.]*):)");
}

class DocsAgreement : public testing::TestWithParam<const char*> {};

TEST_P(DocsAgreement, NamesTheProgramsOwnOptions) {
  const Text text = TextNamed(GetParam());
  const Names program = ProgramOptions(System::kWindows);
  for (const std::string& option : OptionsNamed(text.words)) {
    if (program.count(option) != 0) continue;
    if (kRefusedExamples.count(option) != 0) {
      EXPECT_TRUE(Refused(option))
          << text.name << " shows " << option << " refused; it is taken";
      continue;
    }
    EXPECT_FALSE(Refused(option))
        << text.name << " names " << option << ", which is refused";
    // Taken, it can only be a shortening of an option, such as --dry.
    EXPECT_TRUE(std::any_of(program.begin(), program.end(),
                            [&](const std::string& spelt) {
                              return spelt.size() > option.size() &&
                                     spelt.starts_with(option);
                            }))
        << text.name << " names " << option << ", which is no option";
  }
  if (text.statusList.empty()) return;
  for (const std::string& option : ProgramOptions(text.system)) {
    EXPECT_EQ(OptionsNamed(text.words).count(option), 1u)
        << text.name << " never names " << option;
  }
}

TEST_P(DocsAgreement, ListsTheProgramsExitStatuses) {
  const Text text = TextNamed(GetParam());
  Names program;
  for (const ExitStatus status : kExitStatuses) {
    program.insert(std::to_string(status));
  }
  // Wherever a text speaks of a status, it is one the program has.
  for (const std::string& status :
       Matches(text.words, R"([Ss]tatus(?:es)?[ ]+(?:is[ ]+)?(\d+))")) {
    EXPECT_EQ(program.count(status), 1u)
        << text.name << " names exit status " << status;
  }
  if (text.statusList.empty()) return;
  EXPECT_EQ(Matches(text.statusList, R"(\n[ \t|]*(\d+)(?:[ \t|]|\n))"), program)
      << text.name << "'s list of exit statuses:\n"
      << text.statusList;
}

TEST_P(DocsAgreement, NamesTheProgramsOwnFiles) {
  const Text text = TextNamed(GetParam());
  static const Names program = ProgramFiles();
  ASSERT_EQ(program.size(), 5u);
  const Names named =
      Matches(text.words, R"(\b([A-Z][A-Z0-9]*\.(?:ZOR|BAT|EXE))\b)");
  for (const std::string& file : named) {
    EXPECT_EQ(program.count(file), 1u) << text.name << " names " << file;
  }
  if (text.statusList.empty()) return;
  EXPECT_EQ(named, program) << text.name;
}

// Every version a text shows, in a package's name or --version's answer, is
// the one the build declares, and NEWS tells of it first.
TEST(DocsVersionTest, EveryTextShowsTheBuildsVersion) {
  // The manual pages have theirs filled in by the build.
  for (const std::string& version :
       Matches(SourceFile("README.md"), R"(demoprep[ _-](\d+\.\d+\.\d+))")) {
    EXPECT_EQ(version, DEMOPREP_VERSION);
  }
  std::smatch newest;
  const std::string news = SourceFile("NEWS");
  ASSERT_TRUE(
      std::regex_search(news, newest, std::regex(R"(\n(\d+\.\d+\.\d+) \()")));
  EXPECT_EQ(newest[1].str(), DEMOPREP_VERSION);
}

INSTANTIATE_TEST_SUITE_P(Texts, DocsAgreement, testing::ValuesIn(kTextNames),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
}  // namespace demoprep
