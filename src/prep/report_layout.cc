#include "prep/report_layout.h"

namespace demoprep {

namespace {

// Whether `byte` starts a character: a byte 10xxxxxx continues the one
// before it.
bool StartsACharacter(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

}  // namespace

std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (const char byte : text) {
    if (StartsACharacter(byte)) ++columns;
  }
  return columns;
}

std::string Wrapped(std::string_view line) {
  std::string out;
  std::string_view prefix;  // none on the first line
  while (true) {
    const std::size_t room = kReportWidth - prefix.size();
    if (Columns(line) <= room) break;
    // The last blank the line can end before; a blank at the very start
    // would leave a line with nothing on it. Rather one that ends a part
    // ("; ", ", ") or comes before a reason (": "), when all that follows it
    // then fits on the next line: a phrase, and a system's reason, stay
    // whole where they can.
    std::size_t cut = std::string_view::npos;
    std::size_t partCut = std::string_view::npos;
    std::size_t columns = 0;
    for (std::size_t at = 0; at < line.size() && columns <= room; ++at) {
      if (line[at] == ' ' && at > 0) {
        cut = at;
        const char before = line[at - 1];
        if (before == ';' || before == ',' || before == ':') partCut = at;
      }
      if (StartsACharacter(line[at])) ++columns;
    }
    if (partCut != std::string_view::npos &&
        Columns(line.substr(partCut + 1)) <=
            kReportWidth - kContinuation.size()) {
      cut = partCut;
    }
    // A word wider than the room: the line ends after it instead.
    if (cut == std::string_view::npos) cut = line.find(' ', 1);
    if (cut == std::string_view::npos) break;
    out.append(prefix).append(line.substr(0, cut)).append("\n");
    line.remove_prefix(cut + 1);
    prefix = kContinuation;
  }
  out.append(prefix).append(line).append("\n");
  return out;
}

}  // namespace demoprep
