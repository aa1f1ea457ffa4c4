// The Windows process as the program's start and end use it: its error mode
// and standard output, its current directory, and the console it shares.
// These act on the whole process and own nothing; they are called before
// any host is made, or need none.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_PROCESS_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_PROCESS_H_

#include <cstdio>
#include <string>
#include <vector>

namespace demoprep {

class WindowsProcess {
 public:
  // The program's first step: the system shows no dialog box for a drive
  // without a medium, whose refusal the program reports itself.
  static void Start();
  // The start of a run or an answer, before anything is read or written.
  // Gives the stream the answers and the dry run's report go to, as text
  // with CR LF line ends: stdout, or NUL when the process was started
  // without standard output. A run's own output bypasses it, written with
  // WriteFile as its exact bytes.
  static std::FILE* Prepare();
  // Makes `directory` (UTF-8) the current one, as if the program had been
  // started there; the system's words when it cannot, or empty.
  static std::string EnterDirectory(const std::string& directory);
  // Whether standard error is the terminal (a console on Windows).
  static bool StandardErrorIsTerminal();
  // How many processes share this process's console, as GetConsoleProcessList
  // counts them (0 when there is no console).
  static unsigned long ConsoleProcesses();
};

// The command line as wmain gets it, in UTF-16, made the UTF-8 words that the
// program reads: any name Windows can spell reaches it whole, whatever the
// system's code page.
class Utf8CommandLine {
 public:
  Utf8CommandLine(int count, wchar_t* words[]);
  Utf8CommandLine(const Utf8CommandLine&) = delete;
  Utf8CommandLine& operator=(const Utf8CommandLine&) = delete;

  int count() const { return static_cast<int>(words_.size()); }
  // The words as main's argv, ending with a null pointer.
  char** values() { return values_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> values_;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_PROCESS_H_
