#include "host/windows/windows_process.h"

#include <windows.h>

#include <cstdio>

#include "host/windows/windows_system_error.h"
#include "host/windows/windows_text.h"

namespace demoprep {

void WindowsProcess::Start() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

std::FILE* WindowsProcess::Prepare() {
  std::FILE* out = stdout;
  // A process started without standard output (a parent may leave it so)
  // answers to NUL, as a run's report then goes nowhere, instead of failing
  // on a stream that is not there. The C runtime leaves stdout unbound then,
  // and no reopening binds it, so the answers get a stream of their own.
  const HANDLE given = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (given == nullptr || given == INVALID_HANDLE_VALUE) {
    if (std::FILE* nul = std::fopen("NUL", "w")) out = nul;
  }
  return out;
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
