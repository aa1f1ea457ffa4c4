// The program on a console of its own, as started from Explorer, with the
// test as its user: the window held at the end with its closing line, the
// key wait (keys typed ahead discarded, keys let go and Shift or Ctrl alone
// ignored, echo off and the input's mode put back), Ctrl+C during the wait,
// the screen's mode and attributes given back, and the size taken from the
// window.
#include "host/windows/windows_console.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/demonstration.h"
#include "support/pseudo_console.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

using case_rows::PrintTo;

constexpr short kColumns = 60;
constexpr short kRows = 20;

// What the key wait turns off in the input's mode, and nothing else.
constexpr DWORD kWaitOff = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                           ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT;

constexpr std::string_view kReady = "The demonstration is ready. Press a key";
constexpr std::string_view kNotReady =
    "The demonstration could not be made ready (see above). Press a key";

// A program on a console of its own, its console's modes as found kept.
class OwnConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(console.ready()) << console.failure();
    foundInput = console.InputMode();
    foundScreen = console.ScreenMode();
    foundAttributes = console.ScreenAttributes();
  }

  // Starts a run in `dir` and waits until it waits for a key under `line`.
  void RunUntilTheWait(const ScratchDir& dir, std::string_view line) {
    ASSERT_TRUE(console.Start(dir.path()));
    ASSERT_TRUE(console.WaitForScreen(std::string(line)))
        << "the screen: " << console.Screen();
    ASSERT_TRUE(console.WaitForInputRead());
  }

  // That the run still waits for its key, in the wait's mode.
  void ExpectStillWaiting() {
    EXPECT_FALSE(console.WaitForExit(300)) << "the wait ended";
    EXPECT_EQ(console.InputMode(), foundInput & ~kWaitOff);
  }

  PseudoConsole console{kColumns, kRows};
  DWORD foundInput = 0;
  DWORD foundScreen = 0;
  WORD foundAttributes = 0;
};

// --- The window held --------------------------------------------------------

struct HoldCase {
  const char* name;
  bool complete;  // a whole demonstration, or an empty folder
  std::string_view line;
  std::string_view notLine;
  DWORD status;
};

class HoldTable : public OwnConsoleTest,
                  public testing::WithParamInterface<HoldCase> {};

// The console closes with the program: the run's end says how it went and
// waits for a key, which ends the program with the run's status and gives
// the console back as found.
TEST_P(HoldTable, TheWindowWaitsUnderItsClosingLine) {
  const HoldCase& c = GetParam();
  ScratchDir dir;
  if (c.complete) Lay(dir, FreshDemonstration());
  RunUntilTheWait(dir, c.line);
  EXPECT_EQ(console.Screen().find(std::string(c.notLine)), std::string::npos);
  // Keys one at a time, not echoed.
  EXPECT_EQ(console.InputMode(), foundInput & ~kWaitOff);
  EXPECT_NE(foundInput & ENABLE_ECHO_INPUT, 0u);
  ExpectStillWaiting();

  console.Press({{true, 'X', L'x'}});
  DWORD status = 0;
  ASSERT_TRUE(console.WaitForExit(30000, &status));
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(console.InputMode(), foundInput);
  EXPECT_EQ(console.ScreenMode(), foundScreen);
  EXPECT_EQ(console.ScreenAttributes(), foundAttributes);
  if (c.complete) {
    EXPECT_EQ(dir.Snapshot(), PreparedDemonstration());
  }
}

INSTANTIATE_TEST_SUITE_P(
    OwnConsole, HoldTable,
    testing::Values(HoldCase{"Ready", true, kReady, kNotReady, 0},
                    HoldCase{"NotReady", false, kNotReady, kReady, 1}),
    CaseName());

// A console that another process shares, as a shell's, stays open after
// the program: the run ends at once, with no closing line and no wait.
TEST(SharedConsoleTest, TheWindowIsNotHeld) {
  PseudoConsole console(kColumns, kRows, /*shared=*/true);
  ASSERT_TRUE(console.ready()) << console.failure();
  const DWORD found = console.InputMode();
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  ASSERT_TRUE(console.Start(dir.path()));
  DWORD status = 1;
  ASSERT_TRUE(console.WaitForExit(20000, &status)) << console.Screen();
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(console.Screen().find("Press a key"), std::string::npos);
  EXPECT_EQ(console.InputMode(), found);
  EXPECT_EQ(dir.Snapshot(), PreparedDemonstration());
}

