// The Windows process as the program's start and end use it: its error mode
// and standard output, its current directory, and the console it shares.
// These act on the whole process and own nothing; they are called before
// any host is made, or need none.
#ifndef DEMOPREP_HOST_WINDOWS_PROCESS_H_
#define DEMOPREP_HOST_WINDOWS_PROCESS_H_

#include <string>

namespace demoprep {

class WindowsProcess {
 public:
  // The program's first step: the system shows no dialog box for a drive
  // without a medium, whose refusal the program reports itself.
  static void Start();
  // The start of a run or dry run, before anything is read or written: for
  // a run (`exactOutput`) standard output is put in binary mode, so that the
  // bytes the program writes reach a file or pipe as they are, while a dry
  // run's text keeps CR LF.
  static void Prepare(bool exactOutput = true);
  // Makes `directory` the current one, as if the program had been started
  // there; the system's words when it cannot, or empty.
  static std::string EnterDirectory(const std::string& directory);
  // Whether standard error is the terminal (a console on Windows).
  static bool StandardErrorIsTerminal();
  // How many processes share this process's console, as GetConsoleProcessList
  // counts them (0 when there is no console).
  static unsigned long ConsoleProcesses();
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_PROCESS_H_
