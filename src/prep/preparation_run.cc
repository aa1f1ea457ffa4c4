#include "prep/preparation_run.h"

#include <cstdint>

#include "prep/launch_script.h"
#include "services/byte_io.h"
#include "services/byte_string.h"
#include "services/failure.h"

namespace demoprep {

void PreparationRun(FileSlots& files) {
  // Presence checks; the headers are the first 8 bytes of each workspace.
  files.OpenFile("DEMO.ZOR", 1, OpenMode::kInput);
  ByteString demoHeader = ReadBytes(files, 1, 8);
  files.OpenFile("ZIZI.ZOR", 2, OpenMode::kInput);
  ByteString ziziHeader = ReadBytes(files, 2, 8);
  files.OpenFile("RUN.EXE", 3, OpenMode::kInput);
  files.CloseAll();

  // Opening for appending creates a missing ZIZI.BAT, empty.
  files.OpenFile("ZIZI.BAT", 77, OpenMode::kAppend);
  std::int32_t ziziScriptLength = files.FileLength(77);
  if (ziziScriptLength == 0) {
    files.OpenFile("DEMO.BAT", 4, OpenMode::kBinary);
    std::int32_t demoScriptLength = files.FileLength(4);
    // A script longer than a string holds is refused whole: reading a part of
    // it would make a truncated ZIZI.BAT.
    if (demoScriptLength > static_cast<std::int32_t>(ByteString::kMaxLength)) {
      Raise(kIllegalFunctionCall, "is longer than 32,767 bytes");
    }
    ByteString scriptText =
        ReadBytes(files, 4, static_cast<std::int16_t>(demoScriptLength));
    files.CloseSlot(4);
    RewriteLaunchScript(scriptText);
    // Slot 77 still holds ZIZI.BAT; a Binary open beside it is allowed.
    files.OpenFile("ZIZI.BAT", 5, OpenMode::kBinary);
    WriteAt(files, 5, 1, scriptText);
  }
  files.CloseAll();

  if (!(demoHeader == ziziHeader)) {
    files.OpenFile("ZIZI.ZOR", 44, OpenMode::kBinary);
    WriteAt(files, 44, 1, demoHeader);
  }
  files.CloseAll();
}

}  // namespace demoprep
