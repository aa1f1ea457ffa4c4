/*
 * Keeps screen output and standard output in separate strings, with one counter for the writes to
 * both.
 */
#include "support/fake_console.h"

#include <new>

#include "host/ansi_terminal.h"

namespace demoprep {

void FakeConsole::EnterWrite() {
  ++writes_;
  // Thrown before the caller appends, so the failed write leaves no bytes.
  if (outOfMemoryAt_ && writes_ == *outOfMemoryAt_) throw std::bad_alloc();
}

void FakeConsole::DrawScreen(const ScreenUpdate& update) {
  EnterWrite();
  screenBytes.append(RenderTerminalBytes(update));
}

void FakeConsole::WriteStandardOutput(std::string_view bytes) {
  EnterWrite();
  standardOutput.append(bytes);
}

}  // namespace demoprep
