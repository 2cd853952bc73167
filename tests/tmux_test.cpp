// The real kavrin binary in a real terminal: a private tmux server runs it in a pane of a given
// size, types at it and reads the pane back as the user would see it. The pane's shell records
// the exit status and the terminal settings before and after, so every test also checks that the
// terminal was given back unchanged. The same runs on a bare pty, every byte handed to pyte, a
// terminal emulator written apart from tmux, must leave the screen that tmux shows.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "binary_run.hpp"
#include "temp_directory.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using Clock = std::chrono::steady_clock;

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs `argv` and returns its exit status and standard output.
CommandResult runCommand(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  CommandResult result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool tmuxInstalled() { return runCommand({"tmux", "-V"}).status == 0; }

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A private tmux server with one pane of the given size that runs kavrin in a fresh directory:
// `stty -g > before; kavrin; stty -g > after` and the exit status into "status", then, if asked,
// a line that shows where the shell goes on. The directory and the server go with the object.
class TmuxPane {
 public:
  static constexpr std::string_view SHELL_GOES_ON = "SHELL-GOES-ON";

  TmuxPane(int columns, int rows) : socket_("kavrin-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count_)) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrin-tmux-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    columns_ = columns;
    rows_ = rows;
  }
  ~TmuxPane() {
    tmux({"kill-server"});
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  struct Start {
    bool background = false;  // as a job whose process id the shell writes to the file "pid"
    bool showShell = true;    // the shell writes SHELL_GOES_ON after the run
    // A command whose output is kavrin's standard input; left running in the background, so the
    // shell goes on as soon as kavrin ends.
    const char* input = nullptr;
    // The terminal kavrin is told it runs on (TERM), over tmux's own, which takes all their forms.
    const char* term = nullptr;
  };
  bool start(Start how) {
    const std::string binary = (how.term ? "TERM=" + std::string(how.term) + " " : std::string()) + "'" + KAVRIN_BINARY + "'";
    // A job's keys still come from the pane's terminal.
    const std::string run = how.background ? binary + " < /dev/tty & echo $! > pid; wait $!"
                            : how.input    ? "(" + std::string(how.input) + " &) | " + binary
                                           : binary;
    const std::string shell = how.showShell ? "echo " + std::string(SHELL_GOES_ON) + "; " : "";
    const std::string script = "stty -g > before; " + run + "; s=$?; stty -g > after; echo $s > status; " + shell +
                               "exec sleep 60";
    return tmux({"new-session", "-d", "-s", "k", "-x", std::to_string(columns_), "-y", std::to_string(rows_), "-c",
                 dir_.string(), script})
               .status == 0;
  }

  // An interactive shell with job control in the pane, prompt "$ ", for the test to type at.
  bool startShell() {
    return tmux({"new-session", "-d", "-s", "k", "-x", std::to_string(columns_), "-y", std::to_string(rows_), "-c",
                 dir_.string(), "PS1='$ ' HISTFILE=/dev/null exec bash --norc --noprofile -i"})
               .status == 0;
  }
  // A format of the pane's own state, e.g. "#{wrap_flag}" (auto-wrap) or "#{cursor_y}".
  std::string format(const std::string& what) {
    std::string value = tmux({"display-message", "-p", "-t", "k", what}).output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }
  // Waits until the format reads `value`; true when it did.
  bool waitForFormat(const std::string& what, const std::string& value, int milliseconds = 3000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (format(what) != value) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The 1-based row that begins with `text`, 0 when none does.
  int rowStartingWith(std::string_view text) {
    const std::vector<std::string> rows = screen();
    for (std::size_t r = 1; r < rows.size(); ++r) {
      if (rows[r].starts_with(text)) return static_cast<int>(r);
    }
    return 0;
  }

  // tmux key names ("Enter", "F12", "Left") or, with `literally`, text typed as it is.
  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> args = {"send-keys", "-t", "k"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
  }
  void type(const std::string& text) { tmux({"send-keys", "-t", "k", "-l", text}); }

  // The pane's rows as UTF-8 text, 1-based (row(1) is the top row), trailing blanks kept.
  std::vector<std::string> screen() {
    std::vector<std::string> rows{""};
    std::istringstream lines(tmux({"capture-pane", "-p", "-N", "-t", "k"}).output);
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    rows.resize(static_cast<std::size_t>(rows_) + 1);
    return rows;
  }
  std::string row(int r) {
    std::string text = screen()[static_cast<std::size_t>(r)];
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  // The pane's cursor as row and column, 1-based.
  std::pair<int, int> cursor() {
    std::istringstream at(tmux({"display-message", "-p", "-t", "k", "#{cursor_y} #{cursor_x}"}).output);
    int row = -1;
    int column = -1;
    at >> row >> column;
    return {row + 1, column + 1};
  }
  // Row r with its colours and attributes as the escape sequences tmux gives them.
  std::string styledRow(int r) {
    std::istringstream lines(tmux({"capture-pane", "-p", "-e", "-N", "-t", "k"}).output);
    std::string line;
    for (int i = 0; i < r && std::getline(lines, line); ++i) {
    }
    return line;
  }
  // The run's end: the shell has written the exit status.
  bool waitForEnd(int milliseconds = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!std::filesystem::exists(dir_ / "status") || file("status").empty()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool waitForText(std::string_view text, int milliseconds = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    do {
      for (const auto& line : screen()) {
        if (line.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < deadline);
    return false;
  }
  // The whole pane, for failure messages.
  std::string dump() {
    std::string all;
    int r = 0;
    for (const auto& line : screen()) all += std::to_string(r++) + "|" + line + "\n";
    return all;
  }

  std::string file(const std::string& name) const { return readFile(dir_ / name); }
  // The run's end as the pane's shell saw it: the exit status, and whether stty -g read the same
  // settings before and after.
  std::string status() const { return file("status"); }
  bool terminalGivenBack() const { return !file("before").empty() && file("before") == file("after"); }

 private:
  CommandResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-u", "-L", socket_, "-f", "/dev/null"});
    return runCommand(args);
  }

  static inline int count_ = 0;
  std::string socket_;
  std::filesystem::path dir_;
  int columns_ = 80;
  int rows_ = 25;
};

void writeDatabase(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A database whose listing takes many blocks; the tests stop the run after its first block.
constexpr std::size_t LONG_DATABASE_RECORDS = 409600;
const std::string LONG_LISTING_LINE =
    "LONG.LZH     :   4096 : 93-02-03 : USER02 : A long list" + std::string(34 - 11, ' ');
// What the whole listing of the long database holds at the least: its record lines, each without
// its trailing blanks and with CR LF.
const std::uintmax_t LONG_LISTING_RECORD_BYTES = LONG_DATABASE_RECORDS * (LONG_LISTING_LINE.find_last_not_of(' ') + 1 + 2);

void writeLongDatabase(const std::filesystem::path& path) {
  const std::string one = record("LONG.LZH", "  4096", "93-02-03", "USER02", "A long list");
  std::string block;
  for (int i = 0; i < 4096; ++i) block += one;
  std::ofstream out(path, std::ios::binary);
  for (std::size_t i = 0; i < LONG_DATABASE_RECORDS / 4096; ++i) out << block;
}

// True once the process shows as stopped.
bool stopped(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    // /proc/<pid>/stat: "pid (name) state ..."; the name may hold blanks but not ") ".
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(") ");
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Stops the run (SIGSTOP) as soon as the record loop has written the listing's first block, so
// that what the test sends next finds the run inside the loop however fast the loop is. Returns
// the listing's size at the stop; 0 when the loop was not caught.
std::uintmax_t stopInsideTheLoop(const std::filesystem::path& listing, pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::error_code error;
  while (Clock::now() < deadline) {
    if (std::filesystem::file_size(listing, error) > 0 && !error) {
      if (::kill(pid, SIGSTOP) != 0 || !stopped(pid)) return 0;
      return std::filesystem::file_size(listing, error);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return 0;
}

std::size_t countOf(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

#define SKIP_WITHOUT_TMUX() \
  if (!tmuxInstalled()) GTEST_SKIP() << "tmux is not installed"

const std::string TITLE = "ＲＩＶＡＮ用  QUORVEL    KAVRIN.EXE  Version 1.1";
const std::string CREDIT = std::string(24, ' ') + "LIST.ARC file-list converter";
const std::string PROMPT = "リストを何というファイルに出力しますか:";
const std::string HIT_ANY_KEY = "Hit any key to return to system";

// Waits for the prompt and answers it with `name` and Enter.
bool nameTheListing(TmuxPane& pane, const std::string& name) {
  if (!pane.waitForText(PROMPT)) return false;
  pane.type(name);
  pane.keys({"Enter"});
  return true;
}

// The last record's subject fills its field (a Japanese word, then ASCII), so that its listing
// line reaches column 78.
const std::string LAST_SUBJECT = "\x93\xFA\x96\x7B\x8C\xEA documentation of the list!!";  // 日本語 ...
std::string shortDatabase() {
  return record("HELLO.LZH", "  1234", "93-01-02", "USER01", "Sample archive") +
         record("README.DOC", " 56789", "93-01-03", "SYSOP", LAST_SUBJECT);
}
const std::string LAST_LISTING_LINE = "README.DOC   :  56789 : 93-01-03 : SYSOP  : 日本語 documentation of the list!!";

// Runs kavrin as a job on the long database, names the listing BIG.TXT and stops the run inside
// the first half of its record loop. The job's process id; 0 (with the failure recorded) when
// that did not work out.
pid_t stopTheLongRunInsideItsLoop(TmuxPane& pane, const char* term = nullptr, bool showShell = true) {
  writeLongDatabase(pane.dir() / "LIST.ARC");
  if (!pane.start({.background = true, .showShell = showShell, .term = term}) || !nameTheListing(pane, "big.txt")) {
    ADD_FAILURE() << "no prompt: " << pane.dump();
    return 0;
  }
  const pid_t pid = std::atoi(pane.file("pid").c_str());
  const std::uintmax_t stoppedAt = pid > 0 ? stopInsideTheLoop(pane.dir() / "BIG.TXT", pid) : 0;
  if (stoppedAt == 0 || stoppedAt >= LONG_LISTING_RECORD_BYTES / 2) {
    ADD_FAILURE() << "not stopped inside the loop (at " << stoppedAt << "): " << pane.dump();
    return 0;
  }
  return pid;
}

// The STOP key for a run stopped inside its loop, the run let go on, and a key for the key prompt
// that the break brings; false (with the failure recorded) where that prompt did not come.
bool breakTheStoppedRunAndTakeItsPrompt(TmuxPane& pane, pid_t pid) {
  pane.keys({"F12"});
  // tmux hands the key to the terminal from its event loop, after send-keys has returned.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (::kill(pid, SIGCONT) != 0 || !pane.waitForText(HIT_ANY_KEY)) {
    ADD_FAILURE() << "no key prompt after the STOP key: " << pane.dump();
    return false;
  }
  pane.type("x");
  return true;
}

class TmuxNormalRun : public ::testing::TestWithParam<int> {};

TEST_P(TmuxNormalRun, LeavesTheClosingScreenAndTheTerminalAsTheShellNeedsThem) {
  SKIP_WITHOUT_TMUX();
  ASSERT_EQ(LAST_SUBJECT.size(), 34u);
  TmuxPane pane(80, GetParam());
  writeDatabase(pane.dir() / "LIST.ARC", shortDatabase());
  ASSERT_TRUE(pane.start({}));
  ASSERT_TRUE(nameTheListing(pane, "out.txt")) << pane.dump();
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();

  EXPECT_EQ(pane.row(1), "") << pane.dump();
  EXPECT_EQ(pane.row(2), TITLE);
  EXPECT_EQ(pane.row(3), CREDIT);
  EXPECT_EQ(pane.row(4), "");
  EXPECT_EQ(pane.row(5), PROMPT + "out.txt");
  EXPECT_EQ(pane.row(6), "");
  EXPECT_EQ(pane.row(7), LAST_LISTING_LINE);
  EXPECT_EQ(pane.row(8), "");
  EXPECT_EQ(pane.row(9), "OUT.TXTに、LIST.ARCを書込みました");
  EXPECT_EQ(pane.row(10), "");
  EXPECT_EQ(pane.row(11), TmuxPane::SHELL_GOES_ON);
  EXPECT_EQ(pane.status(), "0\n");
  EXPECT_TRUE(pane.terminalGivenBack());
  EXPECT_NE(pane.file("OUT.TXT").find("README.DOC"), std::string::npos);
}

// 25 rows: the 25-line mode; 24 rows: the 20-line mode, with the same layout.
INSTANTIATE_TEST_SUITE_P(Tmux, TmuxNormalRun, ::testing::Values(25, 24));

// The picture at the top of the README is the screen a newcomer gets from the bundled sample with
// `list.txt` typed: the README's block, row for row, and nothing below it.
TEST(TmuxSample, TheReadmesFirstRunPictureIsTheScreenOfTheBundledSample) {
  SKIP_WITHOUT_TMUX();
  const std::filesystem::path source = std::filesystem::path(__FILE__).parent_path().parent_path();
  const std::string readme = readFile(source / "README.md");
  const std::size_t title = readme.find(TITLE);
  ASSERT_NE(title, std::string::npos) << "no picture with the title in the README";
  const std::size_t open = readme.rfind("```\n", title);
  const std::size_t close = readme.find("```\n", title);
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  std::vector<std::string> picture;
  std::istringstream lines(readme.substr(open + 4, close - open - 4));
  for (std::string line; std::getline(lines, line);) picture.push_back(line);

  TmuxPane pane(80, 25);
  std::filesystem::copy_file(source / "examples" / "LIST.ARC", pane.dir() / "LIST.ARC");
  ASSERT_TRUE(pane.start({.showShell = false}));
  ASSERT_TRUE(nameTheListing(pane, "list.txt")) << pane.dump();
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  EXPECT_EQ(pane.status(), "0\n");
  ASSERT_LE(picture.size(), 25u);
  for (int r = 1; r <= 25; ++r) {
    const std::size_t i = static_cast<std::size_t>(r - 1);
    EXPECT_EQ(pane.row(r), i < picture.size() ? picture[i] : "") << "row " << r << "\n" << pane.dump();
  }
}

TEST(TmuxShortTerminal, ShowsTheRowsThatHoldTheCursorInTheTerminalsOwnColour) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 6);
  writeDatabase(pane.dir() / "LIST.ARC", shortDatabase());
  ASSERT_TRUE(pane.start({.showShell = false}));
  ASSERT_TRUE(pane.waitForText(PROMPT)) << pane.dump();
  // The prompt on row 5 fits: the screen's first six rows are shown.
  EXPECT_EQ(pane.row(2), TITLE) << pane.dump();
  // White is the terminal's own text colour: the title carries no colour of its own.
  EXPECT_EQ(pane.styledRow(2).find("\x1b[3"), std::string::npos) << pane.styledRow(2);
  pane.type("out.txt");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  // The closing message lies below the terminal's last row: the view followed the cursor down.
  ASSERT_TRUE(pane.waitForText("OUT.TXTに、LIST.ARCを書込みました")) << pane.dump();
  EXPECT_EQ(pane.row(1), "") << pane.dump();
  EXPECT_EQ(pane.row(2), LAST_LISTING_LINE);
  EXPECT_EQ(pane.row(4), "OUT.TXTに、LIST.ARCを書込みました");
  EXPECT_EQ(pane.status(), "0\n");
  EXPECT_TRUE(pane.terminalGivenBack());
}

TEST(TmuxShortTerminal, ANarrowTerminalKeepsTheTypedNameInView) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(40, 25);
  writeDatabase(pane.dir() / "LIST.ARC", shortDatabase());
  ASSERT_TRUE(pane.start({.showShell = false}));
  ASSERT_TRUE(pane.waitForText("\xE3\x83\xAA")) << pane.dump();  // リ, the prompt's first character
  // The prompt takes 39 columns; ten more typed bytes move the view ten columns right.
  pane.type("abcdefghij");
  ASSERT_TRUE(pane.waitForText("abcdefghij")) << pane.dump();
  EXPECT_EQ(pane.row(5), PROMPT.substr(5 * 3) + "abcdefghij") << pane.dump();
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  EXPECT_TRUE(std::filesystem::exists(pane.dir() / "ABCDEFGH.IJ"));
  EXPECT_TRUE(pane.terminalGivenBack());
}

TEST(TmuxBreak, TheStopKeyEndsTheRecordLoopAndAKeyEndsThePrompt) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  const pid_t pid = stopTheLongRunInsideItsLoop(pane);
  ASSERT_GT(pid, 0);
  pane.keys({"F12"});
  // tmux hands the key to the terminal from its event loop, after send-keys has returned; the
  // run is stopped, so this wait only costs time.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(pane.waitForText(HIT_ANY_KEY)) << pane.dump();
  // The break notice follows the progress line's 78 columns and wraps; the prompt comes below.
  EXPECT_EQ(pane.row(7), LONG_LISTING_LINE + "*B") << pane.dump();
  EXPECT_EQ(pane.row(8), "reak*");
  EXPECT_EQ(pane.row(9), HIT_ANY_KEY);
  EXPECT_FALSE(pane.waitForEnd(200));  // the prompt waits for its key
  pane.type("x");
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  // The shell goes on below everything kavrin showed.
  ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
  EXPECT_EQ(pane.row(7), LONG_LISTING_LINE + "*B") << pane.dump();
  EXPECT_EQ(pane.row(8), "reak*");
  EXPECT_EQ(pane.row(9), HIT_ANY_KEY);
  EXPECT_EQ(pane.row(10), TmuxPane::SHELL_GOES_ON);
  EXPECT_EQ(pane.status(), "130\n");  // a break, reported as an interrupt
  EXPECT_TRUE(pane.terminalGivenBack());
  // Stopped inside the loop: fewer listing lines than records.
  EXPECT_LT(countOf(pane.file("BIG.TXT"), "LONG.LZH"), LONG_DATABASE_RECORDS);
}

// Stopped from an interactive shell, continued with fg, and stopped again: the second stop gives
// the terminal back as the first did. The shell restores the terminal's settings itself, so what
// shows that kavrin did is auto-wrap on again and the shell going on below kavrin's rows.
TEST(TmuxJobControl, TheSecondStopGivesTheTerminalBackAsTheFirst) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  writeDatabase(pane.dir() / "LIST.ARC", shortDatabase());
  ASSERT_TRUE(pane.startShell());
  ASSERT_TRUE(pane.waitForText("$ ")) << pane.dump();
  // An entry that turns auto-wrap off (tmux's own pane terminal, screen, has no way to).
  pane.type(std::string("TERM=xterm-256color sh -c 'echo $$ > pid; exec \"$0\"' '") + KAVRIN_BINARY + "'");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitForText(PROMPT)) << pane.dump();
  pane.type("ab");
  ASSERT_TRUE(pane.waitForText(PROMPT + "ab")) << pane.dump();
  const pid_t pid = std::atoi(pane.file("pid").c_str());
  ASSERT_GT(pid, 0);
  int noticeRow = 0;
  for (int stop = 1; stop <= 2; ++stop) {
    SCOPED_TRACE(stop);
    ASSERT_TRUE(pane.waitForFormat("#{wrap_flag}", "0")) << "kavrin holds the terminal: auto-wrap off";
    ASSERT_EQ(::kill(pid, SIGTSTP), 0);
    ASSERT_TRUE(stopped(pid));
    ASSERT_TRUE(pane.waitForText("Stopped")) << pane.dump();
    EXPECT_TRUE(pane.waitForFormat("#{wrap_flag}", "1")) << pane.dump();
    // The shell's notice, on the same row below the prompt after each stop.
    const int row = pane.rowStartingWith("[1]+");
    EXPECT_GT(row, 5) << pane.dump();
    if (stop == 1) noticeRow = row;
    EXPECT_EQ(row, noticeRow) << pane.dump();
    EXPECT_EQ(pane.row(5), PROMPT + "ab") << pane.dump();
    pane.type("fg");
    pane.keys({"Enter"});
    // Back in the foreground, kavrin paints its whole screen over the shell's lines.
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (pane.rowStartingWith("[1]+") != 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(pane.rowStartingWith("[1]+"), 0) << pane.dump();
    ASSERT_TRUE(pane.waitForText(PROMPT + "ab")) << pane.dump();
  }
  pane.type("c");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitForText("ABCに、LIST.ARCを書込みました")) << pane.dump();
  EXPECT_TRUE(pane.waitForFormat("#{wrap_flag}", "1")) << pane.dump();
}

TEST(TmuxBreak, TheStopKeyAtThePromptEndsTheRunAtOnce) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  writeDatabase(pane.dir() / "LIST.ARC", shortDatabase());
  ASSERT_TRUE(pane.start({}));
  ASSERT_TRUE(pane.waitForText(PROMPT)) << pane.dump();
  pane.type("abc");
  ASSERT_TRUE(pane.waitForText(PROMPT + "abc")) << pane.dump();
  pane.keys({"F12"});
  ASSERT_TRUE(pane.waitForText(HIT_ANY_KEY)) << pane.dump();
  EXPECT_EQ(pane.row(5), PROMPT + "abc*Break*") << pane.dump();
  EXPECT_EQ(pane.row(6), HIT_ANY_KEY);
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
  EXPECT_EQ(pane.row(5), PROMPT + "abc*Break*") << pane.dump();
  EXPECT_EQ(pane.row(6), HIT_ANY_KEY);
  EXPECT_EQ(pane.row(7), TmuxPane::SHELL_GOES_ON);
  EXPECT_EQ(pane.status(), "130\n");
  EXPECT_TRUE(pane.terminalGivenBack());
  EXPECT_FALSE(std::filesystem::exists(pane.dir() / "ABC"));
}

TEST(TmuxBreak, TheStopKeyEndsAWaitForANameFromASilentPipe) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  writeDatabase(pane.dir() / "LIST.ARC", shortDatabase());
  ASSERT_TRUE(pane.start({.input = "sleep 30"}));
  // The screen is shown while the name is awaited, and the STOP key on the terminal ends the wait.
  ASSERT_TRUE(pane.waitForText(PROMPT)) << pane.dump();
  pane.keys({"F12"});
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  EXPECT_EQ(pane.row(5), PROMPT + "*Break*") << pane.dump();
  EXPECT_EQ(pane.status(), "130\n");
  EXPECT_TRUE(pane.terminalGivenBack());
}

TEST(TmuxBreak, TerminateFromOutsideEndsTheRunWithoutWaitingForAKey) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  const pid_t pid = stopTheLongRunInsideItsLoop(pane);
  ASSERT_GT(pid, 0);
  // Held while the run is stopped, taken the moment it goes on.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
  // The break notice alone: nobody is there to answer a key prompt, so none is shown.
  EXPECT_EQ(pane.row(7), LONG_LISTING_LINE + "*B") << pane.dump();
  EXPECT_EQ(pane.row(8), "reak*");
  EXPECT_EQ(pane.row(9), TmuxPane::SHELL_GOES_ON);
  EXPECT_FALSE(pane.waitForText(HIT_ANY_KEY, 0)) << pane.dump();
  EXPECT_EQ(pane.status(), "143\n");  // 128 + SIGTERM
  EXPECT_TRUE(pane.terminalGivenBack());
  EXPECT_LT(countOf(pane.file("BIG.TXT"), "LONG.LZH"), LONG_DATABASE_RECORDS);
}

TEST(TmuxBreak, AFatalSignalLeavesTheShellOnAFreshRowBelowTheScreen) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  const pid_t pid = stopTheLongRunInsideItsLoop(pane);
  ASSERT_GT(pid, 0);
  // Not SIGQUIT: the shell starts a background job with it ignored, and kavrin leaves it so.
  ASSERT_EQ(::kill(pid, SIGUSR1), 0);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
  // No frame of the loop went out before the stop, so the name's row is the last one shown: what
  // the shell prints about the signal starts on a row of its own below it.
  EXPECT_EQ(pane.row(5), PROMPT + "big.txt") << pane.dump();
  EXPECT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
  EXPECT_EQ(pane.status(), std::to_string(128 + SIGUSR1) + "\n");
  EXPECT_TRUE(pane.terminalGivenBack());
}

