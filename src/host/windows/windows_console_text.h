// ConsoleText: a C stream whose text reaches a console readably. A console
// shows the bytes written to it in its own code page, so a name in any other
// script would come out as question marks; the console's UTF-16 call shows
// every name. The program writes UTF-8 to the stream, and this hands it to
// the console as UTF-16, through a pipe read on a thread of its own, leaving
// the console's code page as it is. A stream that is not a console (a file,
// a pipe) is left alone: its reader gets the UTF-8 bytes as they are.
//
// The stream keeps the text mode of the C runtime: a line ends in CR LF,
// on the console as in a file.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_TEXT_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_TEXT_H_

#include <cstdio>
#include <functional>
#include <string_view>
#include <thread>

namespace demoprep {

class ConsoleText {
 public:
  // What is given UTF-16 text to show.
  using Shower = std::function<void(std::wstring_view)>;

  // For standard error: when it is a console, text written to stream() is
  // shown there through WriteConsoleW; otherwise stream() is stderr.
  ConsoleText();
  // For `stream` whatever it is: text written to stream() is given to
  // `show`, on another thread, in whole characters.
  ConsoleText(std::FILE* stream, Shower show);
  // Everything written is shown before this returns.
  ~ConsoleText();
  ConsoleText(const ConsoleText&) = delete;
  ConsoleText& operator=(const ConsoleText&) = delete;

  // The stream to write: the one given, or the pipe to the console.
  std::FILE* stream() const { return pipe_ != nullptr ? pipe_ : stream_; }

 private:
  // Opens the pipe and starts its reader; on any refusal the given stream
  // stays the one to write.
  void Start(Shower show);

  std::FILE* stream_;
  std::FILE* pipe_ = nullptr;
  std::thread reader_;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_TEXT_H_
