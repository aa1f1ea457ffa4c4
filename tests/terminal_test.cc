// What a real terminal shows: the screen model's bytes, and the built program
// on a pseudo-terminal, read back through a terminal emulator (libvterm).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/posix_host.h"
#include "services/screen.h"
#include "support/scratch.h"

namespace demoprep {
namespace {

const std::string kOops =
    "Oops: all VRIX Demo files, including DEMO.ZOR, DEMO.BAT,";
const std::string kRunExe = "and RUN.EXE must be present in this directory.";

// A terminal emulator of a fixed size, fed bytes; positions are 1-based.
class Emulator {
 public:
  Emulator(int rows, int columns)
      : rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
  }

  VTermScreenCell CellAt(int row, int column) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }

  std::string RowText(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) {
      uint32_t c = CellAt(row, column).chars[0];
      text.push_back(c == 0 ? ' ' : c < 0x80 ? static_cast<char>(c) : '?');
    }
    return text;
  }

  // Rows with blanks on the right dropped.
  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int row = 1; row <= rows_; ++row) {
      std::string text = RowText(row);
      text.erase(text.find_last_not_of(' ') + 1);
      rows.push_back(text);
    }
    return rows;
  }

  bool GreyOnBlack(int row, int column) const {
    VTermScreenCell cell = CellAt(row, column);
    return VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx == 7 &&
           VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx == 0 &&
           !cell.attrs.bold && !cell.attrs.reverse && !cell.attrs.underline &&
           !cell.attrs.blink;
  }

  // Whether what the terminal writes next gets its default colours.
  bool PenIsDefault() {
    VTermState* state = vterm_obtain_state(vt_);
    VTermValue fg{}, bg{}, bold{};
    vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
    vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
    vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &bold);
    return VTERM_COLOR_IS_DEFAULT_FG(&fg.color) &&
           VTERM_COLOR_IS_DEFAULT_BG(&bg.color) && !bold.boolean;
  }

  Position Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return {pos.row + 1, pos.col + 1};
  }

  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  int rows_;
  int columns_;
  VTerm* vt_;
  VTermScreen* screen_;
};

// The emulator shows every cell of the model, in its colours, and its cursor
// where the model has it.
void ExpectShowsModel(const Emulator& terminal, const Screen& model,
                      const std::string& after) {
  SCOPED_TRACE(after);
  for (int row = 1; row <= model.rows(); ++row) {
    EXPECT_EQ(terminal.RowText(row), model.RowText(row)) << "row " << row;
    for (int column = 1; column <= model.columns(); ++column) {
      if (!terminal.GreyOnBlack(row, column)) {
        ADD_FAILURE() << "row " << row << " column " << column
                      << " is not light grey on black";
        return;
      }
    }
  }
  Position cursor = model.cursor();
  cursor.column = std::min(cursor.column, model.columns());
  EXPECT_EQ(terminal.Cursor(), cursor);
}

std::string Fill(int rows, int columns) {
  // Bold red on blue, every row including the bottom one, cursor left on the
  // bottom row: a screen another program left behind.
  std::string bytes = "\x1b[1;31;44m";
  for (int row = 1; row <= rows; ++row) {
    bytes += "\x1b[" + std::to_string(row) + ";1H";
    for (int column = 1; column <= columns; ++column) {
      bytes.push_back(static_cast<char>('a' + (row + column) % 26));
    }
  }
  bytes += "\x1b[" + std::to_string(rows) + ";5H";
  return bytes;
}

TEST(TerminalRenderingTest, ClearBlanksADirtyScreen) {
  Emulator terminal(25, 80);
  terminal.Feed(Fill(25, 80));
  ASSERT_EQ(terminal.Cursor(), (Position{25, 5}));

  Screen model(25, 80);
  terminal.Feed(model.Clear());
  ExpectShowsModel(terminal, model, "clear");
  EXPECT_EQ(terminal.Rows(), std::vector<std::string>(25, ""));
}

struct Geometry {
  int rows;
  int columns;
};

