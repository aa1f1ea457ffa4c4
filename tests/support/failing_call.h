// FailingCall: one entry of the POSIX host's table of system calls
// (host/posix/posix_calls.h) made to refuse, as a file system or a device may
// when no real one can be made to on cue. The `nth` call of the entry, counted
// from the object's making, fails with `error`; every other call is the one
// the table had, unless `times` asks that the calls after it fail too. The
// table is as it was once the object goes. One at a time
// for each entry, gone in the reverse order of their making, on the thread
// that runs the host.
#ifndef DEMOPREP_TESTS_SUPPORT_FAILING_CALL_H_
#define DEMOPREP_TESTS_SUPPORT_FAILING_CALL_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/posix/posix_calls.h"

namespace demoprep {

class FailingCall {
 public:
  // `entry` is the name of a member of PosixCalls; `nth` 0 fails none, and
  // only counts. The `times` calls from the `nth` on fail.
  FailingCall(std::string_view entry, int nth, int error, int times = 1);
  ~FailingCall();
  FailingCall(const FailingCall&) = delete;
  FailingCall& operator=(const FailingCall&) = delete;

  // The calls of the entry made so far.
  int calls() const;
  // Whether the call that was to fail was made, and failed.
  bool met() const { return nth_ > 0 && calls() >= nth_; }

  // Every entry's name, in the table's order.
  static std::vector<std::string> Entries();

 private:
  PosixCalls saved_;
  int nth_;
  const void* armed_ = nullptr;  // the entry's count
};

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_FAILING_CALL_H_
