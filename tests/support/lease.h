// A process that holds a lease on a file and gives it up as soon as the
// kernel tells it that another wants the file, as an NFS server's delegation
// or a Samba oplock does. POSIX (Linux) only.
#ifndef DEMOPREP_TESTS_SUPPORT_LEASE_H_
#define DEMOPREP_TESTS_SUPPORT_LEASE_H_

#include <sys/types.h>

#include <chrono>
#include <string>

#include "support/file_systems.h"

namespace demoprep {

class LeaseHolder {
 public:
  // `type` is F_RDLCK, broken by an open for writing, or F_WRLCK, broken by
  // any open. Returns once the lease is held, or refused. When told of the
  // break, the holder first ends `endOnBreak`, if given, and waits until it
  // is gone: the FUSE driver of the file's volume, say, which then vanishes
  // in the middle of the open that broke the lease.
  LeaseHolder(const std::string& path, int type, pid_t endOnBreak = -1);

  // What else the holder does when told of the break, in this order, before
  // it gives the lease up: each is the test's own doing, not the kernel's.
  struct AtBreak {
    // How long the holder waits: a holder that takes its time, far within
    // the kernel's lease-break-time. The run that broke the lease is
    // waiting for it then.
    std::chrono::milliseconds giveUpAfter{0};
    // The path renamed over the leased one's name (a FIFO, a link), as
    // another program may put a file there while the run waits.
    std::string putInPlace = {};
  };
  LeaseHolder(const std::string& path, int type, const AtBreak& atBreak);
  ~LeaseHolder();
  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  // Why there is no lease; nullopt once it is held.
  const Unmet& refusal() const { return refusal_; }
  // Whether the holder was told of a break and gave the lease up, waiting
  // up to a second (more by the holder's own delay) for it.
  bool GaveUp();

 private:
  std::string Receive(std::chrono::milliseconds wait);

  void Start(const std::string& path, int type, pid_t endOnBreak,
             const AtBreak& atBreak);

  std::chrono::milliseconds delay_{0};
  pid_t pid_ = -1;
  int report_ = -1;
  Unmet refusal_;
};

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_LEASE_H_
