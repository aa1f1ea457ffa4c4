#include "host/temporary_name.h"

namespace demoprep {

std::string TemporaryName(std::string_view base, std::uint64_t number,
                          int attempt) {
  // Appended piece by piece: GCC 12 takes a prefix inserted into a string
  // for an overlapping copy (-Wrestrict) in optimised builds.
  std::string name(1, '.');
  name.append(base).append(1, '.').append(std::to_string(number));
  if (attempt > 0) name.append(1, '.').append(std::to_string(attempt));
  return name;
}

}  // namespace demoprep