// Makes a file immutable, so that even a descriptor already open for writing is refused every
// write; the flag goes again with the object, so that the file can be removed.
class ImmutableFile {
 public:
  explicit ImmutableFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    int flags = 0;
    set_ = fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0 && (flags_ = flags, true) &&
           ::ioctl(fd_, FS_IOC_SETFLAGS, &(flags |= FS_IMMUTABLE_FL)) == 0;
  }
  ~ImmutableFile() {
    if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) ::close(fd_);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool set() const { return set_; }

 private:
  int fd_;
  int flags_ = 0;
  bool set_ = false;
};

// The listing refuses every write from inside the record loop on: the write failure's message,
// then, as the end of the run closes the listing and fails again, the untrapped failure report and
// the key prompt. After the key every row of that is still there, and the shell goes on below.
TEST(TmuxUntrappedFailure, TheReportAndItsKeyPromptStayAboveTheShell) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  const pid_t pid = stopTheLongRunInsideItsLoop(pane);
  ASSERT_GT(pid, 0);
  ImmutableFile refused(pane.dir() / "BIG.TXT");
  if (!refused.set()) {
    ::kill(pid, SIGCONT);
    GTEST_SKIP() << "this file system cannot make a file immutable here";
  }
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  ASSERT_TRUE(pane.waitForText(HIT_ANY_KEY)) << pane.dump();
  const std::vector<std::string> before = pane.screen();
  EXPECT_EQ(pane.row(8), "エラーがおきました。ディスクの容量等を確認して下さい") << pane.dump();
  int prompt = 0;
  for (int r = 9; r <= 25; ++r) {
    if (pane.row(r) == HIT_ANY_KEY) prompt = r;
  }
  ASSERT_GT(prompt, 0) << pane.dump();
  EXPECT_NE((pane.row(prompt - 3) + pane.row(prompt - 2)).find(" in line No line number in module KAVRIN   at address "),
            std::string::npos)
      << pane.dump();
  pane.type("x");
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
  const std::vector<std::string> after = pane.screen();
  for (int r = 1; r <= prompt; ++r) EXPECT_EQ(after[static_cast<std::size_t>(r)], before[static_cast<std::size_t>(r)]) << r;
  // Below the report, once the terminal is given back: the host's reason, at the record whose
  // block the immutable file refused.
  const std::string reason = pane.row(prompt + 1);
  EXPECT_EQ(reason.rfind("kavrin: BIG.TXT: record ", 0), 0u) << pane.dump();
  EXPECT_TRUE(reason.ends_with(": " + std::string(std::strerror(EPERM)))) << pane.dump();
  EXPECT_EQ(pane.row(prompt + 2), TmuxPane::SHELL_GOES_ON) << pane.dump();
  EXPECT_EQ(pane.status(), "255\n");
  EXPECT_TRUE(pane.terminalGivenBack());
}

