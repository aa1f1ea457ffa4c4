// What a real terminal shows: the screen model's bytes, and the built program
// on a pseudo-terminal, read back through a terminal emulator (libvterm).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/ansi_terminal.h"
#include "host/posix_host.h"
#include "services/screen.h"
#include "support/demo_texts.h"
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
  // The bytes the POSIX host sends for `update`.
  void Feed(const ScreenUpdate& update) { Feed(RenderTerminalBytes(update)); }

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

// How RunOnTerminal sets the program up, where it differs from the usual.
struct TerminalSetup {
  std::optional<Geometry> size;        // the emulator's size otherwise
  std::optional<rlim_t> addressSpace;  // RLIMIT_AS; unlimited otherwise
};

// Runs the program in `directory` with a new pseudo-terminal (of the
// emulator's size unless `setup` says otherwise) as its controlling terminal,
// standard input and output, and feeds everything it writes to the emulator
// until it has gone.
PtyRun RunOnTerminal(const std::string& directory, Emulator& terminal,
                     const TerminalSetup& setup = {}) {
  const std::string& program = DemoprepBinary();
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const Geometry geometry =
      setup.size.value_or(Geometry{terminal.rows(), terminal.columns()});
  winsize size{};
  size.ws_row = static_cast<unsigned short>(geometry.rows);
  size.ws_col = static_cast<unsigned short>(geometry.columns);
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
    if (setup.addressSpace) {
      rlimit limit{*setup.addressSpace, *setup.addressSpace};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
    }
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

const std::string kDemoZor = "ZOR1demoHEADER-rest-of-demo";
const std::string kZiziZor = "ZOR1ziziHEADER-rest-of-zizi";
const std::string kRunExeText = "MZ program";
const std::string kDemoBat =
    "@echo off\r\nrun w=demo\r\necho " + kClosingMessage + "\r\n";
// What a run makes of kDemoBat.
const std::string kZiziBat =
    "@echo off\r\nrun w=zizi\r\necho " + kMessageReplacement + "\r\n";

void WriteDemonstration(const ScratchDir& dir) {
  dir.Write("DEMO.ZOR", kDemoZor);
  dir.Write("ZIZI.ZOR", kZiziZor);
  dir.Write("RUN.EXE", kRunExeText);
  dir.Write("DEMO.BAT", kDemoBat);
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

// The largest terminal there is costs a run no more than a small one: the
// report shows at once, in a memory limit far below one byte a cell.
TEST(ProgramOnTerminalTest, AHugeTerminalCostsNoMoreThanASmallOne) {
  ScratchDir dir;
  WriteDemonstration(dir);
  std::remove(dir.PathOf("DEMO.ZOR").c_str());
  TerminalSetup setup;
  setup.size = Geometry{65535, 65535};
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer reserves far more
  setup.addressSpace = rlim_t{256} << 20;
#endif

  Emulator terminal(25, 80);  // shows the rows the report uses
  const auto start = std::chrono::steady_clock::now();
  PtyRun run = RunOnTerminal(dir.path(), terminal, setup);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_LT(took, std::chrono::seconds(5));
  std::vector<std::string> expected = {"", kOops, kRunExe, ""};
  expected.resize(25);
  EXPECT_EQ(terminal.Rows(), expected);
  EXPECT_TRUE(terminal.PenIsDefault());
}

// --- The program as a shell's job on a pseudo-terminal ----------------------

const std::string kUntrappedReport =
    "\r\nPath/File access error in line No line number in module DEMOPREP at "
    "address 1000:0102\r\n";
const std::string kKeyPrompt = "\r\nHit any key to return to system";
const std::string kReset(kTerminalReset);

// How demoprep_faulty is started.
struct JobSetup {
  const char* scenario = "close-fails-in-trap";
  bool inputIsTerminal = true;  // otherwise /dev/null
  bool outputClosed = false;    // started as `demoprep >&-`
};

// The terminal passes output on exactly as written: no line-end translation.
void SendOutputAsItIs(const Pty& pty) {
  termios modes{};
  if (::tcgetattr(pty.slave, &modes) != 0)
    throw std::runtime_error("tcgetattr");
  modes.c_oflag &= static_cast<tcflag_t>(~OPOST);
  if (::tcsetattr(pty.slave, TCSANOW, &modes) != 0) {
    throw std::runtime_error("tcsetattr");
  }
}

void SetLocalModes(const Pty& pty, tcflag_t local) {
  termios modes{};
  ::tcgetattr(pty.slave, &modes);
  modes.c_lflag = local;
  ::tcsetattr(pty.slave, TCSANOW, &modes);
}

// demoprep_faulty as the one job of a small shell, as a user runs it. The
// shell is a session of its own with the terminal as its controlling
// terminal, and runs the program in the foreground in a process group of its
// own: only a process group with a parent in its session outside it stops on
// SIGTSTP. The shell reports each change of the job's state, and on the
// test's word gives a stopped job the terminal back and continues it, as `fg`
// does. Whatever is still running when the object goes is killed.
class Job {
 public:
  Job(const Pty& pty, const std::string& directory, const JobSetup& setup)
      : pty_(pty) {
    int events[2];
    int commands[2];
    if (::pipe2(events, O_CLOEXEC) != 0 || ::pipe2(commands, O_CLOEXEC) != 0) {
      throw std::runtime_error("no pipe");
    }
    shell_ = ::fork();
    if (shell_ < 0) throw std::runtime_error("fork failed");
    if (shell_ == 0) RunShell(directory, setup, events[1], commands[0]);
    ::close(events[1]);
    ::close(commands[0]);
    events_ = events[0];
    commands_ = commands[1];
    pollfd wait{events_, POLLIN, 0};
    if (::poll(&wait, 1, 5000) != 1 ||
        ::read(events_, &job_, sizeof job_) != sizeof job_) {
      throw std::runtime_error("the shell did not start its job");
    }
  }
  ~Job() {
    ::kill(-job_, SIGKILL);
    ::kill(shell_, SIGKILL);
    while (::waitpid(shell_, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (events_ >= 0) ::close(events_);
    ::close(commands_);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  pid_t pid() const { return job_; }
  // Everything the program wrote to the terminal so far.
  const std::string& output() const { return output_; }

  // Reads the terminal until the key prompt has shown and the terminal has
  // stopped echoing (the wait for the key has begun), the job has changed
  // state, or `limit` has passed. Tells whether the wait has begun.
  bool AwaitKeyWait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      Pump(10);
      if (!statuses_.empty()) return false;
      if (output_.find(kKeyPrompt) != std::string::npos &&
          (pty_.LocalModes() & ECHO) == 0) {
        return true;
      }
    }
    return false;
  }
  // Reads the terminal until it has shown `text`, the job has changed state,
  // or `limit` has passed. Tells whether the text came.
  bool AwaitOutput(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      Pump(10);
      if (output_.find(text) != std::string::npos) return true;
      if (!statuses_.empty()) return false;
    }
    return false;
  }
  // The job's next wait status, with all the terminal showed up to then;
  // nullopt when none came within `limit`.
  std::optional<int> NextStatus(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (statuses_.empty() && std::chrono::steady_clock::now() < deadline) {
      Pump(10);
    }
    if (statuses_.empty()) return std::nullopt;
    while (Pump(100)) {
    }
    const int status = statuses_.front();
    statuses_.erase(statuses_.begin());
    return status;
  }
  void Type(char key) {
    if (::write(pty_.master, &key, 1) != 1) throw std::runtime_error("no key");
  }
  // `fg`.
  void Continue() {
    if (::write(commands_, "c", 1) != 1) throw std::runtime_error("no shell");
  }

 private:
  // Takes what the terminal and the shell have to say, waiting up to
  // `milliseconds` for it; tells whether there was anything.
  bool Pump(int milliseconds) {
    // A shell that has gone leaves its end of the events closed: poll then
    // skips it.
    pollfd wait[] = {{pty_.master, POLLIN, 0}, {events_, POLLIN, 0}};
    if (::poll(wait, 2, milliseconds) <= 0) return false;
    bool took = false;
    if ((wait[0].revents & POLLIN) != 0) {
      char block[4096];
      ssize_t got = ::read(pty_.master, block, sizeof block);
      if (got > 0) output_.append(block, static_cast<std::size_t>(got));
      took = got > 0;
    }
    if ((wait[1].revents & (POLLIN | POLLHUP)) != 0) {
      int status = 0;
      if (::read(events_, &status, sizeof status) == sizeof status) {
        statuses_.push_back(status);
        took = true;
      } else {
        ::close(events_);
        events_ = -1;
      }
    }
    return took;
  }

  // The shell, in the child. Never returns.
  [[noreturn]] void RunShell(const std::string& directory,
                             const JobSetup& setup, int events, int commands) {
    const int terminal = pty_.slave;
    ::setsid();
    if (::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(124);
    // A shell hands the terminal to its jobs and back without being stopped.
    for (int signal : {SIGTTOU, SIGTTIN, SIGTSTP}) ::signal(signal, SIG_IGN);
    pid_t job = ::fork();
    if (job < 0) ::_exit(123);
    if (job == 0) {
      ::setpgid(0, 0);
      ::tcsetpgrp(terminal, ::getpid());
      int input = setup.inputIsTerminal
                      ? terminal
                      : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::dup2(input, 0);
      ::dup2(terminal, 1);
      ::dup2(terminal, 2);
      if (setup.outputClosed) ::close(1);
      if (::chdir(directory.c_str()) != 0) ::_exit(125);
      // As a user's shell starts it, whatever this test process does.
      for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      rlimit noCore{0, 0};
      ::setrlimit(RLIMIT_CORE, &noCore);
      const char* program = DEMOPREP_FAULTY_BINARY;
      ::execl(program, program, setup.scenario, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(terminal, job);
    if (::write(events, &job, sizeof job) != sizeof job) ::_exit(1);
    for (;;) {
      int status = 0;
      if (::waitpid(job, &status, WUNTRACED) < 0) {
        if (errno == EINTR) continue;
        ::_exit(1);
      }
      if (::write(events, &status, sizeof status) != sizeof status) ::_exit(1);
      if (!WIFSTOPPED(status)) ::_exit(0);
      ::tcsetpgrp(terminal, ::getpgrp());
      char command;
      if (::read(commands, &command, 1) != 1) ::_exit(1);
      ::tcsetpgrp(terminal, job);
      ::kill(-job, SIGCONT);
    }
  }

  const Pty& pty_;
  pid_t shell_ = -1;
  pid_t job_ = -1;
  int events_ = -1;    // from the shell: the job's pid, then its wait statuses
  int commands_ = -1;  // to the shell: a byte continues the stopped job
  std::vector<int> statuses_;
  std::string output_;
};

struct TrapCase {
  const char* name;
  bool inputIsTerminal;
  bool outputClosed;
  bool prompts;
};

void PrintTo(const TrapCase& c, std::ostream* out) { *out << c.name; }

class TrapFailureOnTerminalTest : public testing::TestWithParam<TrapCase> {};

TEST_P(TrapFailureOnTerminalTest, ReportsUntrappedPromptsOnlyOnATerminal) {
  const TrapCase& c = GetParam();
  ScratchDir dir;
  WriteDemonstration(dir);
  Pty pty;
  SendOutputAsItIs(pty);
  const tcflag_t before = pty.LocalModes();
  ASSERT_EQ(before & (ECHO | ICANON), tcflag_t{ECHO | ICANON});

  Job job(pty, dir.path(),
          {"close-fails-in-trap", c.inputIsTerminal, c.outputClosed});
  if (c.prompts) {
    ASSERT_TRUE(job.AwaitKeyWait(std::chrono::seconds(5)))
        << "no key wait began: " << job.output();
    job.Type('x');
  }
  std::optional<int> status = job.NextStatus(std::chrono::seconds(5));
  ASSERT_TRUE(status) << (c.prompts ? "one key did not end it"
                                    : "waited for a key");
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);

  // The key was answered without an echo between the prompt and its line end.
  // With standard output closed, the report went nowhere, and the terminal
  // opened for the screen was not taken for standard output.
  const std::string ending = (c.outputClosed ? "" : kUntrappedReport) +
                             (c.prompts ? kKeyPrompt + "\r\n" : "") + kReset;
  EXPECT_TRUE(job.output().ends_with(ending)) << job.output();
  if (!c.outputClosed) {
    EXPECT_EQ(job.output().find(kUntrappedReport),
              job.output().rfind(kUntrappedReport))
        << "reported more than once";
  }
  if (!c.prompts) {
    EXPECT_EQ(job.output().find("Hit any key"), std::string::npos);
  }
  EXPECT_EQ(pty.LocalModes(), before) << "terminal modes not restored";
}

INSTANTIATE_TEST_SUITE_P(
    Input, TrapFailureOnTerminalTest,
    testing::Values(TrapCase{"FromTheTerminal", true, false, true},
                    TrapCase{"FromDevNull", false, false, false},
                    TrapCase{"OutputClosed", true, true, false}),
    [](const testing::TestParamInfo<TrapCase>& info) {
      return std::string(info.param.name);
    });

// --- Signals on a terminal
// ----------------------------------------------------

enum class Moment {
  kAtKeyPrompt,  // waiting for the key after an untrapped failure
  kMidRun,       // the screen cleared, the run hanging in a file open
};

struct SignalCase {
  const char* name;
  Moment when;
  int signal;
  char typed;  // the key that raises it on the terminal; 0: sent with kill
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalOnTerminalTest : public testing::TestWithParam<SignalCase> {};

// A signal that ends the run leaves the terminal as the run found it (its
// attributes reset, its modes restored) and the run ends of that very signal.
// Ctrl-Z at the key prompt hands the terminal back while the job is stopped;
// after `fg` the wait goes on for one key, not echoed.
TEST_P(SignalOnTerminalTest, LeavesTheTerminalAsFound) {
  const SignalCase& c = GetParam();
  ScratchDir dir;
  WriteDemonstration(dir);
  Pty pty;
  SendOutputAsItIs(pty);
  const tcflag_t before = pty.LocalModes();

  JobSetup setup;
  if (c.when == Moment::kMidRun) setup.scenario = "hangs-at-open";
  Job job(pty, dir.path(), setup);
  if (c.when == Moment::kAtKeyPrompt) {
    ASSERT_TRUE(job.AwaitKeyWait(std::chrono::seconds(5))) << job.output();
  } else {
    ASSERT_TRUE(job.AwaitOutput("\x1b[2J", std::chrono::seconds(5)));
  }
  const std::size_t sent = job.output().size();
  if (c.typed != 0) {
    job.Type(c.typed);
  } else {
    ::kill(job.pid(), c.signal);
  }
  std::optional<int> status = job.NextStatus(std::chrono::seconds(5));
  ASSERT_TRUE(status) << "the signal was swallowed";

  if (c.signal == SIGTSTP) {
    ASSERT_TRUE(WIFSTOPPED(*status));
    EXPECT_EQ(WSTOPSIG(*status), SIGTSTP);
    EXPECT_EQ(pty.LocalModes(), before) << "stopped without echo";
    EXPECT_TRUE(job.output().substr(sent).ends_with(kReset))
        << "stopped with the run's attributes in force";
    // A shell puts its own modes back when its job stops; then `fg`.
    SetLocalModes(pty, before);
    job.Continue();
    ASSERT_TRUE(job.AwaitKeyWait(std::chrono::seconds(5)))
        << "the wait went on without its key mode";
    const std::size_t continued = job.output().size();
    job.Type('x');
    status = job.NextStatus(std::chrono::seconds(5));
    ASSERT_TRUE(status) << "one key did not end the wait";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 1);
    EXPECT_EQ(job.output().substr(continued), "\r\n" + kReset)
        << "the key was echoed";
  } else {
    ASSERT_TRUE(WIFSIGNALED(*status)) << "not ended by the signal";
    EXPECT_EQ(WTERMSIG(*status), c.signal);
    EXPECT_TRUE(job.output().substr(sent).ends_with(kReset))
        << "killed with the run's attributes in force";
  }
  EXPECT_EQ(pty.LocalModes(), before) << "terminal modes not restored";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalOnTerminalTest,
    testing::Values(
        SignalCase{"CtrlCAtKeyPrompt", Moment::kAtKeyPrompt, SIGINT, '\x03'},
        SignalCase{"CtrlBackslashAtKeyPrompt", Moment::kAtKeyPrompt, SIGQUIT,
                   '\x1c'},
        SignalCase{"TermAtKeyPrompt", Moment::kAtKeyPrompt, SIGTERM, 0},
        SignalCase{"HupAtKeyPrompt", Moment::kAtKeyPrompt, SIGHUP, 0},
        SignalCase{"Usr1AtKeyPrompt", Moment::kAtKeyPrompt, SIGUSR1, 0},
        SignalCase{"AlrmAtKeyPrompt", Moment::kAtKeyPrompt, SIGALRM, 0},
        SignalCase{"CtrlZAtKeyPromptThenFg", Moment::kAtKeyPrompt, SIGTSTP,
                   '\x1a'},
        SignalCase{"CtrlCMidRun", Moment::kMidRun, SIGINT, '\x03'},
        SignalCase{"CtrlBackslashMidRun", Moment::kMidRun, SIGQUIT, '\x1c'},
        SignalCase{"TermMidRun", Moment::kMidRun, SIGTERM, 0},
        SignalCase{"AbrtMidRun", Moment::kMidRun, SIGABRT, 0}),
    [](const testing::TestParamInfo<SignalCase>& info) {
      return std::string(info.param.name);
    });

// --- Standard descriptors closed at start ------------------------------------

class ClosedStandardDescriptorTest : public testing::TestWithParam<int> {};

// No file of the run lands on a closed standard descriptor, so output meant
// for it (here a line on standard output and standard error after every file
// write) goes nowhere, and every file is exactly what the run makes.
TEST_P(ClosedStandardDescriptorTest, TheFilesGetNothingMeantForIt) {
  ScratchDir dir;
  WriteDemonstration(dir);
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::setsid();  // no controlling terminal: the screen is nowhere
    int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    if (null > 2) ::close(null);
    ::close(GetParam());
    if (::chdir(dir.path().c_str()) != 0) ::_exit(125);
    const char* program = DEMOPREP_FAULTY_BINARY;
    ::execl(program, program, "stray-diagnostics", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = WaitForChild(child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::map<std::string, std::string> expected = {
      {"DEMO.ZOR", kDemoZor},
      {"ZIZI.ZOR", kDemoZor.substr(0, 8) + kZiziZor.substr(8)},
      {"RUN.EXE", kRunExeText},
      {"DEMO.BAT", kDemoBat},
      {"ZIZI.BAT", kZiziBat}};
  EXPECT_EQ(dir.Snapshot(), expected);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStandardDescriptorTest,
                         testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0   ? "Input"
                                              : info.param == 1 ? "Output"
                                                                : "Error") +
                                  "Closed";
                         });

}  // namespace
}  // namespace demoprep
