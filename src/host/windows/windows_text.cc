/*
 * Converts strings between UTF-8 and UTF-16 through the Windows conversion calls, and finds where
 * text can be cut without splitting a character.
 */
#include "host/windows/windows_text.h"

#include <windows.h>

#include <climits>

namespace demoprep {

std::wstring WideOf(std::string_view utf8) {
  // The system call takes int lengths, so longer input gives an empty string, as empty input does.
  if (utf8.empty() || utf8.size() > INT_MAX) return std::wstring();
  const int length = static_cast<int>(utf8.size());
  // This first call only measures; with an explicit length no terminating null is counted.
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), size);
  return wide;
}

std::string Utf8Of(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return std::string();
  const int length = static_cast<int>(wide.size());
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), size,
                        nullptr, nullptr);
  return utf8;
}

std::size_t WholeUtf8Length(std::string_view bytes) {
  // A sequence is at most four bytes: only the last three can be the start
  // of one that is not finished yet.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    std::size_t needed = 1;
    if ((byte & 0xE0) == 0xC0) {
      needed = 2;
    } else if ((byte & 0xF0) == 0xE0) {
      needed = 3;
    } else if ((byte & 0xF8) == 0xF0) {
      needed = 4;
    }
    // With E2 82 at the end, 82 is skipped and E2, at back 2, needs 3 bytes, so both are held
    // back.
    return needed > back ? bytes.size() - back : bytes.size();
  }
  // Reached when there are no bytes, or those looked at are all continuation bytes.
  return bytes.size();
}

std::size_t WholeUtf16Length(std::wstring_view text, std::size_t most) {
  if (text.size() <= most) return text.size();
  const wchar_t last = text[most - 1];
  // A high surrogate in the last place is left out; most >= 2 keeps the result above zero even
  // then.
  return last >= 0xD800 && last <= 0xDBFF ? most - 1 : most;
}

}  // namespace demoprep
