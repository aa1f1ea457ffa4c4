// The words for what the host refused, and for what a probe found in the
// way, as the dry run's lines and a failed run's cause line give them:
// "cannot be read: Permission denied", "Has another name". The hosts tell
// causes; only these put them in words.
#ifndef DEMOPREP_PREP_REFUSAL_WORDS_H_
#define DEMOPREP_PREP_REFUSAL_WORDS_H_

#include <string>

#include "host/file_host.h"
#include "host/file_probes.h"

namespace demoprep {

// The kinds of file call a refusal can meet.
enum class RefusedCall { kOpen, kCreate, kRead, kWrite, kClose };

// A call the host would refuse, or a write it would take short.
struct Refusal {
  RefusedCall call = RefusedCall::kOpen;
  Access access = Access::kRead;  // of an open
  HostError error = HostError::kNone;
  std::string reason;  // the words for what stopped it, or empty
};

std::string RefusalWords(const Refusal& refusal);

// What the probe found in the way, in words, with the system's own after
// them when it gave any.
std::string ProbedWords(const Probed& probed);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_REFUSAL_WORDS_H_