// Double-byte characters stay whole: on the progress row, where a TAB carries 日 to column 80 as
// the last character of the line, and in the listing, where subjects end in メ@ and in a lone
// lead byte before their blanks.
TEST(TmuxDoubleBytes, StayWholeOnTheProgressRowAndInTheListing) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  const std::string edge = "\t" + std::string(31, 'x') + "\x93\xFA";
  writeDatabase(pane.dir() / "LIST.ARC", record("KATA.TXT", "1", "93-01-02", "USER01", "\x83\x81\x40") +
                                             record("LONE.TXT", "2", "93-01-02", "USER01", "abc\x88") +
                                             record("EDGE.TXT", "3", "93-01-02", "USER01", edge));
  ASSERT_TRUE(pane.start({}));
  ASSERT_TRUE(nameTheListing(pane, "out.txt")) << pane.dump();
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
  // The TAB takes columns 45 to 48; column 80 is a blank and 日 begins the next row.
  EXPECT_EQ(pane.row(7), "EDGE.TXT     : 3      : 93-01-02 : USER01 :     " + std::string(31, 'x')) << pane.dump();
  EXPECT_EQ(pane.row(8), "日");
  EXPECT_EQ(pane.row(10), "OUT.TXTに、LIST.ARCを書込みました");
  EXPECT_EQ(pane.status(), "0\n");
  const std::string listing = pane.file("OUT.TXT");
  EXPECT_NE(listing.find("USER01 : \x83\x81\x40\r\n"), std::string::npos);
  EXPECT_NE(listing.find("USER01 : abc\x88 \r\n"), std::string::npos);
  EXPECT_NE(listing.find("USER01 : " + edge + "\r\n"), std::string::npos);
}

