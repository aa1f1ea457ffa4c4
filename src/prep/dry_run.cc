#include "prep/dry_run.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prep/dry_run_host.h"
#include "prep/preparation_run.h"
#include "prep/report_layout.h"
#include "services/byte_string.h"
#include "services/failure.h"
#include "services/file_slots.h"

namespace demoprep {

namespace {

// Words for the report only, by the name the run uses: what a file is to
// the run when it is left unchanged, and where the bytes a run writes into
// it come from. The run decides what it does; these only name it.
struct Words {
  std::string_view name;
  std::string_view unchanged;
  std::string_view source;
};
constexpr Words kWords[] = {
    {"DEMO.ZOR", "header read", ""},
    {"ZIZI.ZOR", "header read", " from DEMO.ZOR"},
    {"RUN.EXE", "present", ""},
    {"DEMO.BAT", "read", ""},
    {"ZIZI.BAT", "left as it is", " made from DEMO.BAT"},
};

const Words* WordsFor(std::string_view name) {
  for (const Words& words : kWords) {
    if (words.name == name) return &words;
  }
  return nullptr;
}

std::string Bytes(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string Shown(const FileUse& use) {
  return use.entry.empty() ? use.name : use.entry;
}

// The file where the run stops and the words for what stops it there.
struct Blame {
  std::optional<std::size_t> use;
  std::string words;
  bool missing = false;  // the file is not there at all
};

// In the words a failed run's cause line gives: the failure's detail, or
// the host's last refusal when it was on the file of the last call.
Blame BlameFor(const Failure& stop, const DryRunHost& host) {
  Blame blame;
  blame.use = host.lastUse();
  if (!blame.use) return blame;
  const FileUse& last = host.uses()[*blame.use];
  std::optional<Refusal> refusal = RefusalOfStop(host.lastRefusal(), last.name);
  // Missing is told by the entry the run would see now.
  if (refusal) refusal->noEntry = last.entry.empty();
  const StopWords words = WordsForStop(stop, refusal);
  blame.missing = words.missing;
  blame.words = words.words;
  return blame;
}

// One file's line: how it is found, what the run would do with it, and what
// stops the run there.
std::string LineFor(const FileUse& use, bool blamed, const Blame& blame,
                    const std::string& doubted) {
  std::vector<std::string> parts;
  if (use.created || (blamed && blame.missing)) {
    parts.push_back("missing");
  } else if (use.opened) {
    parts.push_back(use.lengthAtStart == 0 ? "empty"
                                           : Bytes(use.lengthAtStart));
  }

  const Words* words = WordsFor(use.name);
  const std::string source(words != nullptr ? words->source : "");
  const std::string written = Bytes(static_cast<std::int64_t>(use.writeCount));
  const bool wouldWrite = use.replaced || use.writtenInPlace;
  // How the run would write a file it makes whole: as a new file that takes
  // the old one's place, so that the name never finds it half written, or
  // into the file itself, and why.
  std::string where;
  if (use.replaced) {
    where = std::string(", ") + kPutInPlaceWords;
  } else if (use.writtenInPlace && use.replacementRefused) {
    where = std::string(", ") + kWrittenInPlaceWords;
    if (!use.inPlaceBecause.empty()) where += ": " + use.inPlaceBecause;
  }
  if (use.created && !wouldWrite) {
    parts.push_back("would be created empty");
  } else if (use.created) {
    parts.push_back("would be created and get " + written + source + where);
  } else if (use.writtenInPlace && use.writeOffset == 0 &&
             static_cast<std::int64_t>(use.writeCount) < use.lengthAtStart) {
    parts.push_back("would get its first " + written + source + where);
  } else if (wouldWrite) {
    parts.push_back("would get " + written + source + where);
  } else if (!blamed) {
    parts.push_back(words != nullptr ? std::string(words->unchanged)
                    : use.read       ? "read"
                                     : "present");
  }
  if (use.sizeUnreported) parts.push_back(kSizeUnreportedWords);
  if (!doubted.empty()) parts.push_back(doubted);
  if (blamed && !blame.words.empty()) parts.push_back(blame.words);

  std::string line = Shown(use) + ":";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    line += (i == 0 ? " " : "; ") + parts[i];
  }
  return line;
}

// `doubt`, when set, is the call of a run that would otherwise complete
// that an estimate too close to tell let through.
std::string Report(const DryRunHost& host, const std::optional<Blame>& stop,
                   const std::optional<Doubt>& doubt) {
  const bool completed = !stop;
  const Blame blame = stop.value_or(Blame{});

  std::string report;
  std::vector<std::string> changed;
  const std::vector<FileUse>& uses = host.uses();
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const bool blamed = blame.use == i;
    // A name looked up and never opened (a check before an open) is no use.
    if (!uses[i].opened && !uses[i].created && !blamed) continue;
    const bool doubted = doubt && doubt->use == i;
    report +=
        Wrapped(LineFor(uses[i], blamed, blame,
                        doubted ? DoubtWords(doubt->call) : std::string()));
    if (uses[i].changed()) changed.push_back(Shown(uses[i]));
  }

  std::string verdict = doubt       ? "A run might complete, changing "
                        : completed ? "A run would complete, changing "
                                    : "A run would stop with the report, "
                                      "changing ";
  if (changed.empty()) verdict += "no file";
  for (std::size_t i = 0; i < changed.size(); ++i) {
    verdict += (i == 0 ? "" : ", ") + changed[i];
  }
  verdict += doubt ? "; the dry run cannot tell." : ".";
  return report + Wrapped(verdict);
}

int Fault(std::FILE* errors, std::string_view what) {
  const std::string told = FaultText(what);
  std::fwrite(told.data(), 1, told.size(), errors);
  return kDryRunFailed;
}

}  // namespace

std::string FaultText(std::string_view what) {
  return Wrapped("demoprep: the dry run cannot tell: " + std::string(what));
}

int DryRun(FileHost& files, FileProbes& probes, std::FILE* out,
           std::FILE* errors) {
  std::string report;
  bool completed = false;
  std::string doubted;  // what keeps it from telling, when only that does
  try {
    DryRunHost dry(files, probes);
    StringSpace space;
    std::optional<Blame> stop;
    {
      FileSlots files(dry, space);
      try {
        PreparationRun(files);
        // The close that ends a run.
        files.CloseAll();
      } catch (const Failure& failure) {
        // Told before the close below adds calls of its own.
        stop = BlameFor(failure, dry);
        // What the failure trap closes; a refusal here changes no verdict.
        try {
          files.CloseAll();
        } catch (const Failure&) {
        }
      }
    }
    if (!dry.fault().empty()) return Fault(errors, dry.fault());
    completed = !stop;
    // A run that stops anyway stops at the doubted call or after it.
    std::optional<Doubt> doubt;
    if (completed) doubt = dry.doubt();
    if (doubt) {
      const FileUse& use = dry.uses()[doubt->use];
      doubted = Shown(use) + ": " + DoubtReason(doubt->call);
    }
    report = Report(dry, stop, doubt);
  } catch (const DryRunFault& fault) {
    return Fault(errors, fault.what());
  } catch (const std::bad_alloc&) {
    return Fault(errors, "out of memory");
  }
  if (std::fwrite(report.data(), 1, report.size(), out) != report.size() ||
      std::fflush(out) != 0) {
    const int number = errno;
    return Fault(errors, number != 0 ? "the report could not be written: " +
                                           std::string(std::strerror(number))
                                     : "the report could not be written");
  }
  if (!doubted.empty()) return Fault(errors, doubted);
  return completed ? kDryRunWouldComplete : kDryRunWouldStop;
}

}  // namespace demoprep
