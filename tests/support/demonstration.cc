/*
 * Builds the file sets of a demonstration as maps from name to bytes, derives changed copies from
 * them and writes them to a scratch directory.
 */
#include "support/demonstration.h"

namespace demoprep {

Files FreshDemonstration() {
  return {{"DEMO.ZOR", kDemoZor},
          {"ZIZI.ZOR", kZiziZor},
          {"RUN.EXE", kRunExe},
          {"DEMO.BAT", kDemoBat}};
}

Files PreparedDemonstration() {
  return With(FreshDemonstration(),
              {{"ZIZI.ZOR", kCopiedZor}, {"ZIZI.BAT", kZiziBat}});
}

Files With(Files files, const Files& changes) {
  for (const auto& [name, bytes] : changes) files[name] = bytes;
  return files;
}

Files Without(Files files, const std::string& name) {
  files.erase(name);
  return files;
}

void Lay(const ScratchDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) dir.Write(name, bytes);
}

// A `length` below the script's own size cuts the script, since resize works both ways.
std::string Filled(const std::string& script, std::size_t length, char fill) {
  std::string filled = script;
  filled.resize(length, fill);
  return filled;
}

}  // namespace demoprep