// Records with a line feed scroll the screen on every record; the terminal scrolls its own rows
// and gets only the rows that came in, so at the end the last records' lines must stand on it in
// order, each on its row, above the closing message.
TEST(TmuxScrolling, RecordsWithALineFeedLeaveTheirLinesInOrder) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  constexpr int RECORDS = 300;
  std::string database;
  const auto lineOf = [](int n) {
    return "F" + std::to_string(n) + ".LZH" + std::string(7 - std::to_string(n).size(), ' ') +
           " :   1234 : 93-01-02 : USER01 : line " + std::to_string(n);
  };
  for (int n = 1; n <= RECORDS; ++n) {
    database += record("F" + std::to_string(n) + ".LZH", "  1234", "93-01-02", "USER01", "line " + std::to_string(n) + "\n");
  }
  writeDatabase(pane.dir() / "LIST.ARC", database);
  ASSERT_TRUE(pane.start({}));
  ASSERT_TRUE(nameTheListing(pane, "out.txt")) << pane.dump();
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
  int closing = 0;
  for (int r = 1; r <= 25; ++r) {
    if (pane.row(r) == "OUT.TXTに、LIST.ARCを書込みました") closing = r;
  }
  ASSERT_GT(closing, 15) << pane.dump();
  // The records' lines up to the last, two empty rows, then the closing message.
  const int last = closing - 3;
  for (int r = 1; r <= last; ++r) EXPECT_EQ(pane.row(r), lineOf(RECORDS - last + r)) << r << pane.dump();
  for (int r = last + 1; r < closing; ++r) EXPECT_EQ(pane.row(r), "") << r << pane.dump();
  EXPECT_EQ(pane.status(), "0\n");
}

