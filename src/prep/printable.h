// Names and arguments as the program's lines show them: a byte below 0x20,
// or 0x7F, would end the line early or drive the terminal, so it is shown
// escaped (`\n`, `\t`, `\x1b`), and so is a control U+0080 to U+009F in
// UTF-8 (`\xc2\x9b`); every other byte is shown as it is, so a name in
// UTF-8, or in any other encoding, reads as the user typed it.
#ifndef DEMOPREP_PREP_PRINTABLE_H_
#define DEMOPREP_PREP_PRINTABLE_H_

#include <string>
#include <string_view>

namespace demoprep {

std::string Printable(std::string_view bytes);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_PRINTABLE_H_
