// The program: the command line is read first, so that an answer such as
// --help, or a refusal, is given before the host touches a file or the
// terminal.
#include <cstdio>

#include "host/native_host.h"
#include "prep/command_line.h"
#include "prep/dry_run.h"
#include "prep/run_witness.h"

#if defined(_WIN32)
#include "host/windows/windows_console_text.h"
#endif

using demoprep::NativeHost;
using demoprep::NativeProcess;

namespace {

// The program over its UTF-8 arguments, telling refusals on `errors`.
int Main(int argc, char* argv[], std::FILE* errors) {
  using demoprep::Request;
  NativeProcess::Start();
  const demoprep::CommandLine line = demoprep::ReadCommandLine(argc, argv);
  // A dry run's report and the answers are text, with the system's line
  // ends; a run's output is its exact bytes. A standard stream closed at the
  // start is /dev/null from here on, for every answer as for a run.
  std::FILE* const out = NativeProcess::Prepare();
  if (line.request == Request::kRefused) {
    return demoprep::RefuseCommandLine(line, errors);
  }
  if (line.request != Request::kRun && line.request != Request::kDryRun) {
    return demoprep::PrintAnswer(line.request, out, errors);
  }
  if (line.directoryGiven) {
    const std::string refused = NativeProcess::EnterDirectory(line.directory);
    if (!refused.empty()) {
      return demoprep::RefuseDirectory(line.directory, refused, errors);
    }
  }
  NativeHost host;
  if (line.request == Request::kDryRun) {
    return demoprep::DryRun(host.files(), host.probes(), out, errors);
  }
  // A script reading standard error learns a failed run's cause there; on
  // the terminal the screen shows the report alone.
  const int status =
      demoprep::RunTellingCause(host.files(), host.probes(), host.console(),
                                errors, NativeProcess::StandardErrorIsTerminal);
  host.HoldConsoleIfAlone(status);
  return status;
}

}  // namespace

#if defined(_WIN32)
// Windows hands over the command line, and a console shows text, in UTF-16.
int wmain(int argc, wchar_t* argv[]) {
  demoprep::Utf8CommandLine line(argc, argv);
  const demoprep::ConsoleText errors;
  return Main(line.count(), line.values(), errors.stream());
}
#else
int main(int argc, char* argv[]) { return Main(argc, argv, stderr); }
#endif
