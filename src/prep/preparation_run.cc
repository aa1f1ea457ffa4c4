#include "prep/preparation_run.h"

#include <cstdint>

#include "prep/launch_script.h"
#include "services/byte_io.h"
#include "services/byte_string.h"
#include "services/failure.h"

namespace demoprep {

namespace {

// The slots the run uses, each for one file; two are open on ZIZI.BAT at
// once.
constexpr FileSlot kDemoWorkspaceSlot = 1;
constexpr FileSlot kZiziWorkspaceSlot = 2;
constexpr FileSlot kProgramSlot = 3;
constexpr FileSlot kDemoScriptSlot = 4;
constexpr FileSlot kZiziScriptSlot = 5;
constexpr FileSlot kZiziScriptCheckSlot = 77;
constexpr FileSlot kZiziHeaderSlot = 44;

}  // namespace

void PreparationRun(FileSlots& files) {
  // Presence checks; the headers are the first 8 bytes of each workspace.
  files.OpenFile("DEMO.ZOR", kDemoWorkspaceSlot, OpenMode::kInput);
  ByteString demoHeader = ReadBytes(files, kDemoWorkspaceSlot, 8);
  files.OpenFile("ZIZI.ZOR", kZiziWorkspaceSlot, OpenMode::kInput);
  ByteString ziziHeader = ReadBytes(files, kZiziWorkspaceSlot, 8);
  files.OpenFile("RUN.EXE", kProgramSlot, OpenMode::kInput);
  files.CloseAll();

  // Opening for appending creates a missing ZIZI.BAT, empty.
  files.OpenFile("ZIZI.BAT", kZiziScriptCheckSlot, OpenMode::kAppend);
  std::int32_t ziziScriptLength = files.FileLength(kZiziScriptCheckSlot);
  if (ziziScriptLength == 0) {
    // DEMO.BAT is only read; a missing one is still made, empty.
    files.OpenFile("DEMO.BAT", kDemoScriptSlot, OpenMode::kBinary,
                   SlotUse::kReadOnly);
    std::int32_t demoScriptLength = files.FileLength(kDemoScriptSlot);
    // A script longer than a string holds is refused whole: reading a part of
    // it would make a truncated ZIZI.BAT.
    if (demoScriptLength > static_cast<std::int32_t>(ByteString::kMaxLength)) {
      Raise(kIllegalFunctionCall, "is longer than 32,767 bytes");
    }
    ByteString scriptText = ReadBytes(
        files, kDemoScriptSlot, static_cast<std::int16_t>(demoScriptLength));
    files.CloseSlot(kDemoScriptSlot);
    RewriteLaunchScript(scriptText);
    // The check slot still holds ZIZI.BAT; a Binary open beside it is allowed.
    files.OpenFile("ZIZI.BAT", kZiziScriptSlot, OpenMode::kBinary);
    WriteAt(files, kZiziScriptSlot, 1, scriptText);
  }
  files.CloseAll();

  if (!(demoHeader == ziziHeader)) {
    files.OpenFile("ZIZI.ZOR", kZiziHeaderSlot, OpenMode::kBinary);
    // The header it overwrites is the one read above: a failed write puts
    // it back without reading it again.
    WriteAt(files, kZiziHeaderSlot, 1, demoHeader, &ziziHeader);
  }
  files.CloseAll();
}

}  // namespace demoprep
