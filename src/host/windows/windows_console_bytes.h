// Writing bytes to a console or any other handle, for the console and for
// its hand-back on the control handler's thread. Only the host's own files
// include this header.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_BYTES_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_BYTES_H_

#include <string_view>

namespace demoprep {

// Writes all of `bytes` to the system handle, giving up at the first
// refusal.
void WriteAll(void* handle, std::string_view bytes);

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_CONSOLE_BYTES_H_
