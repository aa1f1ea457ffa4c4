// The launch script rewrite seen from outside: demoprep run in a scratch
// demonstration directory.
#include <gtest/gtest.h>

#include <string>

#include "support/scratch.h"

namespace demoprep {
namespace {

using namespace std::string_literals;

TEST(LaunchScriptRunTest, ScriptWithoutClosingMessageMakesNothingUntilMended) {
  ScratchDir dir;
  const std::string demoWorkspace =
      "DEMOHEAD"
      "first demonstration's workspace";
  const std::string ziziWorkspace =
      "ZIZIHEAD"
      "second demonstration's workspace";
  const std::string script =
      "@echo off\r\nRUN w=demo /x\r\nif errorlevel 1 RUN w=demo\r\n";
  const std::string mended =
      script + "echo Thank you for viewing the ZANTROVE demonstration!\r\n\x1a";
  dir.Write("DEMO.ZOR", demoWorkspace);
  dir.Write("ZIZI.ZOR", ziziWorkspace);
  dir.Write("RUN.EXE", "MZ program");
  dir.Write("DEMO.BAT", script);

  // The script lacks the closing message: the run fails before it writes
  // either file, and ZIZI.BAT stays as the run created it, empty.
  const ChildResult failed = RunChild(DemoprepBinary(), dir.path());
  EXPECT_NE(failed.exitStatus, 0);
  EXPECT_NE(failed.standardOutput.find("must be present in this directory."),
            std::string::npos);
  EXPECT_EQ(dir.Read("ZIZI.BAT"), "");
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), ziziWorkspace);
  EXPECT_EQ(dir.Read("DEMO.BAT"), script);
  EXPECT_EQ(dir.Read("DEMO.ZOR"), demoWorkspace);

  // With the message in place the next run takes the empty ZIZI.BAT as not
  // yet made and completes.
  dir.Write("DEMO.BAT", mended);
  const ChildResult done = RunChild(DemoprepBinary(), dir.path());
  EXPECT_EQ(done.exitStatus, 0);
  EXPECT_EQ(dir.Read("ZIZI.BAT"),
            "@echo off\r\nRUN w=zizi /x\r\nif errorlevel 1 RUN w=zizi\r\n"
            "echo Be sure to try the ZANTROVE demonstration also!  \r\n\x1a"s);
  EXPECT_EQ(dir.Read("ZIZI.ZOR"),
            "DEMOHEAD"
            "second demonstration's workspace");
  EXPECT_EQ(dir.Read("DEMO.BAT"), mended);

  // Everything is made now; another run changes nothing.
  const auto before = dir.Snapshot();
  EXPECT_EQ(RunChild(DemoprepBinary(), dir.path()).exitStatus, 0);
  EXPECT_EQ(dir.Snapshot(), before);
}

}  // namespace
}  // namespace demoprep
