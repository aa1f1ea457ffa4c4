#include "host/windows/windows_process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "host/windows/windows_system_error.h"
#include "host/windows/windows_text.h"

namespace demoprep {

void WindowsProcess::Start() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void WindowsProcess::Prepare(bool exactOutput) {
  // Text, such as the dry run's report, keeps the C runtime's CR LF.
  if (exactOutput) ::_setmode(::_fileno(stdout), _O_BINARY);
}

std::string WindowsProcess::EnterDirectory(const std::string& directory) {
  if (::SetCurrentDirectoryW(WideOf(directory).c_str())) return std::string();
  return ReasonOf(::GetLastError());
}

bool WindowsProcess::StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

Utf8CommandLine::Utf8CommandLine(int count, wchar_t* words[]) {
  for (int i = 0; i < count; ++i) words_.push_back(Utf8Of(words[i]));
  for (std::string& word : words_) values_.push_back(word.data());
  values_.push_back(nullptr);
}

unsigned long WindowsProcess::ConsoleProcesses() {
  DWORD list[2];
  return ::GetConsoleProcessList(list, 2);
}

}  // namespace demoprep
