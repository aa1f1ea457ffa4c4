#include "prep/launch_script.h"

#include <cstddef>
#include <string_view>

#include "services/failure.h"

namespace demoprep {

namespace {

// The texts the rewrite looks for are plain constants, so that the searches
// for them compare against known bytes. The texts it writes are made without
// a StringSpace; each is exactly as long as the text it replaces, so the
// script keeps its length.
constexpr std::string_view kDemoStem = "w=demo";
constexpr std::string_view kClosingMessage =
    "Thank you for viewing the ZANTROVE demonstration!";

const ByteString& ZiziStem() {
  static const ByteString stem("w=zizi");
  return stem;
}
const ByteString& MessageReplacement() {
  static const ByteString message(
      "Be sure to try the ZANTROVE demonstration also!  ");
  return message;
}

}  // namespace

void OverlayAt(ByteString& text, std::int16_t position,
               const ByteString& replacement) {
  if (position < 1 || static_cast<std::size_t>(position) > text.size()) {
    Raise(kIllegalFunctionCall);
  }
  text.Overwrite(static_cast<std::size_t>(position) - 1, replacement.view());
}

void RewriteLaunchScript(ByteString& text) {
  // One search per occurrence, each going on after the "w=zizi" just written:
  // none of its bytes but the first is a 'w', so no "w=demo" can start inside
  // it. A text without "w=demo" fails before anything changes.
  std::int16_t k = FindFrom(1, text, kDemoStem);
  if (k == 0) Raise(kIllegalFunctionCall, "has no w=demo");
  do {
    OverlayAt(text, k, ZiziStem());
    // A stem that ends the text leaves nothing to search (and a start past
    // the longest text would not fit the position's 16 bits).
    const std::size_t next = static_cast<std::size_t>(k) + ZiziStem().size();
    k = next > text.size()
            ? std::int16_t{0}
            : FindFrom(static_cast<std::int16_t>(next), text, kDemoStem);
  } while (k != 0);
  // Only the first closing message is swapped. A script without one fails
  // here, its "w=demo" already turned.
  const std::int16_t message = FindFrom(1, text, kClosingMessage);
  if (message == 0) Raise(kIllegalFunctionCall, "has no closing message");
  OverlayAt(text, message, MessageReplacement());
}

}  // namespace demoprep
