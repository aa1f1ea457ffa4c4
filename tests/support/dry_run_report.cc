/*
 * Builds the dry-run reports the tests expect and reduces reports and directory contents to sets
 * of file names. The expected texts take their byte counts from the demonstration strings
 * themselves, so a changed string carries through without a number to edit. ToldChanges takes the
 * names out of a closing line, while ChangesMade derives them from the files before and after;
 * both give sets, so a test can compare them whatever order the report lists its files in.
 */
#include "support/dry_run_report.h"

#include <regex>
#include <sstream>

#include "prep/dry_run.h"
#include "support/demonstration.h"

namespace demoprep {

std::string Unwrapped(const std::string& printed) {
  std::string text;
  for (const char c : printed) {
    if (c != '\r') text += c;
  }
  // Every continuation starts with two blanks; a file's line starts with its
  // name and the verdict with "A run".
  for (std::size_t at; (at = text.find("\n  ")) != std::string::npos;) {
    // The line end and both blanks give way to one blank, so "DEMO.BAT,\n  x" becomes "DEMO.BAT,
    // x". Each pass removes a line end, so the search from the start comes to an end.
    text.replace(at, 3, " ");
  }
  return text;
}

std::vector<std::string> WiderThan80(const std::string& printed) {
  std::vector<std::string> wide;
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t columns = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and add no column: 0xC3 0xA9 counts as
    // one.
    for (const unsigned char c : line) columns += (c & 0xC0) != 0x80;
    if (columns > 80) wide.push_back(line);
  }
  return wide;
}

std::string Found(const std::string& name, const std::string& bytes) {
  return name + ": " + std::to_string(bytes.size()) + " bytes";
}

std::string FreshDryRunReport() {
  return Found("DEMO.ZOR", kDemoZor) + "; header read\n" +
         Found("ZIZI.ZOR", kZiziZor) +
         "; would get its first 8 bytes from DEMO.ZOR\n" +
         Found("RUN.EXE", kRunExe) + "; present\n" +
         "ZIZI.BAT: missing; would be created and get " +
         std::to_string(kDemoBat.size()) + " bytes made from DEMO.BAT,\n  " +
         kPutInPlaceWords + "\n" + Found("DEMO.BAT", kDemoBat) + "; read\n" +
         "A run would complete, changing ZIZI.ZOR, ZIZI.BAT.\n";
}

std::string ProgramMissingDryRunReport() {
  return Found("DEMO.ZOR", kDemoZor) + "; header read\n" +
         Found("ZIZI.ZOR", kZiziZor) + "; header read\n" +
         "RUN.EXE: missing\n" +
         "A run would stop with the report, changing no file.\n";
}

std::set<std::string> ToldChanges(const std::string& closing,
                                  const Files& before) {
  static const std::regex kClosing(
      R"(^A run would (complete|stop with the report), changing (.*)\.$)");
  std::smatch match;
  // A report without one can match no set of files the run changed.
  if (!std::regex_match(closing, match, kClosing)) {
    return {"<no closing line: " + closing + ">"};
  }
  std::set<std::string> names;
  if (match[2] == "no file") return names;
  std::istringstream list(match[2]);
  for (std::string name; std::getline(list, name, ',');) {
    if (name.front() == ' ') name.erase(0, 1);
    auto found = before.find(name);
    if (found != before.end() && found->second.rfind("<link ", 0) == 0) {
      // Drops the six characters of "<link " and the closing ">": "<link DEMO.ZOR>" has 15
      // characters, so the 8 from offset 6 remain, DEMO.ZOR.
      name = found->second.substr(6, found->second.size() - 7);
    }
    names.insert(name);
  }
  return names;
}

std::set<std::string> ChangesMade(const Files& before, const Files& after) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : after) {
    auto found = before.find(name);
    if (found == before.end() || found->second != bytes) names.insert(name);
  }
  for (const auto& [name, bytes] : before) {
    if (after.count(name) == 0) names.insert(name);
  }
  return names;
}

}  // namespace demoprep
