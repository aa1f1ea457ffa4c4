#include "prep/run_frame.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <string_view>

#include "prep/exit_status.h"
#include "prep/preparation_run.h"
#include "services/byte_string.h"
#include "services/console.h"
#include "services/failure.h"
#include "services/file_slots.h"

namespace demoprep {

namespace {

// The report names the files that must be there, whatever went wrong: a user
// can act on that, and the failure's own number would tell them nothing.
constexpr std::string_view kReportLines[] = {
    " ",
    "Oops: all VRIX Demo files, including DEMO.ZOR, DEMO.BAT,",
    "and RUN.EXE must be present in this directory.",
    " ",
};

constexpr std::int16_t kTrapToneHertz = 440;
constexpr float kTrapToneTicks = 10.0f;

constexpr std::string_view kModuleName = "DEMOPREP";

// Where an untrapped failure came from, told as segment and offset.
struct Location {
  std::uint16_t segment;
  std::uint16_t offset;
};
constexpr Location kOutsideRun{0x1000, 0x0000};
constexpr Location kInTrapClose{0x1000, 0x0102};
constexpr Location kInEndClose{0x1000, 0x0D02};

// The report of a failure that the trap cannot take, made in `buffer`: it
// allocates nothing, so that it can also tell that memory ran out.
std::string_view UntrappedText(std::uint16_t number, Location where,
                               char (&buffer)[160]) {
  const std::string_view text = FailureText(number);
  const int length =
      std::snprintf(buffer, sizeof buffer,
                    "\r\n%.*s in line No line number in module %.*s at address "
                    "%04X:%04X\r\n",
                    static_cast<int>(text.size()), text.data(),
                    static_cast<int>(kModuleName.size()), kModuleName.data(),
                    where.segment, where.offset);
  return {buffer, static_cast<std::size_t>(length)};
}

// One run of the program: the frame around PreparationRun, its failure trap
// and the end of the run.
class Frame {
 public:
  Frame(FileHost& files, ConsoleHost& console,
        const std::function<void(const Failure&)>& failed)
      : console_(console), files_(files, space_), failed_at_(failed) {}

  int Run();

 private:
  // How a step of the run ended.
  enum class Outcome {
    kCompleted,  // it did all it had to
    kTrapped,    // it failed; the trap reported it and the run goes on at the
                 // final step
    kUntrapped,  // it failed, and so did the trap: the run ends at once
  };

  template <typename Step>
  Outcome RunStep(Step step);
  void FailureTrap();
  int EndRun(bool untrapped);
  void UntrappedReport(std::uint16_t number, Location where);

  Console console_;
  StringSpace space_;
  FileSlots files_;
  bool failed_ = false;  // a failure was reported; the exit status says so
  const std::function<void(const Failure&)>& failed_at_;
  bool told_ = false;  // the first failure went to failed_at_
  // Hands the run's first failure to failed_at_.
  void NoteFailure(const Failure& failure);
};

void Frame::NoteFailure(const Failure& failure) {
  if (told_ || !failed_at_) return;
  told_ = true;
  failed_at_(failure);
}

int Frame::Run() {
  console_.ClearScreen();
  // From here on the trap takes every failure.
  if (RunStep([this] { PreparationRun(files_); }) == Outcome::kUntrapped) {
    return EndRun(true);
  }
  // The final step closes every slot. A failure there is trapped like any
  // other and the run comes back here; the trap leaves no slot open, so the
  // next pass has nothing to close.
  for (;;) {
    switch (RunStep([this] { files_.CloseAll(); })) {
      case Outcome::kCompleted:
        return EndRun(false);
      case Outcome::kTrapped:
        continue;
      case Outcome::kUntrapped:
        return EndRun(true);
    }
  }
}

// Runs `step`; a failure it raises abandons it and goes to the trap. A
// failure inside the trap is not trapped again but reported as it is.
// Memory running out is the failure 7 "Out of memory" like any other.
template <typename Step>
Frame::Outcome Frame::RunStep(Step step) {
  try {
    step();
    return Outcome::kCompleted;
  } catch (const Failure& failure) {
    // The trap reports every failure the same way.
    NoteFailure(failure);
  } catch (const std::bad_alloc&) {
    NoteFailure(Failure(kOutOfMemory));
  }
  failed_ = true;
  std::uint16_t inside = 0;
  try {
    FailureTrap();
  } catch (const Failure& failure) {
    inside = failure.number();
  } catch (const std::bad_alloc&) {
    inside = kOutOfMemory;
  }
  if (inside != 0) {
    UntrappedReport(inside, kInTrapClose);
    return Outcome::kUntrapped;
  }
  return Outcome::kTrapped;
}

void Frame::FailureTrap() {
  console_.PlayTone(kTrapToneHertz, kTrapToneTicks);
  files_.CloseAll();
  console_.ClearScreen();
  for (std::string_view line : kReportLines) {
    console_.PrintLine(ByteString(line));
  }
}

// The end of the run is not trapped: a failure in its close is reported as it
// is, and the close goes on with the slots left (a refused close frees its
// slot all the same). A report here or just before asks for a key.
int Frame::EndRun(bool untrapped) {
  for (;;) {
    try {
      files_.CloseAll();
      break;
    } catch (const Failure& failure) {
      failed_ = untrapped = true;
      NoteFailure(failure);
      UntrappedReport(failure.number(), kInEndClose);
    }
  }
  console_.SilenceTone();
  if (untrapped) console_.ShowKeyPrompt();
  console_.Finish();
  return failed_ ? kExitFailed : kExitDone;
}

void Frame::UntrappedReport(std::uint16_t number, Location where) {
  char buffer[160];
  console_.WriteRaw(UntrappedText(number, where, buffer));
}

}  // namespace

int RunProgram(FileHost& files, ConsoleHost& console,
               const std::function<void(const Failure&)>& failed) {
  // Memory that runs out before the trap is armed (making the frame) or
  // after the run's last failure is told untrapped, without a key prompt:
  // there may be no console to show one.
  try {
    Frame frame(files, console, failed);
    return frame.Run();
  } catch (const std::bad_alloc&) {
    char buffer[160];
    console.WriteStandardOutput(
        UntrappedText(kOutOfMemory, kOutsideRun, buffer));
    return kExitFailed;
  }
}

}  // namespace demoprep
