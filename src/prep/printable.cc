#include "prep/printable.h"

#include <cstddef>

namespace demoprep {

namespace {

void AppendHex(std::string& shown, unsigned char byte) {
  constexpr char kDigits[] = "0123456789abcdef";
  shown += "\\x";
  shown += kDigits[byte >> 4];
  shown += kDigits[byte & 0xF];
}

// U+0080 to U+009F in UTF-8: 0xC2 and a byte 0x80 to 0x9F. A terminal
// reading UTF-8 takes them as controls, U+009B as ESC [.
bool IsUtf8SecondControl(std::string_view bytes, std::size_t at) {
  return at + 1 < bytes.size() &&
         static_cast<unsigned char>(bytes[at]) == 0xC2 &&
         static_cast<unsigned char>(bytes[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(bytes[at + 1]) <= 0x9F;
}

}  // namespace

std::string Printable(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char c = bytes[at];
    const auto byte = static_cast<unsigned char>(c);
    if (IsUtf8SecondControl(bytes, at)) {
      AppendHex(shown, byte);
      AppendHex(shown, static_cast<unsigned char>(bytes[++at]));
      continue;
    }
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
      continue;
    }
    switch (byte) {
      case '\a':
        shown += "\\a";
        break;
      case '\b':
        shown += "\\b";
        break;
      case '\t':
        shown += "\\t";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\v':
        shown += "\\v";
        break;
      case '\f':
        shown += "\\f";
        break;
      case '\r':
        shown += "\\r";
        break;
      default:
        AppendHex(shown, byte);
    }
  }
  return shown;
}

}  // namespace demoprep
