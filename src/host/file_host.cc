/*
 * Joins the partial reads of whichever host implements ReadSomeAtOffset into one whole read, by
 * handing ReadWhole a lambda over it.
 */
#include "host/file_host.h"

namespace demoprep {

Transferred FileHost::ReadAtOffset(HostHandle handle, std::int64_t offset,
                                   char* into, std::size_t count) {
  return ReadWhole(offset, into, count,
                   [&](std::int64_t at, char* to, std::size_t wanted) {
                     return ReadSomeAtOffset(handle, at, to, wanted);
                   });
}

}  // namespace demoprep
