// RenderTerminalBytes: a screen update as the ANSI (VT100) control bytes that
// make a terminal carry it out. Used by every host whose console is a
// terminal that reads such bytes, and by the tests that check them.
#ifndef DEMOPREP_HOST_ANSI_TERMINAL_H_
#define DEMOPREP_HOST_ANSI_TERMINAL_H_

#include <string>
#include <string_view>

#include "host/screen_update.h"

namespace demoprep {

// The bytes of ResetAttributes, for whoever must send them without an update
// (a signal handler, which may not allocate).
inline constexpr std::string_view kTerminalReset = "\x1b[0m";

std::string RenderTerminalBytes(const ScreenUpdate& update);

}  // namespace demoprep

#endif  // DEMOPREP_HOST_ANSI_TERMINAL_H_
