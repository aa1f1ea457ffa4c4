#include "prep/launch_script.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "services/failure.h"

namespace demoprep {

namespace {

// The texts the rewrite looks for and writes. They are program constants and
// take no room in any StringSpace. Each replacement is exactly as long as what
// it replaces, so the script keeps its length.
const ByteString& DemoStem() {
  static const ByteString stem("w=demo");
  return stem;
}
const ByteString& ZiziStem() {
  static const ByteString stem("w=zizi");
  return stem;
}
const ByteString& ClosingMessage() {
  static const ByteString message(
      "Thank you for viewing the ZANTROVE demonstration!");
  return message;
}
const ByteString& MessageReplacement() {
  static const ByteString message(
      "Be sure to try the ZANTROVE demonstration also!  ");
  return message;
}

}  // namespace

std::int16_t FindFrom(std::int16_t start, const ByteString& text,
                      const ByteString& pattern) {
  if (start < 1) Raise(kIllegalFunctionCall);
  const std::string_view hay = text.view();
  const std::string_view needle = pattern.view();
  if (hay.empty()) return 0;
  const std::size_t from = static_cast<std::size_t>(start) - 1;
  if (needle.empty()) return from < hay.size() ? start : 0;
  // Beyond the last position at which the pattern still fits there is
  // nothing to find; a start past the end is no failure.
  if (needle.size() > hay.size() || from > hay.size() - needle.size()) return 0;

  // Candidates are the bytes equal to the pattern's first one, found with
  // memchr; each is then compared whole. Launch scripts are short and the
  // patterns shorter, so this stays linear in practice.
  const char* const base = hay.data();
  const char* const last = base + (hay.size() - needle.size());
  const char first = needle.front();
  const char* const rest = needle.data() + 1;
  const std::size_t restSize = needle.size() - 1;
  const char* at = base + from;
  while (at <= last) {
    at = static_cast<const char*>(
        std::memchr(at, first, static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) break;
    if (std::memcmp(at + 1, rest, restSize) == 0) {
      return static_cast<std::int16_t>(at - base + 1);
    }
    ++at;
  }
  return 0;
}

void OverlayAt(ByteString& text, std::int16_t position,
               const ByteString& replacement) {
  if (position < 1 || static_cast<std::size_t>(position) > text.size()) {
    Raise(kIllegalFunctionCall);
  }
  const std::size_t index = static_cast<std::size_t>(position) - 1;
  const std::size_t count = std::min(replacement.size(), text.size() - index);
  if (count == 0) return;
  text.Overwrite(index, replacement.view().substr(0, count));
}

void RewriteLaunchScript(ByteString& text) {
  // Each pass turns the occurrence at the search position (on the first pass,
  // the first one in the text) and then searches again from that same
  // position: the occurrence there is gone, so the search lands on the next
  // one, and the whole rewrite reads the text about twice. A text without
  // "w=demo" fails at the first overlay, with k 0, before anything changes.
  std::int16_t searchPosition = 1;
  while (searchPosition != 0) {
    const std::int16_t k = FindFrom(searchPosition, text, DemoStem());
    OverlayAt(text, k, ZiziStem());
    searchPosition = FindFrom(searchPosition, text, DemoStem());
  }
  // Only the first closing message is swapped; a script without one fails
  // here, its "w=demo" already turned.
  const std::int16_t k = FindFrom(1, text, ClosingMessage());
  OverlayAt(text, k, MessageReplacement());
}

}  // namespace demoprep
