// The program: the command line is read first, so that an answer such as
// --help is given before the host touches a file or the terminal.
#include "host/posix_host.h"
#include "prep/command_line.h"
#include "prep/dry_run.h"
#include "prep/run_frame.h"

int main(int argc, char* argv[]) {
  const demoprep::Request request = demoprep::ReadCommandLine(argc, argv);
  if (request != demoprep::Request::kRun &&
      request != demoprep::Request::kDryRun) {
    return demoprep::PrintAnswer(request, stdout);
  }
  demoprep::PosixHost::PrepareProcess();
  demoprep::PosixHost host;
  if (request == demoprep::Request::kDryRun) {
    return demoprep::DryRun(host, stdout, stderr);
  }
  return demoprep::RunProgram(host);
}
