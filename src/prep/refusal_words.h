// The words for what the host refused, and for what a probe found in the
// way, as the dry run's lines and a failed run's cause line give them:
// "cannot be read: Permission denied", "Has another name". The hosts tell
// causes; only these put them in words.
#ifndef DEMOPREP_PREP_REFUSAL_WORDS_H_
#define DEMOPREP_PREP_REFUSAL_WORDS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/file_host.h"
#include "host/file_probes.h"
#include "services/failure.h"

namespace demoprep {

// The kinds of file call a refusal can meet.
enum class RefusedCall { kOpen, kCreate, kRead, kWrite, kClose };

// A call the host refused or would refuse, or a write it took short: the
// one record of it that the dry run and a failed run's cause line share.
struct Refusal {
  std::string name;  // the file's, as the run names it
  RefusedCall call = RefusedCall::kOpen;
  Access access = Access::kRead;  // of an open
  HostError error = HostError::kNone;
  std::string reason;  // the system's words for what stopped it, or empty
  ProbeCause cause = ProbeCause::kSystem;  // what a probe found beyond them
  bool noEntry = false;  // of an open: no entry is under the name
  // Of a write: where, how much, on a file of what length.
  std::int64_t offset = 0;
  std::size_t count = 0;
  std::int64_t length = 0;
};

// Adds what `probed` found to the refusal of the call it stands for: its
// cause, and its system words only where the call gave none, since the
// call's own are what stopped it.
void AddProbed(Refusal& refusal, const Probed& probed);

// "cannot be created: Read-only file system"
std::string RefusalWords(const Refusal& refusal);
// What follows the call's words: "Symbolic link: No such file or directory".
std::string ReasonWords(const Refusal& refusal);

// What the probe found in the way, in words, with the system's own after
// them when it gave any.
std::string ProbedWords(const Probed& probed);

// Why an estimate cannot tell whether the call would be refused: "the free
// space left is too close to what a new file takes".
std::string DoubtReason(RefusedCall call);
// On the file's line: "cannot tell whether it can be created: " and that.
std::string DoubtWords(RefusedCall call);
// On the line of a file on a device that reports no size.
inline constexpr const char* kSizeUnreportedWords =
    "device size not reported, counted as unlimited";

// The refusal that a failed run is told from: the host's last (`last`),
// when it was on the file of the run's last call (`lastName`); a refusal on
// another file was met and got past.
std::optional<Refusal> RefusalOfStop(const std::optional<Refusal>& last,
                                     std::string_view lastName);

// What stopped a run that failed with `first`, as the dry run's line and a
// failed run's cause line both tell it: the failure's own detail, else the
// refusal of the stop (`refusal`, when there is one, with what the probes
// found added), else the failure's text.
struct StopWords {
  bool missing = false;  // the file is not there at all
  std::string words;     // empty when missing
};
StopWords WordsForStop(const Failure& first,
                       const std::optional<Refusal>& refusal);

}  // namespace demoprep

#endif  // DEMOPREP_PREP_REFUSAL_WORDS_H_