// Names typed at the prompt, and the host file that each one writes (none: refused).
struct TypedName {
  std::string typed;    // UTF-8, as the terminal sends it
  std::string written;  // the host file's name in UTF-8, or empty
};

void PrintTo(const TypedName& name, std::ostream* out) { *out << name.typed; }

class TmuxNames : public ::testing::TestWithParam<TypedName> {};

TEST_P(TmuxNames, FollowTheNameRules) {
  SKIP_WITHOUT_TMUX();
  const TypedName& name = GetParam();
  TmuxPane pane(80, 25);
  writeDatabase(pane.dir() / "LIST.ARC", shortDatabase());
  std::filesystem::create_directory(pane.dir() / "DIR");
  ASSERT_TRUE(pane.start({.showShell = false}));
  ASSERT_TRUE(nameTheListing(pane, name.typed)) << pane.dump();
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(pane.dir())) {
    const std::string file = std::filesystem::relative(entry.path(), pane.dir()).string();
    if (entry.is_regular_file() && file != "LIST.ARC" && file != "before" && file != "after" && file != "status") {
      written.push_back(file);
    }
  }
  if (name.written.empty()) {
    EXPECT_EQ(pane.row(7), "そのファイルネームは使用できません。") << pane.dump();
    EXPECT_TRUE(written.empty()) << written.front();
  } else {
    EXPECT_EQ(written, std::vector<std::string>{name.written}) << pane.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Tmux, TmuxNames,
                         ::testing::Values(TypedName{"out.", "OUT"}, TypedName{"dir/out.", "DIR/OUT"},
                                           TypedName{"a.xyｚ", "A.XY"}, TypedName{"a.ｔｘｔ", "A.Ｔ"},
                                           TypedName{"dir\\\\out", ""}, TypedName{"dir//out", ""}));

