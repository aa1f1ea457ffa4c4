// The program: the command line is read first, so that an answer such as
// --help is given before the host touches a file or the terminal.
#include "prep/command_line.h"
#include "prep/dry_run.h"
#include "prep/run_frame.h"

#if defined(_WIN32)
#include "host/windows_host.h"
using NativeHost = demoprep::WindowsHost;
#else
#include "host/posix_host.h"
using NativeHost = demoprep::PosixHost;
#endif

int main(int argc, char* argv[]) {
  const demoprep::Request request = demoprep::ReadCommandLine(argc, argv);
  if (request != demoprep::Request::kRun &&
      request != demoprep::Request::kDryRun) {
    return demoprep::PrintAnswer(request, stdout);
  }
  NativeHost::PrepareProcess();
  NativeHost host;
  if (request == demoprep::Request::kDryRun) {
    return demoprep::DryRun(host, stdout, stderr);
  }
  return demoprep::RunProgram(host);
}
