// The launch script rewrite: turns the first demonstration's launch script
// into the second's, in memory.
//
// RewriteLaunchScript turns every "w=demo" into "w=zizi" and the first closing
// message "Thank you for viewing the ZANTROVE demonstration!" into "Be sure to
// try the ZANTROVE demonstration also!  ". Every change overwrites as many
// bytes as it replaces, so the text keeps its length; no byte is interpreted
// (line ends, 0x00 and 0x1A are ordinary bytes). A text without "w=demo", or
// with it but without the closing message, raises 5 "Illegal function call".
//
// FindFrom and OverlayAt are the search and the in-place overwrite the rewrite
// is built on. Positions are 1-based; a search result of 0 means not found.
// FindFrom takes its pattern as a view, so a ByteString (through view()) and
// the rewrite's constant texts are searched for by the same code.
#ifndef DEMOPREP_PREP_LAUNCH_SCRIPT_H_
#define DEMOPREP_PREP_LAUNCH_SCRIPT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/byte_string.h"
#include "services/failure.h"

namespace demoprep {

// The first position at or after `start` where `pattern` occurs in `text`, or
// 0. A start below 1 raises 5 "Illegal function call". Inline, so that the
// rewrite's searches for its constant texts compile to compares against
// known bytes.
inline std::int16_t FindFrom(std::int16_t start, const ByteString& text,
                             std::string_view pattern) {
  if (start < 1) Raise(kIllegalFunctionCall);
  const auto from = static_cast<std::size_t>(start) - 1;
  // Past the last byte nothing is found, not even an empty pattern.
  if (from >= text.size()) return 0;
  const std::size_t at = text.view().find(pattern, from);
  return at == std::string_view::npos ? std::int16_t{0}
                                      : static_cast<std::int16_t>(at + 1);
}

// Overwrites `text` from `position` with as much of `replacement` as fits
// before its end. A position outside the text raises 5 "Illegal function
// call" and leaves the text unchanged.
void OverlayAt(ByteString& text, std::int16_t position,
               const ByteString& replacement);

void RewriteLaunchScript(ByteString& text);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_LAUNCH_SCRIPT_H_
