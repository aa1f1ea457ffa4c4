// The system's error codes as the Windows host's files tell them: the
// HostError a code stands for, and the system's own words for it. Only the
// host's own files include this header; the rest of the program sees
// HostErrors and words.
//
// The refusals are told apart as the POSIX host tells those of its own: 2 is
// a missing file, 3 a missing directory, 5 a refused access, 32 and 33 a
// sharing or lock conflict, 19 write protection, 112 a full disk and so on;
// anything else is kOther.
#ifndef DEMOPREP_HOST_WINDOWS_WINDOWS_SYSTEM_ERROR_H_
#define DEMOPREP_HOST_WINDOWS_WINDOWS_SYSTEM_ERROR_H_

#include <string>

#include "host/file_host.h"

namespace demoprep {

// The HostError that a system error code stands for.
HostError FromSystemError(unsigned long error);
// Whether a WriteFile that failed with `error` found the disk full: the
// write is then taken short rather than refused.
bool IsFullDisk(unsigned long error);
// FromSystemError of the calling thread's last error.
HostError LastError();
// The system's own words for an error, on one line without the closing
// period, as strerror puts them.
std::string ReasonOf(unsigned long error);

}  // namespace demoprep

#endif  // DEMOPREP_HOST_WINDOWS_WINDOWS_SYSTEM_ERROR_H_
