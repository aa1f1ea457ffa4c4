// PosixHost: a POSIX machine as the program uses it, in one directory: its
// files, the probes of those files, and its console. It owns one of each,
// and the directory they share; each part owns its own state (see
// posix_directory.h, posix_files.h, posix_probes.h, posix_console.h). What
// belongs to the process as a whole is in posix_process.h.
#ifndef DEMOPREP_HOST_POSIX_POSIX_HOST_H_
#define DEMOPREP_HOST_POSIX_POSIX_HOST_H_

#include <string>

#include "host/posix/posix_console.h"
#include "host/posix/posix_directory.h"
#include "host/posix/posix_files.h"
#include "host/posix/posix_probes.h"

namespace demoprep {

class PosixHost {
 public:
  using Temporaries = PosixFiles::Temporaries;

  // Works in the current directory, as the program's host.
  PosixHost() : files_(directory_), probes_(directory_) {}
  // Works in `directory`; throws std::runtime_error when it cannot be opened.
  explicit PosixHost(
      const std::string& directory,
      Temporaries temporaries = Temporaries::kUnnamedWherePossible)
      : directory_(directory),
        files_(directory_, temporaries),
        probes_(directory_) {}
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  FileHost& files() { return files_; }
  FileProbes& probes() { return probes_; }
  ConsoleHost& console() { return console_; }

  // A terminal outlives the program here: nothing to hold.
  void HoldConsoleIfAlone(int /*status*/) {}

 private:
  PosixDirectory directory_;
  PosixFiles files_;
  PosixProbes probes_;
  PosixConsole console_;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_POSIX_POSIX_HOST_H_