void PrintTo(const Geometry& size, std::ostream* out) {
  *out << size.columns << "x" << size.rows;
}

class ReportRenderingTest : public testing::TestWithParam<Geometry> {};

TEST_P(ReportRenderingTest, TerminalShowsTheModelAfterEveryStep) {
  const auto [rows, columns] = GetParam();
  Emulator terminal(rows, columns);
  terminal.Feed(Fill(rows, columns));
  Screen model(rows, columns);
  terminal.Feed(model.Clear());
  for (const std::string& line :
       {std::string(" "), kOops, kRunExe, std::string(" ")}) {
    terminal.Feed(model.PrintLine(line));
    ExpectShowsModel(terminal, model, "after \"" + line + "\"");
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReportRenderingTest,
                         testing::Values(Geometry{25, 80}, Geometry{25, 40}),
                         [](const testing::TestParamInfo<Geometry>& info) {
                           return std::to_string(info.param.columns) + "x" +
                                  std::to_string(info.param.rows);
                         });

TEST(TerminalRenderingTest, ScrollingMatchesTheModelAndSparesTheBottomRow) {
  const int rows = 5;
  const int columns = 12;
  Emulator terminal(rows, columns);
  const std::string setUp = "\x1b[0;37;40m\x1b[2J\x1b[5;1HBOTTOM ROW\x1b[1;1H";
  terminal.Feed(setUp);
  Screen model =
      Screen::Showing(rows, columns, {"", "", "", "", "BOTTOM ROW"}, {1, 1});
  ExpectShowsModel(terminal, model, "set-up");

  // Short lines, one of exactly the width (the terminal's last column), one
  // that wraps onto a second row and one that wraps on the last region row.
  const std::vector<std::string> lines = {"one",
                                          "two",
                                          "three",
                                          "exactly 12ch",
                                          "four",
                                          "five",
                                          "twenty bytes, wraps",
                                          "six",
                                          "exactly 12ch",
                                          "seven",
                                          "a line of twenty-five!!",
                                          "eight"};
  for (const std::string& line : lines) {
    terminal.Feed(model.PrintLine(line));
    ExpectShowsModel(terminal, model, "after \"" + line + "\"");
  }
  EXPECT_EQ(terminal.RowText(rows), "BOTTOM ROW  ");
}

TEST(TerminalRenderingTest, ScrollingMovesScatteredRowsAndErasesTheRest) {
  // Text on some rows only, one of them the full width, and blank rows
  // between: a scroll must move each text, erase the rows it leaves blank and
  // leave the rest alone.
  const int rows = 7;
  const int columns = 12;
  const std::vector<std::string> shown = {"first", "", "full width!!", "",
                                          "fifth", "", "BOTTOM ROW"};
  Emulator terminal(rows, columns);
  terminal.Feed(Fill(rows, columns));
  std::string setUp = "\x1b[0;37;40m\x1b[2J";
  for (int row = 1; row <= rows; ++row) {
    setUp += "\x1b[" + std::to_string(row) + ";1H" +
             shown[static_cast<std::size_t>(row - 1)];
  }
  terminal.Feed(setUp + "\x1b[6;1H");
  Screen model = Screen::Showing(rows, columns, shown, {6, 1});
  ExpectShowsModel(terminal, model, "set-up");

  for (const std::string& line :
       {std::string("one"), std::string(""), std::string("wraps past the edge"),
        std::string("two"), std::string("three")}) {
    terminal.Feed(model.PrintLine(line));
    ExpectShowsModel(terminal, model, "after \"" + line + "\"");
  }
  EXPECT_EQ(terminal.RowText(rows), "BOTTOM ROW  ");
}

TEST(TerminalRenderingTest, TextAfterAFullRowLandsWhereTheModelSays) {
  // The terminal is left waiting to wrap after the last column; the next
  // bytes must still go where the model puts them.
  Emulator terminal(4, 10);
  Screen model(4, 10);
  terminal.Feed(model.Clear());
  terminal.Feed(model.Write("0123456789"));
  terminal.Feed(model.Write("ab"));
  ExpectShowsModel(terminal, model, "after wrapping write");
  terminal.Feed(model.EndLine());
  terminal.Feed(model.Write("0123456789"));
  terminal.Feed(model.EndLine());
  ExpectShowsModel(terminal, model, "after full row and line end");
}

// --- Waiting for a key on a pseudo-terminal ---------------------------------

// A pseudo-terminal whose other end the test keeps open to read its modes.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) throw std::runtime_error("cannot open the terminal");
  }
  ~Pty() {
    ::close(slave);
    ::close(master);
  }
  tcflag_t LocalModes() const {
    termios modes{};
    ::tcgetattr(slave, &modes);
    return modes.c_lflag;
  }
  // Waits until the terminal's echo is off, or gives up after some seconds.
  bool AwaitEchoOff() const {
    for (int tries = 0; tries < 2000; ++tries) {
      if ((LocalModes() & ECHO) == 0) return true;
      ::usleep(5000);
    }
    return false;
  }
  int master = -1;
  int slave = -1;
};