TEST(TmuxEditing, TheNameIsEditedWithTheCursorKeysBeforeItIsTaken) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  writeDatabase(pane.dir() / "LIST.ARC", shortDatabase());
  ASSERT_TRUE(pane.start({.showShell = false}));
  ASSERT_TRUE(pane.waitForText(PROMPT)) << pane.dump();
  // "list.txt", then: Home, Delete (ist.txt), End, Backspace (ist.tx), Left Left, Insert,
  // "Q" inserted (ist.Qtx), Insert again (overwrite), Right over the t, "X" over the x (ist.QtX).
  pane.type("list.txt");
  pane.keys({"Home", "DC", "End", "BSpace", "Left", "Left", "IC"});
  pane.type("Q");
  pane.keys({"IC", "Right"});
  pane.type("X");
  pane.keys({"Enter"});
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  EXPECT_EQ(pane.row(5), PROMPT + "ist.QtX") << pane.dump();
  EXPECT_EQ(pane.row(9), "IST.QTXに、LIST.ARCを書込みました");
  EXPECT_TRUE(std::filesystem::exists(pane.dir() / "IST.QTX"));
  EXPECT_EQ(pane.status(), "0\n");
  EXPECT_TRUE(pane.terminalGivenBack());
}

TEST(TmuxDevices, TheScreenShowsTheListingUnderTheProgressRow) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  writeDatabase(pane.dir() / "LIST.ARC", record("HELLO.LZH", "  1234", "93-01-02", "USER01", "Sample archive") +
                                             record("README.DOC", " 56789", "93-01-03", "", ""));
  ASSERT_TRUE(pane.start({}));
  ASSERT_TRUE(nameTheListing(pane, "scrn:")) << pane.dump();
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
  const std::string line1 = "HELLO.LZH    :   1234 : 93-01-02 : USER01 : Sample archive";
  const std::string line2 = "README.DOC   :  56789 : 93-01-03 :        :";
  EXPECT_EQ(pane.row(7), "") << pane.dump();
  EXPECT_EQ(pane.row(8).substr(10), " , " + pane.row(8).substr(13, 8) + " 現在のリスト");
  EXPECT_EQ(pane.row(10), "[ FILENAME ]   [SIZE]   [ DATE ]   [CALL]   [ SUBJECT ]");
  // Each record's line follows its progress line at once and wraps onto the next row.
  EXPECT_EQ(pane.row(11), line1 + std::string(20, ' ') + line1.substr(0, 2));
  EXPECT_EQ(pane.row(12), line1.substr(2));
  EXPECT_EQ(pane.row(13), line2 + std::string(35, ' ') + line2.substr(0, 2));
  EXPECT_EQ(pane.row(14), line2.substr(2));
  EXPECT_EQ(pane.row(18), "SCRN:に、LIST.ARCを書込みました");
  EXPECT_EQ(pane.status(), "0\n");
  EXPECT_TRUE(pane.terminalGivenBack());
  // No listing file: LIST.ARC and the shell's before, after and status only.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pane.dir()), {}), 4);
}

TEST(TmuxDevices, TheStopKeyEndsAWaitForAFifoThatTakesNothing) {
  SKIP_WITHOUT_TMUX();
  TmuxPane pane(80, 25);
  writeLongDatabase(pane.dir() / "LIST.ARC");
  const std::string fifo = (pane.dir() / "FIFO").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A reader that never reads: the run waits once the FIFO is full.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_TRUE(pane.start({.showShell = false}));
  ASSERT_TRUE(nameTheListing(pane, "fifo")) << pane.dump();
  ASSERT_TRUE(pane.waitForText("LONG.LZH")) << pane.dump();
  EXPECT_FALSE(pane.waitForEnd(300));
  pane.keys({"F12"});
  ASSERT_TRUE(pane.waitForText(HIT_ANY_KEY, 3000)) << pane.dump();
  EXPECT_TRUE(pane.waitForText("*B")) << pane.dump();
  pane.type("x");
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  EXPECT_EQ(pane.status(), "130\n");  // a break by the STOP key
  EXPECT_TRUE(pane.terminalGivenBack());
  ::close(reader);
}

// --- the same runs for the terminals a user has: kavrin follows the terminfo entry TERM names ---

class TmuxTerminals : public ::testing::TestWithParam<const char*> {};

