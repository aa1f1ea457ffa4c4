// demoprep with file calls that misbehave on purpose, for tests that need the
// whole program on a real terminal (prompt, key wait, restored modes) or with
// odd standard descriptors, after a fault the real file system will not
// produce on demand. The console is the real one; only the file calls named by
// the scenario misbehave.
//
// Usage: demoprep_faulty SCENARIO   (runs in the current directory)
//   close-fails-in-trap  the header read fails with a file open, and closing
//                        that file in the failure trap fails too
//   stray-diagnostics    every file write is followed by a line on standard
//                        output and standard error, as a library's or the
//                        runtime's own messages would be
//   hangs-at-open        no file open returns, as on a file system that
//                        hangs: the run waits with its screen cleared until a
//                        signal ends it
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "host/posix/posix_console.h"
#include "host/posix/posix_directory.h"
#include "host/posix/posix_files.h"
#include "host/posix/posix_process.h"
#include "prep/run_frame.h"
#include "support/faulty_files.h"

namespace demoprep {
namespace {

constexpr std::string_view kStrayLine = "demoprep_faulty: stray diagnostic\n";

// The real files, with the odd behaviour the scenario asks for.
class OddFiles : public PosixFiles {
 public:
  using PosixFiles::PosixFiles;

  bool strayDiagnostics = false;
  bool hangAtOpen = false;

  Opened Open(std::string_view name, Access access) override {
    while (hangAtOpen) ::pause();
    return PosixFiles::Open(name, access);
  }

  Transferred WriteAtOffset(HostHandle handle, std::int64_t offset,
                            const char* from, std::size_t count) override {
    Transferred done = PosixFiles::WriteAtOffset(handle, offset, from, count);
    if (strayDiagnostics) {
      for (int fd : {1, 2}) {
        [[maybe_unused]] ssize_t ignored =
            ::write(fd, kStrayLine.data(), kStrayLine.size());
      }
    }
    return done;
  }
};

}  // namespace
}  // namespace demoprep

int main(int argc, char** argv) {
  using namespace demoprep;
  const std::string_view scenario = argc == 2 ? argv[1] : "";

  PosixProcess::Start();
  PosixProcess::Prepare();
  PosixDirectory directory;
  OddFiles real(directory);
  PosixConsole console;
  if (scenario == "close-fails-in-trap") {
    FaultyFiles files(real);
    files.FailCall(HostCall::kReadAtOffset, 1, Fault(HostError::kDeviceError));
    files.FailCall(HostCall::kClose, 1, Fault(HostError::kOther));
    return RunProgram(files, console);
  }
  if (scenario == "stray-diagnostics") {
    real.strayDiagnostics = true;
  } else if (scenario == "hangs-at-open") {
    real.hangAtOpen = true;
  } else {
    std::fprintf(stderr,
                 "usage: demoprep_faulty close-fails-in-trap | "
                 "stray-diagnostics | hangs-at-open\n");
    return 2;
  }
  return RunProgram(real, console);
}
