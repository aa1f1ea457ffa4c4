#include "host/temporary_name.h"

namespace demoprep {

std::string TemporaryName(std::string_view base, std::uint64_t number,
                          int attempt) {
  std::string name = "." + std::string(base) + "." + std::to_string(number);
  if (attempt > 0) name += "." + std::to_string(attempt);
  return name;
}

}  // namespace demoprep
