#include "prep/launch_script.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "services/failure.h"

namespace demoprep {

namespace {

// The texts the rewrite looks for. Plain constants: they take no room in any
// StringSpace, and the searches for them compile to compares against
// immediate bytes.
constexpr std::string_view kDemoStem = "w=demo";
constexpr std::string_view kClosingMessage =
    "Thank you for viewing the ZANTROVE demonstration!";

// The texts the rewrite writes, made without a StringSpace. Each is exactly
// as long as the text it replaces, so the script keeps its length.
const ByteString& ZiziStem() {
  static const ByteString stem("w=zizi");
  return stem;
}
const ByteString& MessageReplacement() {
  static const ByteString message(
      "Be sure to try the ZANTROVE demonstration also!  ");
  return message;
}

// Up to this many positions are tried one by one before memchr takes over
// the look for the pattern's first byte. Occurrences in a script are close
// together; a long stretch without one (the closing message near the end of
// a long script) is crossed at memchr's speed.
constexpr std::size_t kNearPositions = 16;

// FindFrom on a pattern given as bytes, so that the rewrite can hand in its
// constants directly.
inline std::int16_t Find(std::int16_t start, const ByteString& text,
                         std::string_view pattern) {
  if (start < 1) Raise(kIllegalFunctionCall);
  const std::size_t size = text.size();
  if (size == 0) return 0;
  const std::size_t from = static_cast<std::size_t>(start) - 1;
  const std::size_t length = pattern.size();
  if (length == 0) return from < size ? start : std::int16_t{0};
  // Beyond the last position at which the pattern still fits there is
  // nothing to find; a start past the end is no failure.
  if (length > size || from > size - length) return 0;
  const std::size_t last = size - length;  // 0-based

  // Positions are tried in increasing order. The first and last bytes are
  // compared before the whole pattern: a freshly overlaid "w=zizi" at the
  // start is then rejected by single-byte reads.
  const char* const bytes = text.view().data();
  const char first = pattern.front();
  const char final = pattern.back();
  std::size_t at = from;
  for (;;) {
    const std::size_t near = std::min(last, at + kNearPositions);
    for (; at <= near; ++at) {
      if (bytes[at] == first && bytes[at + length - 1] == final &&
          std::memcmp(bytes + at, pattern.data(), length) == 0) {
        return static_cast<std::int16_t>(at + 1);
      }
    }
    if (at > last) return 0;
    const void* candidate = std::memchr(bytes + at, first, last - at + 1);
    if (candidate == nullptr) return 0;
    at = static_cast<std::size_t>(static_cast<const char*>(candidate) - bytes);
  }
}

inline void Overlay(ByteString& text, std::int16_t position,
                    const ByteString& replacement) {
  if (position < 1 || static_cast<std::size_t>(position) > text.size()) {
    Raise(kIllegalFunctionCall);
  }
  const std::size_t index = static_cast<std::size_t>(position) - 1;
  const std::size_t count = std::min(replacement.size(), text.size() - index);
  if (count == 0) return;
  text.Overwrite(index, replacement.view().substr(0, count));
}

}  // namespace

std::int16_t FindFrom(std::int16_t start, const ByteString& text,
                      const ByteString& pattern) {
  return Find(start, text, pattern.view());
}

void OverlayAt(ByteString& text, std::int16_t position,
               const ByteString& replacement) {
  Overlay(text, position, replacement);
}

void RewriteLaunchScript(ByteString& text) {
  // Each pass turns the occurrence at the search position (on the first pass,
  // the first one in the text) and then searches again from that same
  // position: the occurrence there is gone, so the search lands on the next
  // one, and the rewrite stays linear in the text. A text without "w=demo"
  // fails at the first overlay, with k 0, before anything changes.
  const ByteString& ziziStem = ZiziStem();
  std::int16_t searchPosition = 1;
  while (searchPosition != 0) {
    const std::int16_t k = Find(searchPosition, text, kDemoStem);
    Overlay(text, k, ziziStem);
    searchPosition = Find(searchPosition, text, kDemoStem);
  }
  // Only the first closing message is swapped. A script without one fails
  // here, its "w=demo" already turned.
  const std::int16_t k = Find(1, text, kClosingMessage);
  Overlay(text, k, MessageReplacement());
}

}  // namespace demoprep
