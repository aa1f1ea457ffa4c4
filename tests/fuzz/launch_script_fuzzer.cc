// libFuzzer target for the launch script rewrite and the two byte-string
// operations under it. The input is a launch script; its first bytes also
// choose a start, a position and a pattern for FindFrom and OverlayAt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "prep/launch_script.h"
#include "services/byte_string.h"
#include "services/failure.h"

namespace {

using demoprep::ByteString;
using demoprep::Failure;

// Each replacement is as long as what it replaces, 6 bytes for the token and 49 for the closing
// line, whose new text ends in two spaces to fill up. CheckRewrite relies on this when it demands
// an unchanged size.
constexpr std::string_view kToken = "w=demo";
constexpr std::string_view kTokenAfter = "w=zizi";
constexpr std::string_view kClosing =
    "Thank you for viewing the ZANTROVE demonstration!";
constexpr std::string_view kClosingAfter =
    "Be sure to try the ZANTROVE demonstration also!  ";

// Aborting makes libFuzzer report the input, and unlike assert it still works when NDEBUG is
// defined.
void Check(bool condition) {
  if (!condition) std::abort();
}

// What the rewrite must make of `text`, and whether it must fail.
std::string Expected(std::string text, bool* fails) {
  std::size_t at = text.find(kToken);
  if (at == std::string::npos) {
    *fails = true;
    return text;
  }
  for (; at != std::string::npos; at = text.find(kToken, at + kToken.size())) {
    text.replace(at, kToken.size(), kTokenAfter);
  }
  // The first closing line is replaced and later ones stay. If there is none the rewrite must
  // fail, yet the tokens replaced above remain replaced in the expected text.
  std::size_t closing = text.find(kClosing);
  *fails = closing == std::string::npos;
  if (!*fails) text.replace(closing, kClosing.size(), kClosingAfter);
  return text;
}

void CheckRewrite(std::string_view input) {
  ByteString text(input);
  bool mustFail = false;
  const std::string expected = Expected(std::string(input), &mustFail);
  bool failed = false;
  try {
    demoprep::RewriteLaunchScript(text);
  } catch (const Failure& failure) {
    Check(failure.number() == demoprep::kIllegalFunctionCall);
    failed = true;
  }
  Check(failed == mustFail);
  Check(text.size() == input.size());
  Check(text.view() == expected);
  if (!failed) Check(text.view().find(kToken) == std::string_view::npos);
}

void CheckOperations(const std::uint8_t* data, std::size_t size) {
  // Five bytes steer the run: start in bytes 0 and 1, low byte first, the pattern length (0 to 7)
  // in byte 2, position in bytes 3 and 4. Both numbers may come out negative.
  if (size < 5) return;
  const auto start = static_cast<std::int16_t>(data[0] | (data[1] << 8));
  const std::size_t patternLength = data[2] % 8;
  const auto position = static_cast<std::int16_t>(data[3] | (data[4] << 8));
  std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  if (rest.size() > ByteString::kMaxLength)
    rest = rest.substr(0, ByteString::kMaxLength);
  const ByteString text(rest);
  // Taking the pattern from the head of the text makes matches likely. With "abab", length 2 and
  // start 2, the pattern "ab" is found at 3.
  const ByteString pattern(
      rest.substr(0, std::min(patternLength, rest.size())));

  bool failed = false;
  std::int16_t found = 0;
  try {
    found = demoprep::FindFrom(start, text, pattern.view());
  } catch (const Failure&) {
    failed = true;
  }
  Check(failed == (start < 1));
  if (!failed) {
    std::size_t reference = std::string_view::npos;
    // A start past the end, or an empty text, must give 0 and not a failure. An empty pattern
    // within range is found at start itself.
    if (!rest.empty() && static_cast<std::size_t>(start) <= rest.size()) {
      reference =
          rest.find(pattern.view(), static_cast<std::size_t>(start) - 1);
    }
    Check(static_cast<std::size_t>(found) ==
          (reference == std::string_view::npos ? 0 : reference + 1));
  }

  ByteString overlaid = text;
  failed = false;
  try {
    demoprep::OverlayAt(overlaid, position, pattern);
  } catch (const Failure&) {
    failed = true;
  }
  Check(failed ==
        (position < 1 || static_cast<std::size_t>(position) > rest.size()));
  // The overlay never lengthens the text: "abc" laid over "abcde" at 4 gives "abcab". After a
  // failure the text must be unchanged.
  std::string reference(rest);
  if (!failed) {
    const std::size_t at = static_cast<std::size_t>(position) - 1;
    const std::size_t count = std::min(pattern.size(), reference.size() - at);
    reference.replace(at, count, pattern.view().substr(0, count));
  }
  Check(overlaid.view() == reference);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() > ByteString::kMaxLength)
    input = input.substr(0, ByteString::kMaxLength);
  CheckRewrite(input);
  CheckOperations(data, size);
  return 0;
}
