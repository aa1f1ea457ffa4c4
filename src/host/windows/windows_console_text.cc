#include "host/windows/windows_console_text.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "host/windows/windows_text.h"

namespace demoprep {

namespace {

// WriteConsoleW takes a bounded buffer; a piece never splits a surrogate
// pair, whose halves the console would show as two unknown characters.
void WriteToConsole(HANDLE console, std::wstring_view text) {
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    const std::size_t count = WholeUtf16Length(text, kPiece);
    DWORD written = 0;
    if (!::WriteConsoleW(console, text.data(), static_cast<DWORD>(count),
                         &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(std::min<std::size_t>(written, text.size()));
  }
}

// Reads the pipe to its end, showing the text in whole characters: a
// sequence cut at the end of one read waits for the rest.
void Relay(HANDLE pipe, const ConsoleText::Shower& show) {
  std::string pending;
  char block[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, block, sizeof block, &got, nullptr) && got > 0) {
    pending.append(block, got);
    const std::size_t whole = WholeUtf8Length(pending);
    if (whole == 0) continue;
    show(WideOf(std::string_view(pending).substr(0, whole)));
    pending.erase(0, whole);
  }
  // A sequence never finished is shown as the replacement character.
  if (!pending.empty()) show(WideOf(pending));
  ::CloseHandle(pipe);
}

}  // namespace

ConsoleText::ConsoleText() : stream_(stderr) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
    return;
  }
  Start([handle](std::wstring_view text) { WriteToConsole(handle, text); });
}

ConsoleText::ConsoleText(std::FILE* stream, Shower show) : stream_(stream) {
  Start(std::move(show));
}

void ConsoleText::Start(Shower show) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 0)) return;
  const int descriptor = ::_open_osfhandle(
      reinterpret_cast<std::intptr_t>(writeEnd), _O_WRONLY | _O_TEXT);
  if (descriptor == -1) {
    ::CloseHandle(readEnd);
    ::CloseHandle(writeEnd);
    return;
  }
  std::FILE* pipe = ::_fdopen(descriptor, "w");
  if (pipe == nullptr) {
    ::_close(descriptor);
    ::CloseHandle(readEnd);
    return;
  }
  // Unbuffered, as standard error is: each line is out when it is written.
  std::setvbuf(pipe, nullptr, _IONBF, 0);
  try {
    reader_ = std::thread(
        [readEnd, show = std::move(show)] { Relay(readEnd, show); });
  } catch (const std::system_error&) {
    std::fclose(pipe);
    ::CloseHandle(readEnd);
    return;
  }
  pipe_ = pipe;
}

ConsoleText::~ConsoleText() {
  if (pipe_ == nullptr) return;
  // The pipe's end: the reader shows what is left and stops.
  std::fclose(pipe_);
  reader_.join();
}

}  // namespace demoprep
