// demoprep with file calls that fail on purpose, for tests that need the whole
// program on a real terminal (prompt, key wait, restored modes) after a fault
// the real file system will not produce on demand. The console is the real
// one; only the file calls named by the scenario fail.
//
// Usage: demoprep_faulty SCENARIO   (runs in the current directory)
//   close-fails-in-trap  the header read fails with a file open, and closing
//                        that file in the failure trap fails too
#include <cstdio>
#include <string_view>

#include "prep/run_frame.h"
#include "services/posix_host.h"
#include "support/faulty_host.h"

int main(int argc, char** argv) {
  using namespace demoprep;
  const std::string_view scenario = argc == 2 ? argv[1] : "";

  PosixHost real;
  FaultyHost host(real);
  host.forwardConsole = true;
  if (scenario == "close-fails-in-trap") {
    host.FailCall(HostCall::kReadAt, 1, Fault(HostError::kDeviceError));
    host.FailCall(HostCall::kClose, 1, Fault(HostError::kOther));
  } else {
    std::fprintf(stderr, "usage: demoprep_faulty close-fails-in-trap\n");
    return 2;
  }
  return RunProgram(host);
}
