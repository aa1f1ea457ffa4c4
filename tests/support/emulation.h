// Starting the programs of this build from a test. In a cross build they are
// machine code of another processor, which qemu-user runs (the build's
// CMAKE_CROSSCOMPILING_EMULATOR, given to the tests as DEMOPREP_EMULATOR).
// The kernel here would refuse such a program, and so would a process
// running under qemu-user, which hands exec to the kernel; only a binfmt_misc
// registration, which a container need not have, would let it through. So a
// test that starts one starts it behind the emulator. Programs of the build
// machine (strace, setfacl, /bin/true) are started as they are.
#ifndef DEMOPREP_TESTS_SUPPORT_EMULATION_H_
#define DEMOPREP_TESTS_SUPPORT_EMULATION_H_

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <string>
#include <vector>

namespace demoprep {

// The emulator and its options; empty in a native build.
inline const std::vector<std::string>& ProgramEmulator() {
  static const std::vector<std::string> emulator = {
#if defined(DEMOPREP_EMULATOR)
    DEMOPREP_EMULATOR
#endif
  };
  return emulator;
}

inline bool UnderEmulation() { return !ProgramEmulator().empty(); }

// What goes before `program`, a program of this build, on the command line
// that starts it: nothing natively, else the emulator told to run it with
// `name` as its argv[0].
inline std::vector<std::string> EmulatorWords(const std::string& name) {
  std::vector<std::string> words = ProgramEmulator();
  if (!words.empty()) words.insert(words.end(), {"-0", name});
  return words;
}

}  // namespace demoprep

#if !defined(_WIN32)
namespace demoprep {

// Replaces this process by `program`, a program of this build, with `name`
// as its argv[0] and then `arguments`, as execv does, behind the emulator in
// a cross build; returns only when that fails. For a child between fork and
// exec: it allocates, which a single-threaded test process may do there.
inline void ExecBuiltProgram(const std::string& program,
                             const std::string& name,
                             const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> words = EmulatorWords(name);
  words.push_back(words.empty() ? name : program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string& file =
      UnderEmulation() ? ProgramEmulator().front() : program;
  ::execv(file.c_str(), argv.data());
}

}  // namespace demoprep
#endif

#endif  // DEMOPREP_TESTS_SUPPORT_EMULATION_H_
