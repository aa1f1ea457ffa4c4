// PosixHost: the Host of a Linux or other POSIX machine.
//
// Files are resolved against one directory (the current one for the program,
// a scratch directory in tests). The program's names are upper case; on a
// case-sensitive file system a name finds the entry spelt exactly so first,
// otherwise the entry equal to it ignoring ASCII case (the byte-wise smallest
// of several). A file that Create makes gets the name as given.
//
// Only regular files are opened: a directory, device, FIFO or socket under one
// of the program's names is refused as an access the host cannot grant.
// Transfers are continued across interruptions and partial transfers until the
// count, the end of the file or a refusal.
#ifndef DEMOPREP_SERVICES_POSIX_HOST_H_
#define DEMOPREP_SERVICES_POSIX_HOST_H_

#include <optional>
#include <string>

#include "services/host.h"

namespace demoprep {

class PosixHost : public Host {
 public:
  // Works in the current directory: the program's host, so it first takes
  // the start step below.
  PosixHost();
  // Works in `directory`; throws std::runtime_error when it cannot be opened.
  explicit PosixHost(const std::string& directory);
  ~PosixHost() override;
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  Opened Open(std::string_view name, Access access) override;
  HostError Create(std::string_view name) override;
  Identified Identify(std::string_view name) override;
  HostError Close(HostHandle handle) override;
  Measured Length(HostHandle handle) override;
  Transferred ReadAt(HostHandle handle, std::int64_t offset, char* into,
                     std::size_t count) override;
  Transferred ReadSomeAt(HostHandle handle, std::int64_t offset, char* into,
                         std::size_t count) override;
  Transferred WriteAt(HostHandle handle, std::int64_t offset, const char* from,
                      std::size_t count) override;
  HostError Truncate(HostHandle handle, std::int64_t length) override;

  bool StandardOutputIsTerminal() override;
  bool StandardInputIsTerminal() override;
  ScreenSize ScreenGeometry() override;
  void WriteScreen(std::string_view bytes) override;
  void WriteStandardOutput(std::string_view bytes) override;
  void WaitForKey() override;
  void Pause(int milliseconds) override;
  void StartTone(int hertz, int milliseconds) override;
  void StopTone() override;

 private:
  // The start step of the program: standard input, output or error closed at
  // start is opened on /dev/null, before anything else opens a file or the
  // terminal. Otherwise the first file opened would take its place, and
  // output meant for it (the runtime's own messages on standard error, say)
  // would land in that file, and a terminal opened later would be taken for
  // standard output.
  static void OpenClosedStandardDescriptors();

  // The entry spelt otherwise that a missing `name` finds ignoring case.
  std::optional<std::string> FindIgnoringCase(std::string_view name) const;

  int directory_;  // AT_FDCWD or an open directory
  bool ownsDirectory_ = false;

  // Console state, owned by the console half of this class.
  // Where screen output goes, chosen at the first need: standard output when
  // it is a terminal, else the controlling terminal; -1 when there is none.
  int ScreenDescriptor();
  // Closes the screen when this host opened it.
  void ReleaseScreen();
  bool screenChosen_ = false;
  int screen_ = -1;
  bool ownsScreen_ = false;
  bool toneOnConsole_ = false;  // the tone sounds on a Linux virtual console
};

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_POSIX_HOST_H_
