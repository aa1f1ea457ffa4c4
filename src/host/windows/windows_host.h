// WindowsHost: a Windows machine as the program uses it, for the native
// console build.
//
// It owns one each of the parts that answer the program: the directory the
// names are resolved against (WindowsDirectory), the open files
// (WindowsFiles), their probes (WindowsProbes) and the console
// (WindowsConsole); the files and the probes use the directory, which is
// made first and goes last. What acts on the whole process is in
// windows_process.h, and the console's hand-back at a console event in
// windows_console_hand_back.h.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_HOST_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_HOST_H_

#include <string>

#include "host/windows/windows_console.h"
#include "host/windows/windows_directory.h"
#include "host/windows/windows_files.h"
#include "host/windows/windows_probes.h"

namespace demoprep {

class WindowsHost {
 public:
  // Works in the current directory, as the program's host.
  WindowsHost() = default;
  // Works in `directory`; throws std::runtime_error when it is not one.
  explicit WindowsHost(const std::string& directory) : directory_(directory) {}
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  FileHost& files() { return files_; }
  FileProbes& probes() { return probes_; }
  ConsoleHost& console() { return console_; }

  // The end of a run in a console of its own (see WindowsConsole).
  void HoldConsoleIfAlone(int status) { console_.HoldConsoleIfAlone(status); }

 private:
  WindowsDirectory directory_;
  WindowsFiles files_{directory_};
  WindowsProbes probes_{directory_};
  WindowsConsole console_;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_HOST_H_