// --- The key wait -----------------------------------------------------------

// Only a key pressed ends the wait: a key let go, and Shift, Ctrl or Alt
// pressed alone, do not; nor do keys typed before the wait began, which it
// discards.
TEST_F(OwnConsoleTest, OnlyAKeyPressedDuringTheWaitEndsIt) {
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  // Typed ahead: in the console's input before the program even starts.
  console.Press({{true, 'A', L'a'}, {false, 'A', L'a'}});
  RunUntilTheWait(dir, kReady);
  ExpectStillWaiting();

  console.Press({{false, 'B', L'b'}});
  ASSERT_TRUE(console.WaitForInputRead());
  ExpectStillWaiting();
  console.Press({{true, VK_SHIFT, 0, SHIFT_PRESSED},
                 {true, VK_CONTROL, 0, LEFT_CTRL_PRESSED},
                 {true, VK_MENU, 0, LEFT_ALT_PRESSED},
                 {true, VK_CAPITAL, 0, CAPSLOCK_ON}});
  ASSERT_TRUE(console.WaitForInputRead());
  ExpectStillWaiting();

  console.Press({{true, VK_RETURN, L'\r'}});
  DWORD status = 1;
  ASSERT_TRUE(console.WaitForExit(30000, &status));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(console.InputMode(), foundInput);
}

// Ctrl+C during the wait ends the program through its control handler,
// which gives the console's input and screen their modes back.
TEST_F(OwnConsoleTest, CtrlCDuringTheWaitGivesTheConsoleBack) {
  ScratchDir dir;
  Lay(dir, FreshDemonstration());
  RunUntilTheWait(dir, kReady);
  ASSERT_NE(console.ScreenMode(), foundScreen);  // the run changed it
  ASSERT_TRUE(console.Interrupt());
  ASSERT_TRUE(console.WaitForExit(30000));
  EXPECT_EQ(console.InputMode(), foundInput);
  EXPECT_EQ(console.ScreenMode(), foundScreen);
}

// --- The screen -------------------------------------------------------------

// The console takes virtual terminal sequences once asked to, and the run
// asks: the screen is drawn with them while the run holds it, and the mode
// it found is given back at its end.
TEST_F(OwnConsoleTest, SequencesOnlyWhileTheConsoleHasThemOn) {
  ASSERT_EQ(foundScreen & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
  ScratchDir dir;
  RunUntilTheWait(dir, kNotReady);
  EXPECT_EQ(console.ScreenMode(),
            foundScreen | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  console.Press({{true, 'X', L'x'}});
  ASSERT_TRUE(console.WaitForExit(30000));
  EXPECT_EQ(console.ScreenMode(), foundScreen);
}

// The size the run lays its screen out in is the console's visible window,
// whatever the buffer behind it holds and wherever the window is in it:
// here a buffer wider and five times taller than the window, which is
// scrolled away from its top left corner.
TEST(ScreenSizeTest, IsTheWindowsNotTheBuffers) {
  PseudoConsole console(kColumns, kRows);
  ASSERT_TRUE(console.ready()) << console.failure();
  const HANDLE screen = console.screen();
  ASSERT_TRUE(::SetConsoleScreenBufferSize(
      screen, COORD{kColumns + 20, static_cast<SHORT>(kRows * 5)}));
  const SMALL_RECT scrolled{7, 30, 7 + kColumns - 1, 30 + kRows - 1};
  ASSERT_TRUE(::SetConsoleWindowInfo(screen, TRUE, &scrolled));
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen, &info));
  ASSERT_EQ(info.dwSize.Y, kRows * 5);
  ASSERT_EQ(info.dwSize.X, kColumns + 20);
  ASSERT_EQ(info.srWindow.Top, scrolled.Top);
  ASSERT_EQ(info.srWindow.Left, scrolled.Left);

  // The console as the program's standard output, which it takes as its
  // screen.
  const HANDLE kept = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_TRUE(::SetStdHandle(STD_OUTPUT_HANDLE, screen));
  ScreenSize size;
  {
    WindowsConsole windows;
    size = windows.ScreenGeometry();
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, kept);
  EXPECT_EQ(size.rows, kRows);
  EXPECT_EQ(size.columns, kColumns);
}

}  // namespace
}  // namespace demoprep
