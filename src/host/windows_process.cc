#include "host/windows_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "host/windows_system_error.h"

namespace demoprep {

void WindowsProcess::Start() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void WindowsProcess::Prepare(bool exactOutput) {
  // Text, such as the dry run's report, keeps the C runtime's CR LF.
  if (exactOutput) ::_setmode(::_fileno(stdout), _O_BINARY);
}

std::string WindowsProcess::EnterDirectory(const std::string& directory) {
  if (::SetCurrentDirectoryA(directory.c_str())) return std::string();
  return ReasonOf(::GetLastError());
}

bool WindowsProcess::StandardErrorIsTerminal() {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so standard error sent to a file or pipe
  // gives false.
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

unsigned long WindowsProcess::ConsoleProcesses() {
  // Two places are enough: when more processes share the console, the call still returns their
  // full number.
  DWORD list[2];
  return ::GetConsoleProcessList(list, 2);
}

}  // namespace demoprep