// A child in a session of its own with the terminal as its controlling
// terminal and standard input, waiting for a key; exits 0 after it came.
pid_t StartWaitingForKey(const Pty& pty) {
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setsid();
    if (::ioctl(pty.slave, TIOCSCTTY, 0) != 0) ::_exit(124);
    ::dup2(pty.slave, 0);
    ::dup2(pty.slave, 1);
    // As a user's shell would start it, whatever this test process ignores.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    PosixHost host;
    host.WaitForKey();
    ::_exit(0);
  }
  return child;
}

// The child's wait status; a child still there after some seconds is killed
// (and then reports SIGKILL).
int WaitForChild(pid_t child) {
  int status = 0;
  for (int tries = 0; tries < 2000; ++tries) {
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return status;
    ::usleep(5000);
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(KeyWaitTest, OneKeyEndsTheWaitAndTheModesComeBack) {
  Pty pty;
  const tcflag_t before = pty.LocalModes();
  ASSERT_NE(before & ECHO, 0u);
  pid_t child = StartWaitingForKey(pty);
  ASSERT_TRUE(pty.AwaitEchoOff());
  EXPECT_EQ(pty.LocalModes() & ICANON, 0u) << "waits for a whole line";
  ASSERT_EQ(::write(pty.master, "k", 1), 1);

  int status = WaitForChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pty.LocalModes(), before);
}

class KeyWaitSignalTest : public testing::TestWithParam<int> {};

TEST_P(KeyWaitSignalTest, SignalDuringTheWaitRestoresTheModesAndStillEnds) {
  Pty pty;
  const tcflag_t before = pty.LocalModes();
  pid_t child = StartWaitingForKey(pty);
  ASSERT_TRUE(pty.AwaitEchoOff());
  ::kill(child, GetParam());

  int status = WaitForChild(child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the signal was swallowed";
  EXPECT_EQ(WTERMSIG(status), GetParam());
  EXPECT_EQ(pty.LocalModes(), before) << "terminal left without echo";
}

INSTANTIATE_TEST_SUITE_P(Signals, KeyWaitSignalTest,
                         testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(sigabbrev_np(info.param));
                         });

// --- The built program on a pseudo-terminal ---------------------------------

struct PtyRun {
  int exitStatus = -1;  // -1: did not exit normally
  bool timedOut = false;
};

// Runs the program in `directory` with a new pseudo-terminal of the
// emulator's size as its controlling terminal, standard input and output,
// and feeds everything it writes to the emulator until it has gone.
PtyRun RunOnTerminal(const std::string& directory, Emulator& terminal) {
  const std::string& program = DemoprepBinary();
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  winsize size{};
  size.ws_row = static_cast<unsigned short>(terminal.rows());
  size.ws_col = static_cast<unsigned short>(terminal.columns());
  const std::string slavePath = ::ptsname(master);
  int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open " + slavePath);
  ::ioctl(slave, TIOCSWINSZ, &size);

  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setsid();
    if (::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(124);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    if (::chdir(directory.c_str()) != 0) ::_exit(125);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(slave);

  PtyRun run;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char block[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      ::kill(child, SIGKILL);
      break;
    }
    pollfd wait{master, POLLIN, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t got = ::read(master, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // EIO: the program and its terminal are gone
    terminal.Feed(std::string_view(block, static_cast<std::size_t>(got)));
  }
  ::close(master);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  return run;
}

void WriteDemonstration(const ScratchDir& dir) {
  dir.Write("DEMO.ZOR", "ZOR1demoHEADER-rest-of-demo");
  dir.Write("ZIZI.ZOR", "ZOR1ziziHEADER-rest-of-zizi");
  dir.Write("RUN.EXE", "MZ program");
  dir.Write("DEMO.BAT",
            "@echo off\r\nrun w=demo\r\n"
            "echo Thank you for viewing the ZANTROVE demonstration!\r\n");
}

struct ProgramCase {
  const char* name;
  Geometry size;
  bool missingDemoZor;
  std::vector<std::string> rows;  // from row 1; every other row blank
  Position cursor;
  int exitStatus;
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.name; }

class ProgramOnTerminalTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramOnTerminalTest, ScreenShowsWhatTheRunLeaves) {
  const ProgramCase& c = GetParam();
  ScratchDir dir;
  WriteDemonstration(dir);
  if (c.missingDemoZor) std::remove(dir.PathOf("DEMO.ZOR").c_str());

  Emulator terminal(c.size.rows, c.size.columns);
  terminal.Feed(Fill(c.size.rows, c.size.columns));  // cleared by the run
  PtyRun run = RunOnTerminal(dir.path(), terminal);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, c.exitStatus);

  std::vector<std::string> expected = c.rows;
  expected.resize(static_cast<std::size_t>(c.size.rows));
  EXPECT_EQ(terminal.Rows(), expected);
  EXPECT_EQ(terminal.Cursor(), c.cursor);
  for (int row = 1; row <= c.size.rows; ++row) {
    for (int column = 1; column <= c.size.columns; ++column) {
      ASSERT_TRUE(terminal.GreyOnBlack(row, column))
          << "row " << row << " column " << column;
    }
  }
  EXPECT_TRUE(terminal.PenIsDefault()) << "attributes not reset at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgramOnTerminalTest,
    testing::Values(
        ProgramCase{"NormalRun80x25", {25, 80}, false, {}, {1, 1}, 0},
        ProgramCase{"NormalRun40x25", {25, 40}, false, {}, {1, 1}, 0},
        ProgramCase{"MissingDemoZor80x25",
                    {25, 80},
                    true,
                    {"", kOops, kRunExe, ""},
                    {5, 1},
                    1},
        ProgramCase{"MissingDemoZor40x25",
                    {25, 40},
                    true,
                    {"", kOops.substr(0, 40), kOops.substr(40),
                     kRunExe.substr(0, 40), kRunExe.substr(40), ""},
                    {7, 1},
                    1}),
    [](const testing::TestParamInfo<ProgramCase>& info) {
      return std::string(info.param.name);
    });

// --- A failure inside the trap, on a terminal -------------------------------

const std::string kUntrappedReport =
    "\r\nPath/File access error in line No line number in module DEMOPREP at "
    "address 1000:0102\r\n";
const std::string kKeyPrompt = "\r\nHit any key to return to system";

struct TrapRun {
  int exitStatus = -1;  // -1: did not exit normally
  bool timedOut = false;
  bool keySent = false;
  std::string output;  // the bytes as the program wrote them
};

// Runs demoprep_faulty on `pty` as its controlling terminal and standard
// output, with standard input the terminal or /dev/null. When the key prompt
// shows and the terminal has stopped echoing, one key is typed. A run still
// going after some seconds is killed.
TrapRun RunFailingInTrap(const Pty& pty, const std::string& directory,
                         bool inputIsTerminal) {
  const char* program = DEMOPREP_FAULTY_BINARY;
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setsid();
    if (::ioctl(pty.slave, TIOCSCTTY, 0) != 0) ::_exit(124);
    int input = inputIsTerminal ? pty.slave : ::open("/dev/null", O_RDONLY);
    ::dup2(input, 0);
    ::dup2(pty.slave, 1);
    ::dup2(pty.slave, 2);
    if (::chdir(directory.c_str()) != 0) ::_exit(125);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
    ::execl(program, program, "close-fails-in-trap",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }

  TrapRun run;
  // The test keeps the terminal open, so the end of the output is the end of
  // the child, not an error on the master.
  auto readFor = [&](int milliseconds) {
    pollfd wait{pty.master, POLLIN, 0};
    while (::poll(&wait, 1, milliseconds) > 0) {
      char block[4096];
      ssize_t got = ::read(pty.master, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return;
      run.output.append(block, static_cast<std::size_t>(got));
    }
  };
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::optional<std::chrono::steady_clock::time_point> prompted;
  int status = 0;
  for (;;) {
    readFor(10);
    // Typed before the wait starts, the key would be echoed and then thrown
    // away as typed ahead; the wait has begun once the echo is off. A program
    // that never turns it off still gets its key a while later, so that the
    // echo shows in the output.
    if (!run.keySent && !prompted &&
        run.output.find(kKeyPrompt) != std::string::npos) {
      prompted = std::chrono::steady_clock::now();
    }
    if (!run.keySent && prompted &&
        ((pty.LocalModes() & ECHO) == 0 ||
         std::chrono::steady_clock::now() - *prompted >
             std::chrono::seconds(2))) {
      if (::write(pty.master, "x", 1) != 1) throw std::runtime_error("no key");
      run.keySent = true;
    }
    pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("lost the child");
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timedOut = true;
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  readFor(100);  // what the terminal still holds
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  return run;
}

class TrapFailureOnTerminalTest : public testing::TestWithParam<bool> {};

TEST_P(TrapFailureOnTerminalTest, ReportsUntrappedPromptsOnlyOnATerminal) {
  const bool inputIsTerminal = GetParam();
  ScratchDir dir;
  WriteDemonstration(dir);
  Pty pty;
  // Output exactly as written: no line-end translation by the terminal.
  termios modes{};
  ASSERT_EQ(::tcgetattr(pty.slave, &modes), 0);
  modes.c_oflag &= static_cast<tcflag_t>(~OPOST);
  ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &modes), 0);
  const tcflag_t before = pty.LocalModes();
  ASSERT_EQ(before & (ECHO | ICANON), tcflag_t{ECHO | ICANON});

  TrapRun run = RunFailingInTrap(pty, dir.path(), inputIsTerminal);
  ASSERT_FALSE(run.timedOut) << (!inputIsTerminal ? "waited for a key"
                                 : run.keySent    ? "one key did not end it"
                                                  : "no key prompt came");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.keySent, inputIsTerminal);

  // The key was answered without an echo between the prompt and its line end.
  const std::string ending = kUntrappedReport +
                             (inputIsTerminal ? kKeyPrompt + "\r\n" : "") +
                             std::string(Screen::kResetAttributes);
  ASSERT_GE(run.output.size(), ending.size()) << run.output;
  EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending);
  EXPECT_EQ(run.output.find(kUntrappedReport),
            run.output.rfind(kUntrappedReport))
      << "reported more than once";
  if (!inputIsTerminal) {
    EXPECT_EQ(run.output.find("Hit any key"), std::string::npos);
  }
  EXPECT_EQ(pty.LocalModes(), before) << "terminal modes not restored";
}

INSTANTIATE_TEST_SUITE_P(Input, TrapFailureOnTerminalTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FromTheTerminal"
                                                         : "FromDevNull");
                         });

}  // namespace
}  // namespace demoprep
