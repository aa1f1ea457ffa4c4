// The program's own texts, as the tests expect to find them in files and
// output.
#ifndef DEMOPREP_TESTS_SUPPORT_DEMO_TEXTS_H_
#define DEMOPREP_TESTS_SUPPORT_DEMO_TEXTS_H_

#include <string>

namespace demoprep {

inline const std::string kClosingMessage =
    "Thank you for viewing the ZANTROVE demonstration!";
inline const std::string kMessageReplacement =
    "Be sure to try the ZANTROVE demonstration also!  ";

// The four report lines as they reach a redirected standard output.
inline const std::string kRedirectedReport =
    " \r\nOops: all VRIX Demo files, including DEMO.ZOR, DEMO.BAT,\r\n"
    "and RUN.EXE must be present in this directory.\r\n \r\n";

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_DEMO_TEXTS_H_
