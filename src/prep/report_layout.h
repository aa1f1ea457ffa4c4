// The layout of what the dry run prints: every line within the 80 columns of
// a common terminal, so that nothing the dry run tells is lost to a wrap the
// terminal makes mid-word. A line too long for that is broken at blanks; each
// line after its first is a continuation, indented so that a reader (and a
// script) tells it from the next file's line, which starts with the file's
// name, and from the verdict, which starts with "A run".
#ifndef DEMOPREP_PREP_REPORT_LAYOUT_H_
#define DEMOPREP_PREP_REPORT_LAYOUT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace demoprep {

inline constexpr std::size_t kReportWidth = 80;
// What each continuation line starts with.
inline constexpr std::string_view kContinuation = "  ";

// The columns `text` takes: one for each character, a UTF-8 sequence (a
// system's message in another language) counted as one.
std::size_t Columns(std::string_view text);

// `line`, which holds no line end, as it is printed: one line when it fits
// in kReportWidth columns, else broken where each line fits: at the last
// blank after a ';', ',' or ':' that lets it fit when the rest then fits on
// one more line, else at the last blank that lets it fit. Every line after
// the first starts with kContinuation, and each ends with "\n". No word is
// ever cut: a word too long for a line of its own (nothing the program says,
// but a system's reason could hold one) stands alone on its line, wider than
// the rest.
std::string Wrapped(std::string_view line);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_REPORT_LAYOUT_H_
