// NativeHost and NativeProcess: the host of the system the program is built
// for and the steps of its process, for main and for the tests that work on
// the real machine: the POSIX ones, or the Windows ones.
#ifndef DEMOPREP_HOST_NATIVE_HOST_H_
#define DEMOPREP_HOST_NATIVE_HOST_H_

#if defined(_WIN32)
#include "host/windows/windows_host.h"
#include "host/windows/windows_process.h"
#else
#include "host/posix/posix_host.h"
#include "host/posix/posix_process.h"
#endif

namespace demoprep {

#if defined(_WIN32)
using NativeHost = WindowsHost;
using NativeProcess = WindowsProcess;
#else
using NativeHost = PosixHost;
using NativeProcess = PosixProcess;
#endif

}  // namespace demoprep

#endif  // DEMOPREP_HOST_NATIVE_HOST_H_
