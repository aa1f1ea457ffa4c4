/*
 * Maps failure numbers to their texts through one table and throws them as Failure exceptions,
 * which is how both forms of Raise leave their caller.
 */
#include "services/failure.h"

#include <string>
#include <utility>

namespace demoprep {

namespace {

struct FailureKind {
  std::uint16_t number;
  std::string_view text;
};

// Searched by number, so the order of rows is free. A number added to the header needs a row here,
// or it reads as "Unprintable error".
constexpr FailureKind kFailureTable[] = {
    {kIllegalFunctionCall, "Illegal function call"},
    {kOutOfMemory, "Out of memory"},
    {kOutOfStringSpace, "Out of string space"},
    {kDeviceFault, "Device fault"},
    {kBadFileNameOrNumber, "Bad file name or number"},
    {kFileNotFound, "File not found"},
    {kBadFileMode, "Bad file mode"},
    {kFileAlreadyOpen, "File already open"},
    {kDeviceIoError, "Device I/O error"},
    {kDiskFull, "Disk full"},
    {kInputPastEnd, "Input past end of file"},
    {kBadRecordNumber, "Bad record number"},
    {kBadFileName, "Bad file name"},
    {kTooManyFiles, "Too many files"},
    {kDeviceUnavailable, "Device unavailable"},
    {kPermissionDenied, "Permission denied"},
    {kDiskNotReady, "Disk not ready"},
    {kDiskMediaError, "Disk-media error"},
    {kPathFileAccessError, "Path/File access error"},
    {kPathNotFound, "Path not found"},
    {kStringSpaceCorrupt, "String space corrupt"},
    {kOutOfStackSpace, "Out of stack space"},
};

}  // namespace

// The views point at string literals, so they stay valid after the Failure that asked is gone.
std::string_view FailureText(std::uint16_t number) {
  for (const FailureKind& kind : kFailureTable) {
    if (kind.number == number) return kind.text;
  }
  return "Unprintable error";
}

// The base class gets the table's text, so what() agrees with text(); the detail is kept apart and
// reached only through detail().
Failure::Failure(std::uint16_t number, std::string detail)
    : std::runtime_error(std::string(FailureText(number))),
      number_(number),
      detail_(std::move(detail)) {}

void Raise(std::uint16_t number) { throw Failure(number); }

void Raise(std::uint16_t number, std::string detail) {
  throw Failure(number, std::move(detail));
}

}  // namespace demoprep
