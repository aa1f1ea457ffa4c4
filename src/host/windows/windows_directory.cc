/*
 * Turns UTF-8 names into UTF-16 paths by putting a stored prefix before them, and asks the system
 * which entry such a path finds. The constructor ends the prefix in a separator, so joining is
 * plain concatenation. A failed lookup is told in the returned entry, a bad directory by throwing.
 */
#include "host/windows/windows_directory.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "host/windows/windows_text.h"

namespace demoprep {

WindowsDirectory::WindowsDirectory(const std::string& directory) {
  const std::filesystem::path path(WideOf(directory));
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) {
    throw std::runtime_error("no directory " + directory);
  }
  // Absolute, so a later change of the current directory does not move it. A failure gives an
  // empty path, caught below because an empty prefix would mean the current directory.
  directory_ = std::filesystem::absolute(path, error).wstring();
  if (directory_.empty()) throw std::runtime_error("no directory " + directory);
  if (directory_.back() != L'\\' && directory_.back() != L'/') {
    directory_ += L'\\';
  }
}

std::wstring WindowsDirectory::PathOf(std::string_view name) const {
  return directory_ + WideOf(name);
}

std::wstring WindowsDirectory::PathOfEntry(std::wstring_view spelling) const {
  return directory_ + std::wstring(spelling);
}

std::wstring WindowsDirectory::Path() const {
  // An empty string names no directory to the system, so the current one becomes a dot.
  return directory_.empty() ? L"." : directory_;
}

DirectoryEntry WindowsDirectory::Find(std::string_view name) const {
  // The entry as it is on disk: its spelling and what it is, a link not
  // followed.
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(PathOf(name).c_str(), &found);
  DirectoryEntry entry;
  if (search == INVALID_HANDLE_VALUE) {
    entry.error = ::GetLastError();
    return entry;
  }
  ::FindClose(search);
  entry.spelling = found.cFileName;
  entry.attributes = found.dwFileAttributes;
  return entry;
}

std::optional<std::string> WindowsDirectory::EntryOf(
    std::string_view name) const {
  const DirectoryEntry entry = Find(name);
  if (entry.error != ERROR_SUCCESS) return std::nullopt;
  return NarrowOf(entry.spelling);
}

std::string WindowsDirectory::NarrowOf(std::wstring_view spelling) {
  return Utf8Of(spelling);
}

}  // namespace demoprep