TEST_P(TmuxTerminals, TheClosingScreenTheScrollingRunAndTheStopKeyAreTheSame) {
  SKIP_WITHOUT_TMUX();
  const char* term = GetParam();
  {
    TmuxPane pane(80, 25);
    writeDatabase(pane.dir() / "LIST.ARC", shortDatabase());
    ASSERT_TRUE(pane.start({.term = term}));
    ASSERT_TRUE(pane.waitForText(PROMPT)) << pane.dump();
    EXPECT_EQ(pane.row(2), TITLE);
    EXPECT_EQ(pane.row(5), PROMPT);
    ASSERT_TRUE(nameTheListing(pane, "out.txt")) << pane.dump();
    ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
    EXPECT_EQ(pane.row(7), LAST_LISTING_LINE) << pane.dump();
    EXPECT_EQ(pane.row(9), "OUT.TXTに、LIST.ARCを書込みました");
    EXPECT_EQ(pane.row(11), TmuxPane::SHELL_GOES_ON);
    EXPECT_EQ(pane.status(), "0\n");
    EXPECT_TRUE(pane.terminalGivenBack());
  }
  {
    TmuxPane pane(80, 25);
    std::string database;
    for (int n = 1; n <= 300; ++n) database += record("F" + std::to_string(n) + ".LZH", "  1234", "93-01-02", "USER01", "line " + std::to_string(n) + "\n");
    writeDatabase(pane.dir() / "LIST.ARC", database);
    ASSERT_TRUE(pane.start({.term = term}));
    ASSERT_TRUE(nameTheListing(pane, "out.txt")) << pane.dump();
    ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
    // The last records' lines in order above the closing message, nothing stale between.
    for (int r = 1; r <= 19; ++r) {
      EXPECT_EQ(pane.row(r), "F" + std::to_string(281 + r) + ".LZH     :   1234 : 93-01-02 : USER01 : line " + std::to_string(281 + r))
          << r << pane.dump();
    }
    EXPECT_EQ(pane.row(20), "");
    EXPECT_EQ(pane.row(21), "");
    EXPECT_EQ(pane.row(22), "OUT.TXTに、LIST.ARCを書込みました");
  }
  {
    TmuxPane pane(80, 25);
    const pid_t pid = stopTheLongRunInsideItsLoop(pane, term);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(breakTheStoppedRunAndTakeItsPrompt(pane, pid));
    ASSERT_TRUE(pane.waitForText(TmuxPane::SHELL_GOES_ON)) << pane.dump();
    EXPECT_EQ(pane.row(7), LONG_LISTING_LINE + "*B") << pane.dump();
    EXPECT_EQ(pane.row(8), "reak*");
    EXPECT_EQ(pane.row(9), HIT_ANY_KEY);
    EXPECT_EQ(pane.status(), "130\n");
    EXPECT_TRUE(pane.terminalGivenBack());
  }
}

INSTANTIATE_TEST_SUITE_P(Tmux, TmuxTerminals, ::testing::Values("xterm-256color", "screen", "linux", "vt100"),
                         [](const ::testing::TestParamInfo<const char*>& run) {
                           std::string name;
                           for (const char* c = run.param; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// --- the same runs in an independent emulator: pyte, fed every byte of a run on a bare pty ---

// pyte implements no scroll of n rows (SU), nor does the terminfo entry of linux or vt100 offer
// one: kavrin must scroll those by one index at the region's bottom row for each row. The Debian
// interpreter comes first, since another python3 on the PATH may lack the package.
const std::string& pythonWithPyte() {
  static const std::string python = [] {
    for (const char* candidate : {"/usr/bin/python3", "python3"}) {
      const std::string found = "import importlib.util, sys; sys.exit(importlib.util.find_spec('pyte') is None)";
      if (runCommand({candidate, "-c", found}).status == 0) return std::string(candidate);
    }
    return std::string();
  }();
  return python;
}

// A terminal's screen: rows 1 to 25 without their trailing blanks, then the cursor, one line each.
std::string screenText(const std::vector<std::string>& rows, std::pair<int, int> cursor) {
  std::string text;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::string row = rows[r];
    while (!row.empty() && row.back() == ' ') row.pop_back();
    text += std::to_string(r) + "|" + row + "\n";
  }
  return text + "cursor " + std::to_string(cursor.first) + " " + std::to_string(cursor.second) + "\n";
}

std::string tmuxScreen(TmuxPane& pane) { return screenText(pane.screen(), pane.cursor()); }

// What pyte shows after every byte kavrin has sent to the pty so far.
std::string pyteScreen(const BinaryRun& run, const std::string& dir) {
  const std::string bytes = dir + "/terminal-bytes";
  std::ofstream(bytes, std::ios::binary) << run.output();
  const std::string script = (std::filesystem::path(__FILE__).parent_path() / "pyte_screen.py").string();
  std::istringstream lines(runCommand({pythonWithPyte(), script, "80", "25", bytes}).output);
  std::vector<std::string> rows{""};
  std::pair<int, int> cursor{0, 0};
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("cursor ", 0) == 0) {
      std::istringstream(line.substr(7)) >> cursor.first >> cursor.second;
    } else {
      rows.push_back(line);
    }
  }
  rows.resize(26);
  return screenText(rows, cursor);
}

// Row r of a screen's text.
std::string rowOf(const std::string& screen, int r) {
  const std::string mark = "\n" + std::to_string(r) + "|";
  const std::size_t at = ("\n" + screen).find(mark);
  if (at == std::string::npos) return "<no row " + std::to_string(r) + ">";
  const std::size_t from = at + mark.size() - 1;
  return screen.substr(from, screen.find('\n', from) - from);
}

// kavrin in `dir` on a pty of 80 x 25 columns and rows, told that it runs on `term`; pyte takes
// UTF-8.
Launch onAPty(const std::string& dir, const char* term) {
  Launch launch = onTerminal(dir);
  launch.environment = {{"TERM", term}, {"LC_ALL", "C.UTF-8"}};
  return launch;
}

// Answers the cursor questions of kavrin's start as pyte would: its screen is empty with the
// cursor at the top left, and the ambiguous-width character drawn after the first question takes
// one column.
bool answerTheCursorQuestions(BinaryRun& run) {
  const std::string question = "\x1b[6n";
  if (!run.waitFor(question)) return false;
  run.type("\x1b[1;1R");
  if (run.waitFor(question, 500, run.output().find(question) + question.size())) run.type("\x1b[1;2R");
  return true;
}

// A record's subject holds a line feed, so every record takes the screen a row up; every third
// rings the bell before it, the bell going out inside the next frame's write.
std::string scrollingDatabase() {
  std::string database;
  for (int n = 1; n <= 300; ++n) {
    const std::string subject = "line " + std::to_string(n) + (n % 3 == 0 ? "\a\n" : "\n");
    database += record("F" + std::to_string(n) + ".LZH", "  1234", "93-01-02", "USER01", subject);
  }
  return database;
}

