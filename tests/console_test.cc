/*
 * Checks where a Console sends its output, using a fake terminal that records everything in
 * memory. A test sets the fake's flags or geometry, builds a Console on it, drives the Console and
 * then reads what the fake collected. Standard output and the bytes for the screen are recorded
 * apart, so a test can tell that text went to one and not to the other. The same fake counts the
 * keys awaited and the tones started and stopped.
 */
#include "services/console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/case_name.h"
#include "support/demo_texts.h"
#include "support/fake_console.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

// A blank line of the report is one space, not an empty string.
const ByteString kBlank(" ");
const ByteString kOops(kReportFirstLine);
const ByteString kRunExe(kReportSecondLine);

// A console on a terminal that is whatever the test says; nothing
// reaches the terminal of whoever runs the tests.
class ConsoleTest : public testing::Test {
 protected:
  // Call it after setting up `terminal`, so that the Console starts from those settings. The
  // fixture owns the fake, which therefore outlives a Console local to a test.
  Console MakeConsole() { return Console(terminal); }

  // The whole report in order: a cleared screen, then the two texts between blank lines.
  void PrintReport(Console& console) {
    console.ClearScreen();
    for (const ByteString* line : {&kBlank, &kOops, &kRunExe, &kBlank}) {
      console.PrintLine(*line);
    }
  }

  FakeConsole terminal;
};

TEST_F(ConsoleTest, RedirectedReportIsExactlyItsBytes) {
  terminal.outputIsTerminal = false;
  Console console = MakeConsole();
  PrintReport(console);

  // Checks the expected constant itself, so a slip in the shared text is noticed even if the
  // Console's output changes with it.
  EXPECT_EQ(kRedirectedReport.size(), 112u);
  EXPECT_EQ(terminal.standardOutput, kRedirectedReport);
}

TEST_F(ConsoleTest, RedirectedRunStillClearsTheScreenAndOnlyThere) {
  terminal.outputIsTerminal = false;
  Console console = MakeConsole();
  console.ClearScreen();
  console.Finish();

  EXPECT_EQ(terminal.standardOutput, "");
  EXPECT_NE(terminal.screenBytes.find("\x1b[2J"), std::string::npos);
  EXPECT_TRUE(terminal.screenBytes.ends_with("\x1b[0m"));
}

TEST_F(ConsoleTest, OnATerminalTheReportGoesToTheScreenOnly) {
  terminal.outputIsTerminal = true;
  terminal.geometry = {25, 40};
  Console console = MakeConsole();
  PrintReport(console);

  EXPECT_EQ(terminal.standardOutput, "");
  // Only the first 40 characters are looked for, because the line wraps at the 40 columns set
  // above.
  EXPECT_NE(terminal.screenBytes.find(kRunExe.view().substr(0, 40)),
            std::string::npos);
  EXPECT_EQ(console.screen().columns(), 40);
  // Four lines from row 1 would end on row 5 if none wrapped; row 7 means that wrapping at 40
  // columns took two rows more.
  EXPECT_EQ(console.screen().cursor(), (Position{7, 1}));
}

TEST_F(ConsoleTest, UnknownGeometryIs25By80) {
  terminal.geometry = {0, 0};
  Console console = MakeConsole();
  EXPECT_EQ(console.screen().rows(), 25);
  EXPECT_EQ(console.screen().columns(), 80);
}

struct PromptCase {
  const char* name;
  bool inputIsTerminal;
  bool outputIsTerminal;
  bool shown;
};

// Uses WithParamInterface because ConsoleTest already derives from testing::Test, which
// TestWithParam would bring in a second time.
class KeyPromptTest : public ConsoleTest,
                      public testing::WithParamInterface<PromptCase> {};

TEST_P(KeyPromptTest, IsShownOnlyWhenInputAndOutputAreTerminals) {
  terminal.inputIsTerminal = GetParam().inputIsTerminal;
  terminal.outputIsTerminal = GetParam().outputIsTerminal;
  Console console = MakeConsole();
  console.ShowKeyPrompt();

  if (GetParam().shown) {
    EXPECT_EQ(terminal.standardOutput, kKeyPrompt + "\r\n");
    EXPECT_EQ(terminal.keysAwaited, 1);
  } else {
    EXPECT_EQ(terminal.standardOutput, "");
    EXPECT_EQ(terminal.keysAwaited, 0);
  }
  // The prompt belongs to standard output, so the screen gets nothing in any of the cases.
  EXPECT_EQ(terminal.screenBytes, "");
}

// The two flags have four combinations, and all are here.
INSTANTIATE_TEST_SUITE_P(Terminals, KeyPromptTest,
                         testing::Values(PromptCase{.name = "BothTerminals",
                                                    .inputIsTerminal = true,
                                                    .outputIsTerminal = true,
                                                    .shown = true},
                                         PromptCase{.name = "InputRedirected",
                                                    .inputIsTerminal = false,
                                                    .outputIsTerminal = true,
                                                    .shown = false},
                                         PromptCase{.name = "OutputRedirected",
                                                    .inputIsTerminal = true,
                                                    .outputIsTerminal = false,
                                                    .shown = false},
                                         PromptCase{.name = "BothRedirected",
                                                    .inputIsTerminal = false,
                                                    .outputIsTerminal = false,
                                                    .shown = false}),
                         CaseName());

// A PC timer ticks about 18.2 times a second, so 10 ticks are 10 / 18.2 = 0.549 seconds, recorded
// as 549 milliseconds.
TEST_F(ConsoleTest, TrapToneIs440HertzFor10TicksAndIsSilenced) {
  Console console = MakeConsole();
  console.PlayTone(440, 10.0f);
  EXPECT_EQ(terminal.tonesStarted,
            (std::vector<std::pair<int, int>>{{440, 549}}));
  console.SilenceTone();
  EXPECT_EQ(terminal.tonesStopped, 1);
  EXPECT_EQ(terminal.standardOutput, "");
}

}  // namespace
}  // namespace demoprep
