// The replacement's temporary file as the tests meet it in a directory: a run
// makes it beside ZIZI.BAT, named ".ZIZI.BAT." and a number, and a run stopped
// dead may leave it behind. No run looks for it, and it may be deleted.
#ifndef DEMOPREP_TESTS_SUPPORT_REPLACEMENT_TEMPORARY_H_
#define DEMOPREP_TESTS_SUPPORT_REPLACEMENT_TEMPORARY_H_

#include <string>

#include "support/demonstration.h"

namespace demoprep {

inline bool IsReplacementTemporary(const std::string& name) {
  return name.rfind(".ZIZI.BAT.", 0) == 0;
}

// `files` without the replacement's temporaries.
inline Files WithoutTemporaries(Files files) {
  std::erase_if(files, [](const auto& entry) {
    return IsReplacementTemporary(entry.first);
  });
  return files;
}

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_REPLACEMENT_TEMPORARY_H_
