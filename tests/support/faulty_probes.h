// FaultyProbes: probes for tests that forward every question to a real
// host's and can give a chosen answer instead, as a file system that the
// real one cannot be made into would (one whose creates are refused while
// it reports free inodes, say). The real probes must outlive them.
#ifndef DEMOPREP_TESTS_SUPPORT_FAULTY_PROBES_H_
#define DEMOPREP_TESTS_SUPPORT_FAULTY_PROBES_H_

#include <optional>
#include <string_view>

#include "host/file_probes.h"

namespace demoprep {

class FaultyProbes : public FileProbes {
 public:
  explicit FaultyProbes(FileProbes& inner) : inner_(inner) {}

  // Every ProbeCreate, ProbeReplacement or ProbeWrite gives this answer.
  std::optional<Probed> create;
  std::optional<Probed> replacement;
  std::optional<Room> write;

  std::string EntryOf(std::string_view name) override {
    return inner_.EntryOf(name);
  }
  Probed ProbeOpen(std::string_view name, Access access) override {
    return inner_.ProbeOpen(name, access);
  }
  Probed ProbeCreate(std::string_view name) override {
    return create ? *create : inner_.ProbeCreate(name);
  }
  Probed ProbeReplacement(std::string_view name, HostHandle original,
                          FileIdentity identity) override {
    return replacement ? *replacement
                       : inner_.ProbeReplacement(name, original, identity);
  }
  Room ProbeWrite(std::int64_t offset, std::size_t count,
                  std::int64_t length) override {
    return write ? *write : inner_.ProbeWrite(offset, count, length);
  }

 private:
  FileProbes& inner_;
};

}  // namespace demoprep

#endif  // DEMOPREP_TESTS_SUPPORT_FAULTY_PROBES_H_
