// PosixHost: the Host of a Linux or other POSIX machine.
//
// Files are resolved against one directory (the current one for the program,
// a scratch directory in tests). The program's names are upper case; on a
// case-sensitive file system a name finds the entry spelt exactly so first,
// otherwise the entry equal to it ignoring ASCII case (the byte-wise smallest
// of several), whatever that entry is: a link to nowhere under another case
// is found, and Create makes nothing beside it. A file that Create makes gets
// the name as given.
//
// The directory is read at most once in the life of the host, at the first
// name that is not there as spelt, and its names are kept: a run looks up a
// handful of names, and reading a large directory again for each would cost
// more than the rest of the run. Entries the run makes itself carry the name
// as given, which the exact lookup finds without the kept names.
//
// Only regular files are opened: a directory, device, FIFO or socket under one
// of the program's names is refused as an access the host cannot grant.
// Transfers are continued across interruptions and partial transfers until the
// count, the end of the file or a refusal.
//
// A file is replaced (see BeginReplacement) only when the new one can be the
// same file to every reader: a regular file with one name, not mounted over,
// in a directory that is neither append-only nor immutable, and a temporary
// that took on its owner,
// group, mode with the special bits, access control list and every other
// extended attribute. The temporary is unnamed (O_TMPFILE) where the file
// system offers that, and gets a name only just before it is renamed over
// the file; elsewhere it is made under a name of its own, ".ZIZI.BAT.<process
// id>" for ZIZI.BAT, created exclusively. The replacement object owns it.
//
// Opens that could wait for a FIFO's peer ask not to wait; the regular file
// they find is then used through a descriptor that waits, and one refused
// for a lease that another holds is opened again waiting, as an ordinary
// open waits for the kernel to break the lease.
#ifndef DEMOPREP_HOST_POSIX_HOST_H_
#define DEMOPREP_HOST_POSIX_HOST_H_

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace demoprep {

class PosixHost : public Host {
 public:
  // How a replacement makes its temporary file. Tests ask for named ones to
  // go the way of a file system without unnamed files.
  enum class Temporaries { kUnnamedWherePossible, kNamed };

  // The program's start, before any host is made: standard descriptors that
  // are closed are opened on /dev/null, and the signals that a write can
  // raise (SIGPIPE, SIGXFSZ) are ignored, so that such a write fails like
  // any other refused one.
  // `exactOutput` is for the host that writes text with other line ends;
  // here every line end is one.
  static void PrepareProcess(bool exactOutput = true);
  // Makes `directory` the current one, as if the program had been started
  // there; the system's words when it cannot, or empty.
  static std::string EnterDirectory(const std::string& directory);
  // Whether standard error is the terminal (a console on Windows).
  static bool StandardErrorIsTerminal();
  // A terminal outlives the program here: nothing to hold.
  void HoldConsoleIfAlone(int /*status*/) {}

  // Works in the current directory, as the program's host.
  PosixHost();
  // Works in `directory`; throws std::runtime_error when it cannot be opened.
  explicit PosixHost(
      const std::string& directory,
      Temporaries temporaries = Temporaries::kUnnamedWherePossible);
  ~PosixHost() override;
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  FileHost& files() { return *this; }
  FileProbes& probes() { return *this; }
  ConsoleHost& console() { return *this; }

  Opened Open(std::string_view name, Access access) override;
  HostError Create(std::string_view name) override;
  Identified Identify(std::string_view name) override;
  HostError Close(HostHandle handle) override;
  Transferred ReadAtOffset(HostHandle handle, std::int64_t offset, char* into,
                           std::size_t count) override;
  Transferred ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                               char* into, std::size_t count) override;
  Transferred WriteAtOffset(HostHandle handle, std::int64_t offset,
                            const char* from, std::size_t count) override;
  HostError Truncate(HostHandle handle, std::int64_t length) override;
  HostError Flush(HostHandle handle) override;
  std::unique_ptr<Replacement> BeginReplacement(std::string_view name,
                                                HostHandle original,
                                                FileIdentity identity) override;
  Probed ProbeOpen(std::string_view name, Access access) override;
  Probed ProbeCreate(std::string_view name) override;
  Probed ProbeReplacement(std::string_view name, HostHandle original,
                          FileIdentity identity) override;
  Room ProbeWrite(std::int64_t offset, std::size_t count,
                  std::int64_t length) override;

  bool StandardOutputIsTerminal() override;
  bool StandardInputIsTerminal() override;
  ScreenSize ScreenGeometry() override;
  void DrawScreen(const ScreenUpdate& update) override;
  void WriteStandardOutput(std::string_view bytes) override;
  void WaitForKey() override;
  void Pause(int milliseconds) override;
  void StartTone(int hertz, int milliseconds) override;
  void StopTone() override;

 private:
  // The entry spelt otherwise that a missing `name` finds ignoring case.
  std::optional<std::string> FindIgnoringCase(std::string_view name);
  // fstatat of `name`, or of the entry spelt otherwise that it finds when it
  // is not there as spelt; `path` gets the spelling used, `mountRoot` (when
  // given) whether a file system is mounted there. 0, or -1 with errno.
  int StatAnySpelling(std::string_view name, int flags, std::string* path,
                      struct stat* info, bool* mountRoot = nullptr);
  // Opens the regular file the name finds with `access`, as Open does: a
  // descriptor; or -1 with `number` the errno, 0 when what the name finds is
  // not a regular file (its type in `info`), or kUntrustedLink.
  int OpenRegular(std::string_view name, Access access, struct stat* info,
                  int* number);
  static constexpr int kUntrustedLink = -1;  // a link of another user
  // openat of `name` as StatAnySpelling looks it up, following symbolic
  // links only where they belong to the user or to root (`untrusted` is set
  // for one that does not). A descriptor, or -1
  // with errno.
  int OpenAnySpelling(std::string_view name, int flags, std::string* path,
                      bool* untrusted);
  // The spelling on disk of the entry the name finds, whatever it is (a link
  // to nowhere too); nullopt when there is none.
  std::optional<std::string> ExistingEntry(std::string_view name);
  // Notes that `fd` was opened not to wait, or no longer is.
  void MarkNonBlocking(int fd, bool marked);
  // The descriptor of `handle`, made to wait first when it was opened not
  // to; -1 with errno when that is refused.
  int Waiting(HostHandle handle);
  // Reads the directory's names into names_.
  void ReadNames();
  // A descriptor on the directory, opened at the first need and kept; -1
  // when it cannot be opened.
  int DirectoryDescriptor();
  // Whether the file `original` under `name` may be replaced rather than
  // written in place: kNone, with its entry as spelt on disk in `target`;
  // otherwise the refusal, and in `why` the words for it. `status`, when
  // given, gets the entry's.
  HostError ReplaceableAt(std::string_view name, FileIdentity original,
                          std::string* target, std::string* why,
                          struct stat* status = nullptr);
  // Whether the directory's flags let an entry be replaced.
  bool EntriesMayBeReplaced();
  // Whether a new file can be made in the directory.
  Probed ProbeNewEntry();
  // The free space of the directory's device, as statvfs() tells it.
  int DeviceSpace(struct statvfs* device) const;

  int directory_;  // AT_FDCWD or an open directory
  bool ownsDirectory_ = false;
  int current_ =
      -1;  // the current directory, once DirectoryDescriptor opened it
  // The directory's names, each followed by a 0 byte, once they were read.
  std::optional<std::string> names_;
  Temporaries temporaries_ = Temporaries::kUnnamedWherePossible;
  // By descriptor: opened not to wait, and not yet made to.
  std::vector<bool> nonBlocking_;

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

#endif  // DEMOPREP_HOST_POSIX_HOST_H_
