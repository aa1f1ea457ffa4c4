// WindowsHandleTable: the files of a Windows machine as a table of open
// files under numbers, the file calls and what a replacement asks of the
// table besides them. WindowsFiles is the one table; a WindowsReplacement
// is given it through this interface, so that the replacement needs nothing
// of the files' own header, and the files' code alone knows both.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_HANDLE_TABLE_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_HANDLE_TABLE_H_

#include <string>
#include <vector>

#include "host/file_host.h"

namespace demoprep {

class WindowsHandleTable : public FileHost {
 public:
  // An open file under its number. `system` is null once a replacement let
  // go of it; `path` and `access` are what it is opened again with.
  struct OpenFile {
    void* system = nullptr;
    FileIdentity identity;
    std::wstring path;
    unsigned long access = 0;
  };

  // Takes an open file into the table, for Close to close: a file of Open's
  // or a replacement's temporary.
  virtual HostHandle Keep(OpenFile file) = 0;
  // Closes the system handles on the file of `identity`, keeping their
  // numbers; what it let go of, for TakeBack.
  virtual std::vector<HostHandle> LetGoOf(FileIdentity identity) = 0;
  // Opens again what LetGoOf let go of, as it was opened; a file that will
  // not open stays let go of.
  virtual void TakeBack(const std::vector<HostHandle>& handles) = 0;
  // Sets the path that TakeBack opens `handle` at: a replacement's new file
  // is found under the name it took.
  virtual void MoveTo(HostHandle handle, std::wstring path) = 0;
  // The system handle of a number; INVALID_HANDLE_VALUE when there is none,
  // which every system call refuses.
  virtual void* SystemOf(HostHandle handle) = 0;
  // Whether this table's Create made the file of `identity`.
  virtual bool MadeByThisRun(FileIdentity identity) const = 0;
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_HANDLE_TABLE_H_
