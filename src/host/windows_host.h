// WindowsHost: the Host of a Windows machine, for the native console build.
//
// Files are resolved against one directory (the current one for the program,
// a scratch directory in tests). A Windows volume finds a name whatever its
// case, so a name needs no search of the directory; a file that Create makes
// gets the name as given. Every file is opened sharing reading, writing and
// deletion with every other open: the program holds ZIZI.BAT in two slots at
// once, and the replacement below renames over a file that a slot still
// holds. Only files on a disk are opened: a directory or a device under one of
// the program's names is refused as an access the host cannot grant.
//
// A HostHandle is this host's own number for a system handle. Windows renames
// nothing over a file that is open, however it was shared, so the commit of
// a replacement first closes the system handles this host holds on the file
// it replaces; their numbers stay valid until Close, as a descriptor on a
// replaced file does on POSIX, but reach no file any more. When the rename
// fails they are opened again.
//
// The refusals of the system are told apart as the POSIX host tells those of
// its own: 2 is a missing file, 3 a missing directory, 5 a refused access, 32
// and 33 a sharing or lock conflict, 19 write protection, 112 a full disk and
// so on; anything else is kOther.
//
// A replacement's temporary file is made beside the file it replaces, under a
// name of its own (".ZIZI.BAT.<process id>" for ZIZI.BAT, created
// exclusively) and with that file's attributes, read-only included; the commit
// moves it over the file in one MoveFileExW, under the name the entry has on
// disk. A file with more than one name, or a link, is written in place, and
// so is one whose commit the system refuses (another program holding it
// without sharing its deletion, say). The replacement object owns its
// temporary.
//
// The console half is in windows_console.cc.
#ifndef DEMOPREP_HOST_WINDOWS_HOST_H_
#define DEMOPREP_HOST_WINDOWS_HOST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace demoprep {

class WindowsHost : public Host {
 public:
  // The start step of the program, before anything is read or written: for
  // a run (`exactOutput`) standard output is put in binary mode, so that the
  // bytes the program writes reach a file or pipe as they are, while a dry
  // run's text keeps CR LF; and the system shows no dialog box for a drive
  // without a medium, whose refusal the run reports itself.
  static void PrepareProcess(bool exactOutput = true);
  // Makes `directory` the current one, as if the program had been started
  // there; the system's words when it cannot, or empty.
  static std::string EnterDirectory(const std::string& directory);
  // Whether standard error is the terminal (a console on Windows).
  static bool StandardErrorIsTerminal();
  // A console made for this run alone (the program was started from
  // Explorer, a folder dropped on it, say) closes with the program: there
  // the end of the run says what happened and waits for a key, so that the
  // report can be read. `processes` counts the console's processes, as
  // GetConsoleProcessList does (0 when there is no console).
  void HoldConsoleIfAlone(int status,
                          unsigned long (*processes)() = ConsoleProcesses);
  static unsigned long ConsoleProcesses();

  // Works in the current directory, as the program's host.
  WindowsHost();
  // Works in `directory`; throws std::runtime_error when it is not one.
  explicit WindowsHost(const std::string& directory);
  ~WindowsHost() override;
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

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

  // The HostError that a system error code stands for; public for the tests
  // of the mapping.
  static HostError FromSystemError(unsigned long error);

 private:
  class Pending;
  // The full path of one of the program's names.
  std::wstring PathOf(std::string_view name) const;
  // The entry the name finds, as the directory spells it; none when there is
  // none.
  std::optional<std::string> EntryOf(std::string_view name) const;
  // The file BeginReplacement would replace: its path as spelt on disk, its
  // attributes and, given `entry`, its spelling, as far as the lookup came;
  // the system error that stops the replacement, or ERROR_SUCCESS.
  unsigned long FindReplacementTarget(std::string_view name,
                                      FileIdentity original,
                                      std::wstring* target,
                                      unsigned long* attributes,
                                      std::string* entry) const;
  // What a new entry under the name would meet.
  Probed ProbeNewEntry(std::string_view name) const;

  // An open file under its number. `system` is null once a replacement let
  // go of it.
  struct OpenFile {
    void* system = nullptr;
    FileIdentity identity;
    std::wstring path;
    unsigned long access = 0;
  };
  HostHandle Keep(OpenFile file);
  // The open file a number stands for; null for a number this host did not
  // give out or has taken back.
  OpenFile* Find(HostHandle handle);
  // Its system handle; INVALID_HANDLE_VALUE when there is none, which every
  // system call refuses.
  void* SystemOf(HostHandle handle);

  std::wstring directory_;  // with a trailing separator; empty: the current
  std::vector<std::optional<OpenFile>> files_;  // indexed by handle

  // Console state, owned by the console half of this class.
  // Where the screen is, chosen at the first need: standard output when it
  // is a console, else the console itself (CONOUT$); null when there is
  // none.
  void* ScreenHandle();
  // Puts the screen's modes back and closes it when this host opened it.
  void ReleaseScreen();
  bool screenChosen_ = false;
  void* screen_ = nullptr;
  bool ownsScreen_ = false;
  unsigned long foundScreenMode_ = 0;  // the screen's mode as found
  bool terminalSequences_ = false;     // it takes virtual terminal sequences
  bool modeChanged_ = false;           // foundScreenMode_ is to be put back
  unsigned short foundAttributes_ = 0x07;  // its text attributes as found
  unsigned short pen_ = 0x07;  // the attributes text is written in now
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_HOST_H_
