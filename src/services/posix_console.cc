// The console half of PosixHost.
#include <unistd.h>

#include "services/posix_host.h"

namespace demoprep {

bool PosixHost::StandardOutputIsTerminal() { return ::isatty(1) == 1; }
bool PosixHost::StandardInputIsTerminal() { return ::isatty(0) == 1; }
ScreenSize PosixHost::ScreenGeometry() { return {}; }
void PosixHost::WriteScreen(std::string_view) {}
void PosixHost::WriteStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(1, bytes.data(), bytes.size());
    if (put <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}
void PosixHost::WaitForKey() {}
void PosixHost::Pause(int) {}
void PosixHost::StartTone(int, int) {}
void PosixHost::StopTone() {}

}  // namespace demoprep
