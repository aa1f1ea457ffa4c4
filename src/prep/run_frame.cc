#include "prep/run_frame.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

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
constexpr std::uint16_t kFirstUnlocatedNumber = 0x9400;

// Where an untrapped failure came from, told as segment and offset.
struct Location {
  std::uint16_t segment;
  std::uint16_t offset;
};
constexpr Location kInRun{0x1000, 0x0003};
constexpr Location kInTrapClose{0x1000, 0x0102};
constexpr Location kInFinalClose{0x1000, 0x000C};
constexpr Location kInEndClose{0x1000, 0x0D02};

// One run of the program: the frame around PreparationRun, its failure trap
// and the end of the run.
class Frame {
 public:
  explicit Frame(Host& host) : console_(host), files_(host, space_) {}

  int Run();

 private:
  // A failure raised at `where`: taken by the trap, or reported untrapped.
  // True when the trap took it and the run goes on at the final step.
  bool Take(const Failure& failure, Location where);
  void FailureTrap();
  void ResumeAt();
  int FinalStep();
  int EndRun(bool fromFinalStep);
  void UntrappedReport(const Failure& failure, Location where);

  Console console_;
  StringSpace space_;
  FileSlots files_;
  bool installed_ = false;
  bool handling_ = false;
  std::uint16_t recorded_ = 0;
  bool failed_ = false;  // a failure was reported; the exit status says so
};

int Frame::Run() {
  console_.ClearScreen();
  installed_ = true;  // from here on the trap takes every failure
  try {
    PreparationRun(files_);
  } catch (const Failure& failure) {
    if (!Take(failure, kInRun)) return EndRun(false);
  }
  return FinalStep();
}

bool Frame::Take(const Failure& failure, Location where) {
  recorded_ = failure.number();
  failed_ = true;
  if (handling_ || failure.number() >= 256 || !installed_) {
    UntrappedReport(failure, where);
    return false;
  }
  handling_ = true;
  try {
    FailureTrap();
  } catch (const Failure& inside) {
    recorded_ = inside.number();
    UntrappedReport(inside, kInTrapClose);
    return false;
  }
  ResumeAt();
  return true;
}

void Frame::FailureTrap() {
  console_.PlayTone(kTrapToneHertz, kTrapToneTicks);
  files_.CloseAll();
  console_.ClearScreen();
  for (std::string_view line : kReportLines) {
    console_.PrintLine(ByteString(line));
  }
}

void Frame::ResumeAt() {
  handling_ = false;
  recorded_ = 0;
}

int Frame::FinalStep() {
  try {
    files_.CloseAll();
  } catch (const Failure& failure) {
    // Every slot is free again by now, so a second pass has nothing to close.
    if (!Take(failure, kInFinalClose)) return EndRun(false);
    return FinalStep();
  }
  return EndRun(true);
}

int Frame::EndRun(bool fromFinalStep) {
  if (fromFinalStep) recorded_ = 0;
  handling_ = true;  // nothing at the end of the run is trapped
  for (;;) {
    try {
      files_.CloseAll();
      break;
    } catch (const Failure& failure) {
      recorded_ = failure.number();
      failed_ = true;
      UntrappedReport(failure, kInEndClose);
    }
  }
  console_.SilenceTone();
  if (recorded_ != 0) console_.ShowKeyPrompt();
  console_.Finish();
  return failed_ ? 1 : 0;
}

void Frame::UntrappedReport(const Failure& failure, Location where) {
  std::string report = "\r\n";
  report += failure.text();
  if (failure.number() < kFirstUnlocatedNumber) {
    char address[10];
    std::snprintf(address, sizeof address, "%04X:%04X", where.segment,
                  where.offset);
    report += " in line No line number in module ";
    report += kModuleName;
    report += " at address ";
    report += address;
  }
  report += "\r\n";
  console_.WriteRaw(report);
}

}  // namespace

int RunProgram(Host& host) {
  Frame frame(host);
  return frame.Run();
}

}  // namespace demoprep
