// The launch script rewrite seen from outside: demoprep run in a scratch
// demonstration directory.
#include <gtest/gtest.h>

#include <string>

#include "support/demo_texts.h"
#include "support/demonstration.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

TEST(LaunchScriptRunTest, ScriptWithoutClosingMessageMakesNothingUntilMended) {
  ScratchDir dir;
  const std::string script =
      "@echo off\r\nRUN w=demo /x\r\nif errorlevel 1 RUN w=demo\r\n";
  const std::string mended = script + "echo " + kClosingMessage + "\r\n\x1a";
  const std::string rewritten =
      "@echo off\r\nRUN w=zizi /x\r\nif errorlevel 1 RUN w=zizi\r\necho " +
      kMessageReplacement + "\r\n\x1a";
  Lay(dir, With(FreshDemonstration(), {{"DEMO.BAT", script}}));

  // The script lacks the closing message: the run fails before it writes
  // either file, and ZIZI.BAT stays as the run created it, empty.
  const ChildResult failed = RunChild(DemoprepBinary(), dir.path());
  EXPECT_NE(failed.exitStatus, 0);
  EXPECT_NE(failed.standardOutput.find(kReportSecondLine), std::string::npos);
  EXPECT_EQ(dir.Read("ZIZI.BAT"), "");
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), kZiziZor);
  EXPECT_EQ(dir.Read("DEMO.BAT"), script);
  EXPECT_EQ(dir.Read("DEMO.ZOR"), kDemoZor);

  // With the message in place the next run takes the empty ZIZI.BAT as not
  // yet made and completes.
  dir.Write("DEMO.BAT", mended);
  const ChildResult done = RunChild(DemoprepBinary(), dir.path());
  EXPECT_EQ(done.exitStatus, 0);
  EXPECT_EQ(dir.Read("ZIZI.BAT"), rewritten);
  EXPECT_EQ(dir.Read("ZIZI.ZOR"), kCopiedZor);
  EXPECT_EQ(dir.Read("DEMO.BAT"), mended);

  // Everything is made now; another run changes nothing.
  const auto before = dir.Snapshot();
  EXPECT_EQ(RunChild(DemoprepBinary(), dir.path()).exitStatus, 0);
  EXPECT_EQ(dir.Snapshot(), before);
}

}  // namespace
}  // namespace demoprep
