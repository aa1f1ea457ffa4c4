// The program's text is UTF-8 throughout, its names and arguments included;
// Windows takes and gives names, command lines and console text in UTF-16.
// These convert between the two, whatever the system's code pages are. Only
// the host's own files and the program's start include this header.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_TEXT_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace demoprep {

// UTF-16 of UTF-8 text; a byte that begins no valid sequence becomes U+FFFD.
std::wstring WideOf(std::string_view utf8);
// UTF-8 of UTF-16 text; a lone surrogate becomes U+FFFD.
std::string Utf8Of(std::wstring_view wide);
// How many of `bytes` end on a whole UTF-8 sequence: all of them, or all but
// the start of a sequence cut short at the end (which the next bytes may
// finish).
std::size_t WholeUtf8Length(std::string_view bytes);
// How much of `text` to give a call that takes at most `most` units (most >=
// 2): as much as fits, without the first half of a surrogate pair whose
// second half would not.
std::size_t WholeUtf16Length(std::wstring_view text, std::size_t most);

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_TEXT_H_
