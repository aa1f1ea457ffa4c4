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
#ifndef DEMOPREP_PREP_LAUNCH_SCRIPT_H_
#define DEMOPREP_PREP_LAUNCH_SCRIPT_H_

#include <cstdint>

#include "services/byte_string.h"

namespace demoprep {

// The first position at or after `start` where `pattern` occurs in `text`, or
// 0. A start below 1 raises 5 "Illegal function call".
std::int16_t FindFrom(std::int16_t start, const ByteString& text,
                      const ByteString& pattern);

// Overwrites `text` from `position` with as much of `replacement` as fits
// before its end. A position outside the text raises 5 "Illegal function
// call" and leaves the text unchanged.
void OverlayAt(ByteString& text, std::int16_t position,
               const ByteString& replacement);

void RewriteLaunchScript(ByteString& text);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_LAUNCH_SCRIPT_H_
