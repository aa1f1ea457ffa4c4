// The program's own texts as the tests expect to find them in files and
// output: the closing message of a launch script and its replacement, the
// report of a failed run, what an untrapped failure writes and the key prompt
// after it. Every test takes them from here.
#ifndef DEMOPREP_TESTS_SUPPORT_DEMO_TEXTS_H_
#define DEMOPREP_TESTS_SUPPORT_DEMO_TEXTS_H_

#include <string>

namespace demoprep {

inline const std::string kClosingMessage =
    "Thank you for viewing the ZANTROVE demonstration!";
inline const std::string kMessageReplacement =
    "Be sure to try the ZANTROVE demonstration also!  ";

// The two lines of text in the report, between a blank line before and after.
inline const std::string kReportFirstLine =
    "Oops: all VRIX Demo files, including DEMO.ZOR, DEMO.BAT,";
inline const std::string kReportSecondLine =
    "and RUN.EXE must be present in this directory.";

// The four report lines as they reach a redirected standard output.
inline const std::string kRedirectedReport =
    " \r\n" + kReportFirstLine + "\r\n" + kReportSecondLine + "\r\n \r\n";

// What a failure the trap cannot take writes to standard output: its text and
// the address it is reported at.
inline std::string UntrappedReport(const std::string& text,
                                   const std::string& address) {
  return "\r\n" + text + " in line No line number in module DEMOPREP at " +
         "address " + address + "\r\n";
}

// Shown after an untrapped failure when standard input is a terminal; the
// line end follows once the key has come.
inline const std::string kKeyPrompt = "\r\nHit any key to return to system";

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_DEMO_TEXTS_H_