// The runs on the pty, in a directory of their own, for the terminal the parameter names.
class PyteTerminals : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TMUX();
    if (pythonWithPyte().empty()) GTEST_SKIP() << "python3 with pyte (Debian python3-pyte) is not installed";
  }
  const char* term() const { return GetParam(); }
  const std::string& dir() const { return dir_.path(); }
  Launch launch() const { return onAPty(dir(), term()); }
  // kavrin started, its cursor questions answered, and its prompt shown.
  static bool reachThePrompt(BinaryRun& run) { return run.started() && answerTheCursorQuestions(run) && run.waitFor(PROMPT); }
  // The exit status of kavrin's end; -1 for none or an end by a signal.
  static int exitStatusOf(BinaryRun& run) {
    const auto status = run.endStatus();
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

 private:
  platform::TempDirectory dir_;
};

TEST_P(PyteTerminals, ShowTmuxsScreenAtThePromptAndAtTheClosingMessage) {
  writeDatabase(dir() + "/LIST.ARC", shortDatabase());
  BinaryRun run(launch());
  ASSERT_TRUE(reachThePrompt(run)) << run.output();
  run.drain(200);
  const std::string atThePrompt = pyteScreen(run, dir());
  run.type("out.txt\r");
  EXPECT_EQ(exitStatusOf(run), 0) << run.output();
  const std::string closing = pyteScreen(run, dir());

  TmuxPane pane(80, 25);
  writeDatabase(pane.dir() / "LIST.ARC", shortDatabase());
  ASSERT_TRUE(pane.start({.showShell = false, .term = term()}));
  ASSERT_TRUE(pane.waitForText(PROMPT)) << pane.dump();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(atThePrompt, tmuxScreen(pane));
  EXPECT_EQ(rowOf(atThePrompt, 2), TITLE);
  EXPECT_EQ(rowOf(atThePrompt, 5), PROMPT);
  EXPECT_NE(atThePrompt.find("cursor 5 40\n"), std::string::npos) << atThePrompt;
  ASSERT_TRUE(nameTheListing(pane, "out.txt")) << pane.dump();
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  EXPECT_EQ(closing, tmuxScreen(pane));
  EXPECT_EQ(rowOf(closing, 7), LAST_LISTING_LINE);
  EXPECT_EQ(rowOf(closing, 9), "OUT.TXTに、LIST.ARCを書込みました");
}

TEST_P(PyteTerminals, ShowTmuxsScreenAfterARunThatScrollsOnEveryFrame) {
  writeDatabase(dir() + "/LIST.ARC", scrollingDatabase());
  BinaryRun run(launch());
  ASSERT_TRUE(reachThePrompt(run)) << run.output();
  run.type("out.txt\r");
  // Read as it comes, so that kavrin never waits for room on the pty.
  ASSERT_TRUE(run.waitFor("LIST.ARCを書込みました", 10000)) << run.output();
  EXPECT_EQ(exitStatusOf(run), 0) << run.output();
  // Every bell reached the terminal (bel is ^G in linux and vt100).
  EXPECT_EQ(countOf(run.output(), "\a"), 100u);
  const std::string closing = pyteScreen(run, dir());

  TmuxPane pane(80, 25);
  writeDatabase(pane.dir() / "LIST.ARC", scrollingDatabase());
  ASSERT_TRUE(pane.start({.showShell = false, .term = term()}));
  ASSERT_TRUE(nameTheListing(pane, "out.txt")) << pane.dump();
  ASSERT_TRUE(pane.waitForEnd(10000)) << pane.dump();
  EXPECT_EQ(closing, tmuxScreen(pane));
  // The last records' lines in order above the closing message, nothing stale between.
  for (int r = 1; r <= 19; ++r) {
    EXPECT_EQ(rowOf(closing, r), "F" + std::to_string(281 + r) + ".LZH     :   1234 : 93-01-02 : USER01 : line " + std::to_string(281 + r))
        << r;
  }
  EXPECT_EQ(rowOf(closing, 20), "");
  EXPECT_EQ(rowOf(closing, 21), "");
  EXPECT_EQ(rowOf(closing, 22), "OUT.TXTに、LIST.ARCを書込みました");
}

TEST_P(PyteTerminals, ShowTmuxsScreenAfterTheStopKeyInTheRecordLoop) {
  writeLongDatabase(dir() + "/LIST.ARC");
  BinaryRun run(launch());
  ASSERT_TRUE(reachThePrompt(run)) << run.output();
  run.type("big.txt\r");
  const std::uintmax_t stoppedAt = stopInsideTheLoop(dir() + "/BIG.TXT", run.pid());
  ASSERT_GT(stoppedAt, 0u) << run.output();
  ASSERT_LT(stoppedAt, LONG_LISTING_RECORD_BYTES / 2);
  run.type("\x1b[24~");  // F12, the STOP key
  const std::size_t beforeTheStopKey = run.output().size();
  ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
  // The key prompt's words are drawn each after a jump over the blanks between them.
  ASSERT_TRUE(run.waitFor("system", 3000, beforeTheStopKey)) << run.output();
  run.type("x");
  EXPECT_EQ(exitStatusOf(run), 130) << run.output();  // a break by the STOP key
  const std::string stopped = pyteScreen(run, dir());

  TmuxPane pane(80, 25);
  const pid_t pid = stopTheLongRunInsideItsLoop(pane, term(), false);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(breakTheStoppedRunAndTakeItsPrompt(pane, pid));
  ASSERT_TRUE(pane.waitForEnd()) << pane.dump();
  EXPECT_EQ(stopped, tmuxScreen(pane));
  EXPECT_EQ(rowOf(stopped, 7), LONG_LISTING_LINE + "*B");
  EXPECT_EQ(rowOf(stopped, 8), "reak*");
  EXPECT_EQ(rowOf(stopped, 9), HIT_ANY_KEY);
}

INSTANTIATE_TEST_SUITE_P(Pyte, PyteTerminals, ::testing::Values("linux", "vt100"),
                         [](const ::testing::TestParamInfo<const char*>& run) { return std::string(run.param); });

}  // namespace
}  // namespace kavrin::testing
