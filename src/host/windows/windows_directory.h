// WindowsDirectory: the directory the program's names are resolved against,
// the current one for the program or a scratch directory in tests. It owns
// its path and nothing else; the files, the replacement and the probes of
// the Windows host all resolve their names through one of these.
//
// A Windows volume finds a name whatever its case, so a name needs no search
// of the directory; the entry a name finds is asked of the directory only
// where its spelling on disk matters (the replacement's rename, the names a
// dry run reports). Names and paths are UTF-8 on the program's side and
// UTF-16 on the system's.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_DIRECTORY_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_DIRECTORY_H_

#include <optional>
#include <string>
#include <string_view>

namespace demoprep {

// The entry a name finds, as the directory holds it.
struct DirectoryEntry {
  // The system's error when the name finds none; 0 (ERROR_SUCCESS) when it
  // finds one.
  unsigned long error = 0;
  std::wstring spelling;  // its name as spelt on disk
  // What it is, as the directory lists it: a link is not followed.
  unsigned long attributes = 0;
};

class WindowsDirectory {
 public:
  // The current directory, whichever it is at each call.
  WindowsDirectory() = default;
  // `directory`, in UTF-8; throws std::runtime_error when it is not one.
  explicit WindowsDirectory(const std::string& directory);

  // The full path of one of the program's names.
  std::wstring PathOf(std::string_view name) const;
  // The full path of an entry spelt as the directory spells it.
  std::wstring PathOfEntry(std::wstring_view spelling) const;
  // The directory itself, as a path the system takes.
  std::wstring Path() const;

  // The entry the name finds.
  DirectoryEntry Find(std::string_view name) const;
  // Its spelling on disk; none when there is none.
  std::optional<std::string> EntryOf(std::string_view name) const;
  // A spelling on disk as the program's names are written, in UTF-8.
  static std::string NarrowOf(std::wstring_view spelling);

 private:
  std::wstring directory_;  // with a trailing separator; empty: the current
};

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_DIRECTORY_H_
