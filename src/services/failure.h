// Failure: the one way a service reports that it could not do what was asked.
//
// Every service raises a Failure instead of returning an error code; callers
// never test results. A Failure carries a number and the text that the single
// failure table below gives for it, and may carry a detail: a few plain words
// on what was wrong, set where it is raised ("has no closing message"). The
// report never shows the detail; the dry run tells it. The frame of the run
// is the only place that catches one in a run.
#ifndef DEMOPREP_SERVICES_FAILURE_H_
#define DEMOPREP_SERVICES_FAILURE_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace demoprep {

// Failure numbers. 1 to 255 are the kinds a user's file or machine can
// cause; 256 and above are internal failures of the service layer. The
// frame's trap takes every one of them alike.
inline constexpr std::uint16_t kIllegalFunctionCall = 5;
inline constexpr std::uint16_t kOutOfMemory = 7;
inline constexpr std::uint16_t kOutOfStringSpace = 14;
inline constexpr std::uint16_t kDeviceFault = 25;
inline constexpr std::uint16_t kBadFileNameOrNumber = 52;
inline constexpr std::uint16_t kFileNotFound = 53;
inline constexpr std::uint16_t kBadFileMode = 54;
inline constexpr std::uint16_t kFileAlreadyOpen = 55;
inline constexpr std::uint16_t kDeviceIoError = 57;
inline constexpr std::uint16_t kDiskFull = 61;
inline constexpr std::uint16_t kInputPastEnd = 62;
inline constexpr std::uint16_t kBadRecordNumber = 63;
inline constexpr std::uint16_t kBadFileName = 64;
inline constexpr std::uint16_t kTooManyFiles = 67;
inline constexpr std::uint16_t kDeviceUnavailable = 68;
inline constexpr std::uint16_t kPermissionDenied = 70;
inline constexpr std::uint16_t kDiskNotReady = 71;
inline constexpr std::uint16_t kDiskMediaError = 72;
inline constexpr std::uint16_t kPathFileAccessError = 75;
inline constexpr std::uint16_t kPathNotFound = 76;
inline constexpr std::uint16_t kStringSpaceCorrupt = 256;
inline constexpr std::uint16_t kOutOfStackSpace = 257;

// The text of a failure number; "Unprintable error" for a number without one.
std::string_view FailureText(std::uint16_t number);

class Failure : public std::runtime_error {
 public:
  explicit Failure(std::uint16_t number, std::string detail = {});

  std::uint16_t number() const { return number_; }
  std::string_view text() const { return FailureText(number_); }
  // Empty when the raise site gave none.
  std::string_view detail() const { return detail_; }

 private:
  std::uint16_t number_;
  std::string detail_;
};

// Raises the failure of that number, with a detail when one is given; never
// returns.
[[noreturn]] void Raise(std::uint16_t number);
[[noreturn]] void Raise(std::uint16_t number, std::string detail);

}  // namespace demoprep

#endif  // DEMOPREP_SERVICES_FAILURE_H_
