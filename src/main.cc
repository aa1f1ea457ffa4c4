#include "prep/run_frame.h"
#include "services/posix_host.h"

int main() {
  demoprep::PosixHost host;
  return demoprep::RunProgram(host);
}
