// The program: the command line is read first, so that an answer such as
// --help, or a refusal, is given before the host touches a file or the
// terminal.
#include "host/native_host.h"
#include "prep/command_line.h"
#include "prep/dry_run.h"
#include "prep/run_witness.h"

using demoprep::NativeHost;
using demoprep::NativeProcess;

int main(int argc, char* argv[]) {
  using demoprep::Request;
  NativeProcess::Start();
  const demoprep::CommandLine line = demoprep::ReadCommandLine(argc, argv);
  if (line.request == Request::kRefused) {
    return demoprep::RefuseCommandLine(line, stderr);
  }
  if (line.request != Request::kRun && line.request != Request::kDryRun) {
    return demoprep::PrintAnswer(line.request, stdout);
  }
  // A dry run's report is text, with the system's line ends; a run's output
  // is its exact bytes.
  NativeProcess::Prepare(line.request == Request::kRun);
  if (line.directoryGiven) {
    const std::string refused = NativeProcess::EnterDirectory(line.directory);
    if (!refused.empty()) {
      return demoprep::RefuseDirectory(line.directory, refused, stderr);
    }
  }
  NativeHost host;
  if (line.request == Request::kDryRun) {
    return demoprep::DryRun(host.files(), host.probes(), stdout, stderr);
  }
  // A script reading standard error learns a failed run's cause there; on
  // the terminal the screen shows the report alone.
  const int status =
      demoprep::RunTellingCause(host.files(), host.probes(), host.console(),
                                stderr, NativeProcess::StandardErrorIsTerminal);
  host.HoldConsoleIfAlone(status);
  return status;
}
