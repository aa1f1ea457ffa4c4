/*
 * Swaps one entry of the host's call table for a function that counts its calls, fails a chosen
 * run of them and passes the others to the table it found. The constructor looks the entry up by
 * name in kEntries and has it installed; the destructor puts back the whole table as copied at
 * construction. That is why objects must go in reverse order: an earlier one going first would
 * also undo the later one's entry. Each entry's count is static, so a second object on the same
 * entry would reset the first one's.
 */
#include "support/failing_call.h"

#include <cerrno>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace demoprep {

namespace {

// The fault in force on one entry: its calls counted so far, and the table
// each call that does not fail goes on to.
struct Armed {
  int nth = 0;
  int last = 0;  // the last call that fails
  int error = 0;
  int seen = 0;
  PosixCalls real{};
};

// Pointer is deduced from the member's own type, which lets the specialization below split it into
// result and arguments and give Call exactly the signature the table needs.
template <auto Member, typename Pointer = std::remove_reference_t<
                           decltype(std::declval<PosixCalls&>().*Member)>>
struct Entry;

// Every entry returns -1 with errno on failure, as the system's calls do.
template <auto Member, typename Result, typename... Args>
struct Entry<Member, Result (*)(Args...)> {
  // Static because a plain function pointer carries no object; each Member instantiates its own
  // Entry and so has its own state.
  static inline Armed armed;
  static Result Call(Args... args) {
    if (++armed.seen >= armed.nth && armed.seen <= armed.last) {
      errno = armed.error;
      return static_cast<Result>(-1);
    }
    return (armed.real.*Member)(args...);
  }
  static Armed* Install(PosixCalls& calls, int nth, int last, int error) {
    // The table is copied before its entry is replaced; in the other order Call would forward to
    // itself without end.
    armed = Armed{nth, last, error, 0, calls};
    calls.*Member = &Call;
    return &armed;
  }
};

struct Named {
  std::string_view name;
  Armed* (*install)(PosixCalls&, int, int, int);
};

constexpr Named kEntries[] = {
    {"fstat", &Entry<&PosixCalls::fstat>::Install},
    {"fstatat", &Entry<&PosixCalls::fstatat>::Install},
#if defined(STATX_ATTR_MOUNT_ROOT)
    {"statx", &Entry<&PosixCalls::statx>::Install},
#endif
    {"fstatvfs", &Entry<&PosixCalls::fstatvfs>::Install},
    {"statvfs", &Entry<&PosixCalls::statvfs>::Install},
#if defined(__linux__)
    {"fstatfs", &Entry<&PosixCalls::fstatfs>::Install},
#endif
    {"flistxattr", &Entry<&PosixCalls::flistxattr>::Install},
    {"fgetxattr", &Entry<&PosixCalls::fgetxattr>::Install},
    {"fsetxattr", &Entry<&PosixCalls::fsetxattr>::Install},
    {"fremovexattr", &Entry<&PosixCalls::fremovexattr>::Install},
    {"fchmod", &Entry<&PosixCalls::fchmod>::Install},
    {"fchown", &Entry<&PosixCalls::fchown>::Install},
    {"ioctl", &Entry<&PosixCalls::ioctl>::Install},
    {"openat", &Entry<&PosixCalls::openat>::Install},
    {"linkat", &Entry<&PosixCalls::linkat>::Install},
    {"unlinkat", &Entry<&PosixCalls::unlinkat>::Install},
#if defined(RENAME_EXCHANGE)
    {"renameat2", &Entry<&PosixCalls::renameat2>::Install},
#endif
    {"renameat", &Entry<&PosixCalls::renameat>::Install},
    {"fsync", &Entry<&PosixCalls::fsync>::Install},
    {"faccessat", &Entry<&PosixCalls::faccessat>::Install},
#if defined(__linux__)
    {"fallocate", &Entry<&PosixCalls::fallocate>::Install},
#endif
    {"getrlimit", &Entry<&PosixCalls::getrlimit>::Install},
    {"readlinkat", &Entry<&PosixCalls::readlinkat>::Install},
#if defined(__linux__)
    {"capget", &Entry<&PosixCalls::capget>::Install},
#endif
};

}  // namespace

FailingCall::FailingCall(std::string_view entry, int nth, int error, int times)
    : saved_(Calls()), nth_(nth) {
  for (const Named& named : kEntries) {
    if (named.name != entry) continue;
    // With nth 3 and times 2 the last failing call is 4, so the fifth goes through again. With nth
    // 0 the last is 0, below the first count of 1, so none fails.
    armed_ = named.install(Calls(), nth, nth > 0 ? nth + times - 1 : 0, error);
    return;
  }
  // Nothing has been installed at this point, so the table is unchanged although the destructor
  // will not run.
  throw std::invalid_argument("no such entry: " + std::string(entry));
}

FailingCall::~FailingCall() { Calls() = saved_; }

int FailingCall::calls() const {
  return static_cast<const Armed*>(armed_)->seen;
}

std::vector<std::string> FailingCall::Entries() {
  std::vector<std::string> names;
  for (const Named& named : kEntries) names.emplace_back(named.name);
  return names;
}

}  // namespace demoprep
