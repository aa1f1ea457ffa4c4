// NativeHost: the real host of the system the tests run on, for the tests
// that work on real files whatever the system, and the kinds of replacement
// temporary it makes, for the tests that try each: the POSIX host's unnamed
// and named ones, the Windows host's one named kind.
#ifndef DEMOPREP_TESTS_SUPPORT_NATIVE_HOST_H_
#define DEMOPREP_TESTS_SUPPORT_NATIVE_HOST_H_

#include <memory>
#include <string>

#if defined(_WIN32)
#include "host/windows_host.h"
#else
#include "host/posix_host.h"
#endif

namespace demoprep {

#if defined(_WIN32)
using NativeHost = WindowsHost;
enum class NativeTemporaries { kNamed };
inline constexpr NativeTemporaries kNativeTemporaries[] = {
    NativeTemporaries::kNamed};
inline std::unique_ptr<NativeHost> MakeNativeHost(const std::string& directory,
                                                  NativeTemporaries) {
  return std::make_unique<WindowsHost>(directory);
}
#else
using NativeHost = PosixHost;
using NativeTemporaries = PosixHost::Temporaries;
inline constexpr NativeTemporaries kNativeTemporaries[] = {
    NativeTemporaries::kUnnamedWherePossible, NativeTemporaries::kNamed};
inline std::unique_ptr<NativeHost> MakeNativeHost(
    const std::string& directory, NativeTemporaries temporaries) {
  return std::make_unique<PosixHost>(directory, temporaries);
}
#endif

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_NATIVE_HOST_H_
