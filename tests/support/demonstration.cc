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

namespace {

// "NAME: 123 bytes", as a line of the report begins for a file found so.
std::string Found(const std::string& name, const std::string& bytes) {
  return name + ": " + std::to_string(bytes.size()) + " bytes";
}

}  // namespace

std::string FreshDryRunReport() {
  return Found("DEMO.ZOR", kDemoZor) + "; header read\n" +
         Found("ZIZI.ZOR", kZiziZor) +
         "; would get its first 8 bytes from DEMO.ZOR\n" +
         Found("RUN.EXE", kRunExe) + "; present\n" +
         "ZIZI.BAT: missing; would be created and get " +
         std::to_string(kDemoBat.size()) +
         " bytes made from DEMO.BAT, through a file renamed over it\n" +
         Found("DEMO.BAT", kDemoBat) + "; read\n" +
         "A run would complete, changing ZIZI.ZOR, ZIZI.BAT.\n";
}

std::string ProgramMissingDryRunReport() {
  return Found("DEMO.ZOR", kDemoZor) + "; header read\n" +
         Found("ZIZI.ZOR", kZiziZor) + "; header read\n" +
         "RUN.EXE: missing\n" +
         "A run would stop with the report, changing no file.\n";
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

std::string Filled(const std::string& script, std::size_t length, char fill) {
  std::string filled = script;
  filled.resize(length, fill);
  return filled;
}

}  // namespace demoprep
