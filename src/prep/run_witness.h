// RunWitness: files that pass every call to the real host's and keep what a
// failed run's cause is told from.
//
// The report of a failed run is the same whatever went wrong. A script that
// ran the program has only its exit status, so when standard error is not
// the terminal, the run also tells its cause there in one line, in the words
// the dry run uses: "demoprep: ZIZI.BAT: cannot be created: Read-only file
// system". The witness notes the file of each call and the last call the
// host refused, with the system's own words for that refusal as the host
// gives them right after it; once the run has failed, it asks the real
// host's probes what else was in the way (a link to nowhere, say), which
// adds to those words and never replaces them. The real host's files and
// probes must outlive it.
#ifndef DEMOPREP_PREP_RUN_WITNESS_H_
#define DEMOPREP_PREP_RUN_WITNESS_H_

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/console_host.h"
#include "host/file_host.h"
#include "host/file_probes.h"
#include "prep/refusal_words.h"
#include "services/failure.h"

namespace demoprep {

class RunWitness : public FileHost {
 public:
  RunWitness(FileHost& inner, FileProbes& probes)
      : inner_(inner), probes_(probes) {}

  // The cause of a run that failed with `first`, its first failure: the
  // file and what stopped the run there.
  std::string Cause(const Failure& first);

  Opened Open(std::string_view name, Access access) override;
  HostError Create(std::string_view name) override;
  Identified Identify(std::string_view name) override;
  HostError Close(HostHandle handle) override;
  Transferred ReadSomeAtOffset(HostHandle handle, std::int64_t offset,
                               char* into, std::size_t count) override;
  Transferred ReadAnewAtOffset(std::string_view name, HostHandle handle,
                               std::int64_t offset, char* into,
                               std::size_t count) override;
  Transferred WriteAtOffset(HostHandle handle, std::int64_t offset,
                            const char* from, std::size_t count) override;
  HostError Truncate(HostHandle handle, std::int64_t length) override;
  HostError Flush(HostHandle handle) override;
  std::unique_ptr<Replacement> BeginReplacement(std::string_view name,
                                                HostHandle original,
                                                FileIdentity identity) override;

 private:
  class Watched;
  // What the run holds open under a handle.
  struct File {
    std::string name;
    std::int64_t length = 0;
    Access access = Access::kRead;
  };
  // The name of the file under `handle`, which becomes the last one named.
  const std::string& NameOf(HostHandle handle);
  // Keeps a refused call as the last refusal, with the words that `made`
  // (the replacement the call was made on, or else the host) gives for it;
  // a call that succeeded keeps nothing.
  void NoteRefusal(const std::string& name, RefusedCall call, Access access,
                   HostError error, Replacement* made = nullptr);
  void NoteWrite(const std::string& name, const Transferred& put,
                 std::int64_t offset, std::size_t count, std::int64_t length,
                 Replacement* made = nullptr);
  std::string ReasonFrom(Replacement* made);

  FileHost& inner_;
  FileProbes& probes_;
  std::map<std::intptr_t, File> files_;
  std::string lastName_;  // the file of the last file call
  // The last call the host refused, or write it took short, with the
  // system's words as the host gave them.
  std::optional<Refusal> refused_;
};

// Runs the program on `files` and `console`; a failed run also writes its
// cause, in the words `probes` give, to `causes` unless `isTerminal` says it
// is the terminal, which is asked only then: a run that completes pays
// nothing for it.
int RunTellingCause(FileHost& files, FileProbes& probes, ConsoleHost& console,
                    std::FILE* causes, bool (*isTerminal)());

}  // namespace demoprep

#endif  // DEMOPREP_PREP_RUN_WITNESS_H_
