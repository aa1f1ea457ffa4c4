/*
 * Loops over WriteFile, dropping from the view what each call took, until nothing is left.
 */
#include "host/windows/windows_console_bytes.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>

namespace demoprep {

void WriteAll(void* handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(bytes.size(), std::size_t{1} << 20));
    // Success with nothing written also stops, or the loop would never end.
    if (!::WriteFile(handle, bytes.data(), chunk, &put, nullptr) || put == 0) {
      return;
    }
    bytes.remove_prefix(put);
  }
}

}  // namespace demoprep
