// PosixFiles: the files of a POSIX machine, in one directory.
//
// A handle is a descriptor. Whoever opened it (or committed the replacement
// that gave it) passes it to Close; the descriptors not yet closed when the
// table goes are closed then, a failed close there ignored, as nothing is
// left to tell of it. Names are found by the PosixDirectory it is
// given, which must outlive it. Only regular files are opened: a directory,
// device, FIFO or socket under one of the program's names is refused as an
// access the host cannot grant. A file that Create makes gets the name as
// given, and keeps its owner's write bit whatever the umask. Transfers are
// continued across interruptions and partial transfers until the count, the
// end of the file or a refusal.
//
// An open for reading alone or for writing alone would wait for a peer on a
// FIFO put under the name, so it asks not to wait (OpenFlags); the regular
// file it finds is made to wait before its first transfer (Waiting). The
// directory opens a file refused for a lease that another holds again,
// waiting, as an ordinary open waits for the kernel to break the lease.
//
// A whole new content goes through a PosixReplacement where the new file
// can be the same file to every reader (posix_replacement.h): a file Create
// made in this run, or one found whose every trait can be seen and given
// (SeenWhole), by way of a file without a name.
#ifndef DEMOPREP_HOST_POSIX_POSIX_FILES_H_
#define DEMOPREP_HOST_POSIX_POSIX_FILES_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/file_host.h"
#include "host/posix/posix_directory.h"

namespace demoprep {

class PosixFiles : public FileHost {
 public:
  // How a replacement makes its temporary file. Tests ask for named ones to
  // go the way of a file system without unnamed files.
  enum class Temporaries { kUnnamedWherePossible, kNamed };

  explicit PosixFiles(
      PosixDirectory& directory,
      Temporaries temporaries = Temporaries::kUnnamedWherePossible)
      : directory_(directory), temporaries_(temporaries) {}
  ~PosixFiles() override;
  PosixFiles(const PosixFiles&) = delete;
  PosixFiles& operator=(const PosixFiles&) = delete;

  Opened Open(std::string_view name, Access access) override;
  HostError Create(std::string_view name) override;
  Identified Identify(std::string_view name) override;
  HostError Close(HostHandle handle) override;
  Transferred ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                               char* into, std::size_t count) override;
  Transferred ReadAnewAtOffset(std::string_view name, HostHandle handle,
                               std::int64_t offset, char* into,
                               std::size_t count) override;
  Transferred WriteAtOffset(HostHandle handle, std::int64_t offset,
                            const char* from, std::size_t count) override;
  HostError Truncate(HostHandle handle, std::int64_t length) override;
  HostError Flush(HostHandle handle) override;
  std::unique_ptr<Replacement> BeginReplacement(std::string_view name,
                                                HostHandle original,
                                                FileIdentity identity) override;
  std::string RefusalReason() override;

 private:
  class HandingOut;
  // Whether Create made the file of `identity` in this run.
  bool Created(FileIdentity identity) const;
  // Keeps `number` (0: none) as the error of the call being refused, and
  // gives the HostError it stands for.
  HostError Refuse(int number);

  // Notes that `fd` was opened not to wait, or no longer is.
  void MarkNonBlocking(int fd, bool marked);
  // The descriptor of `handle`, made to wait first when it was opened not
  // to; -1 with errno when that is refused.
  int Waiting(HostHandle handle);

  PosixDirectory& directory_;
  Temporaries temporaries_;
  // By descriptor: opened not to wait, and not yet made to.
  std::vector<bool> nonBlocking_;
  // The descriptors handed out and not yet passed to Close.
  std::vector<int> open_;
  // The files Create made.
  std::vector<FileIdentity> created_;
  // Descriptors open for writing on files Create made, whose entries are
  // not yet known to be on the device.
  std::vector<int> unsettled_;
  // Descriptors open for writing on files with the setuid or setgid bit,
  // with the mode they were found with.
  std::vector<std::pair<int, mode_t>> specialModes_;
  // The error of the last call refused or taken short, kept at once: errno
  // does not outlive the next system call.
  int refused_ = 0;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_POSIX_POSIX_FILES_H_
