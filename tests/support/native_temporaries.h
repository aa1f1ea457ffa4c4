// The kinds of replacement temporary the native host makes, for the tests
// that try each: the POSIX host's unnamed and named ones, the Windows host's
// one named kind; and the native host made for one of them.
#ifndef DEMOPREP_TESTS_SUPPORT_NATIVE_TEMPORARIES_H_
#define DEMOPREP_TESTS_SUPPORT_NATIVE_TEMPORARIES_H_

#include <memory>
#include <string>

#include "host/native_host.h"

namespace demoprep {

#if defined(_WIN32)
enum class NativeTemporaries { kNamed };
inline constexpr NativeTemporaries kNativeTemporaries[] = {
    NativeTemporaries::kNamed};
inline std::unique_ptr<NativeHost> MakeNativeHost(const std::string& directory,
                                                  NativeTemporaries) {
  return std::make_unique<WindowsHost>(directory);
}
#else
using NativeTemporaries = PosixHost::Temporaries;
inline constexpr NativeTemporaries kNativeTemporaries[] = {
    NativeTemporaries::kUnnamedWherePossible, NativeTemporaries::kNamed};
inline std::unique_ptr<NativeHost> MakeNativeHost(
    const std::string& directory, NativeTemporaries temporaries) {
  return std::make_unique<PosixHost>(directory, temporaries);
}
#endif

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_NATIVE_TEMPORARIES_H_
