// The host terminal against pseudo-terminals: raw mode and its give-back, the signal flags, and
// HostTerminal itself in a child process whose controlling terminal is a pty that the test plays.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes.hpp"
#include "platform/host/signals.hpp"
#include "platform/host/terminal/host_terminal.hpp"
#include "platform/host/terminal/raw_mode.hpp"
#include "platform/host/terminal/terminal_renderer.hpp"
#include "terminal_double.hpp"

namespace kavrin::testing {
namespace {

using platform::HostSettings;
using platform::HostTerminal;
using platform::Machine;
using platform::RawMode;
using platform::SignalGuard;
using platform::TerminalRenderer;
using platform::TextMemory;
using Clock = std::chrono::steady_clock;

bool sameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The bytes that are there to read on `fd` within `milliseconds`, up to `needle` when one is given.
std::string readFrom(int fd, int milliseconds, std::string_view needle = {}) {
  std::string bytes;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (Clock::now() < deadline && (needle.empty() || bytes.find(needle) == std::string::npos)) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (::poll(&p, 1, static_cast<int>(left < 0 ? 0 : left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A pseudo-terminal of a given size; the test holds the terminal's side (the master).
class Pty {
 public:
  Pty(int rows, int columns) : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slaveName_ = ptsname(master_);
    resize(rows, columns);
  }
  ~Pty() { closeMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && !slaveName_.empty(); }
  int master() const { return master_; }
  const std::string& slaveName() const { return slaveName_; }
  int openSlave() const { return ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }
  void resize(int rows, int columns) const {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  void type(std::string_view bytes) const { (void)!::write(master_, bytes.data(), bytes.size()); }
  // The terminal goes away: the tool's side hangs up.
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_;
  std::string slaveName_;
};

// A machine with a HostTerminal attached to the calling process's controlling terminal.
struct AttachedTerminal {
  explicit AttachedTerminal(const HostSettings& settings = {}) : terminal{breakRequest, settings, {}} {
    terminal.attach(machine);
  }
  volatile std::sig_atomic_t breakRequest = 0;
  MemoryFiles files;
  HostTerminal terminal;
  Machine machine{terminal, files};
};

// Runs `body` in a child process that has the pty's slave as its controlling terminal (or, with
// no pty, no controlling terminal at all). What the body writes to its stream comes back from
// finish(); everything the child sends to the terminal collects in output().
class TerminalChild {
 public:
  TerminalChild(Pty* pty, const std::function<void(std::ostream&)>& body) : pty_(pty) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipeFds[0]);
      ::setsid();
      if (pty_ != nullptr) {
        ::close(pty_->master());
        const int slave = ::open(pty_->slaveName().c_str(), O_RDWR);
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
      }
      std::ostringstream report;
      body(report);
      const std::string text = report.str();
      (void)!::write(pipeFds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    report_ = pipeFds[0];
  }
  ~TerminalChild() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }
  TerminalChild(const TerminalChild&) = delete;
  TerminalChild& operator=(const TerminalChild&) = delete;

  // Reads the terminal until `needle` shows (or the time is up); true when it did.
  bool waitFor(std::string_view needle, int milliseconds = 2000) {
    output_ += readFrom(pty_->master(), milliseconds, needle);
    return output_.find(needle) != std::string::npos;
  }
  const std::string& output() const { return output_; }
  void signal(int number) const { ::kill(pid_, number); }

  // Waits for the child's end (a few seconds at most), draining the terminal meanwhile.
  std::string finish() {
    std::string report;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    bool reportOpen = true;
    while (reportOpen && Clock::now() < deadline) {
      pollfd fds[2] = {{report_, POLLIN, 0}, {pty_ != nullptr ? pty_->master() : -1, POLLIN, 0}};
      if (::poll(fds, 2, 50) <= 0) continue;
      char buffer[4096];
      if (fds[1].revents & POLLIN) {
        const ssize_t n = ::read(fds[1].fd, buffer, sizeof buffer);
        if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
      }
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = ::read(report_, buffer, sizeof buffer);
        if (n > 0) report.append(buffer, static_cast<std::size_t>(n));
        else reportOpen = false;
      }
    }
    if (reportOpen) return "child did not finish";
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    if (pty_ != nullptr && pty_->master() >= 0) output_ += readFrom(pty_->master(), 20);
    return report;
  }

 private:
  Pty* pty_;
  pid_t pid_ = -1;
  int report_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// A TerminalChild on a pty of its own that the test plays from its start: the child's attach asks
// for the cursor position, and answer() waits for that question and types what the terminal says.
struct PtyChild {
  explicit PtyChild(const std::function<void(std::ostream&)>& body, int rows = 25, int columns = 80)
      : pty(rows, columns), child(&pty, body) {}
  // False when there is no pty or the question did not come.
  bool answer(std::string_view reply) {
    if (!pty.ok() || !child.waitFor("\x1b[6n")) return false;
    pty.type(reply);
    return true;
  }
  Pty pty;
  TerminalChild child;
};

// From inside a TerminalChild: shows `marker` on the terminal, so that the test, reading the
// terminal, knows that the child got this far.
void tellTheTest(std::string_view marker) {
  const int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
  (void)!::write(tty, marker.data(), marker.size());
  ::close(tty);
}

// The type-ahead that the keys pressed so far typed, waiting for keys up to `milliseconds`
// until `count` bytes came.
std::string typedBytes(HostTerminal& terminal, Machine& machine, std::size_t count, int milliseconds) {
  std::string bytes;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (bytes.size() < count && Clock::now() < deadline) {
    terminal.pollKeys(machine.keyboard(), 20);
    while (auto b = machine.keyboard().takeTypeAhead()) bytes += static_cast<char>(*b);
  }
  return bytes;
}

// Reports the bytes that `count` keys typed, as hex numbers.
void reportTyped(std::ostream& report, HostTerminal& terminal, Machine& machine, std::size_t count, int milliseconds) {
  for (const char b : typedBytes(terminal, machine, count, milliseconds)) report << std::hex << (b & 0xFF) << ' ';
}

// --- raw mode ---

TEST(RawMode, TakesEveryKeyAsItsOwnByteUnechoed) {
  Pty pty(25, 80);
  ASSERT_TRUE(pty.ok());
  const int slave = pty.openSlave();
  ASSERT_GE(slave, 0);
  RawMode raw(slave);
  ASSERT_TRUE(raw.active());
  // Ctrl-C, CR, Ctrl-S, Ctrl-Q, Ctrl-Z, Ctrl-V: none is taken by the line discipline or changed.
  const std::string keys = "\x03\r\x13\x11\x1a\x16" "a\n";
  pty.type(keys);
  EXPECT_EQ(readFrom(slave, 500, keys), keys);
  EXPECT_EQ(readFrom(pty.master(), 50), "");  // no echo
  termios now{};
  ASSERT_EQ(tcgetattr(slave, &now), 0);
  EXPECT_EQ(now.c_cc[VMIN], 0);
  EXPECT_EQ(now.c_cc[VTIME], 0);
  ::close(slave);
}

TEST(RawMode, GivesTheSavedSettingsBackOnceOnly) {
  Pty pty(25, 80);
  ASSERT_TRUE(pty.ok());
  const int slave = pty.openSlave();
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  termios later{};
  {
    RawMode raw(slave);
    ASSERT_TRUE(raw.active());
    termios inRaw{};
    tcgetattr(slave, &inRaw);
    EXPECT_FALSE(sameSettings(inRaw, before));
    raw.restore();
    tcgetattr(slave, &later);
    EXPECT_TRUE(sameSettings(later, before));
    // Somebody changes the terminal after the give-back: the destructor must not undo that.
    later.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(slave, TCSANOW, &later);
  }
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_TRUE(sameSettings(after, later));
  {
    RawMode raw(slave);
  }
  tcgetattr(slave, &after);
  EXPECT_TRUE(sameSettings(after, later));  // the destructor alone gives back as well
  ::close(slave);
}

TEST(RawMode, IsInactiveOnWhatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  RawMode raw(fds[0]);
  EXPECT_FALSE(raw.active());
  ::close(fds[0]);
  ::close(fds[1]);
}

// --- signals ---

TEST(SignalGuard, StopsFromOutsideSetTheBreakRequest) {
  struct Case {
    int signal;
    bool stopFromOutside;
  };
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, true}, Case{SIGHUP, true}}) {
    SCOPED_TRACE(c.signal);
    volatile std::sig_atomic_t breakRequest = 0;
    SignalGuard guard(breakRequest);
    std::raise(c.signal);
    EXPECT_EQ(breakRequest, 1);
    EXPECT_EQ(guard.stoppedFromOutside(), c.stopFromOutside);
    EXPECT_FALSE(guard.takeResize());
  }
}

TEST(SignalGuard, ResizeIsAFlagTakenOnce) {
  volatile std::sig_atomic_t breakRequest = 0;
  SignalGuard guard(breakRequest);
  std::raise(SIGWINCH);
  EXPECT_TRUE(guard.takeResize());
  EXPECT_FALSE(guard.takeResize());
  EXPECT_EQ(breakRequest, 0);
}

TEST(SignalGuard, ABrokenPipeDoesNotEndTheProcess) {
  volatile std::sig_atomic_t breakRequest = 0;
  SignalGuard guard(breakRequest);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  EXPECT_EQ(breakRequest, 0);
}

TEST(SignalGuard, PutsThePreviousDispositionsAndGuardBack) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction original {};
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &original), 0);
  volatile std::sig_atomic_t outerRequest = 0;
  volatile std::sig_atomic_t innerRequest = 0;
  {
    SignalGuard outer(outerRequest);
    {
      SignalGuard inner(innerRequest);
      std::raise(SIGINT);
      EXPECT_EQ(innerRequest, 1);
      EXPECT_EQ(outerRequest, 0);
    }
    std::raise(SIGINT);
    EXPECT_EQ(outerRequest, 1);
  }
  struct sigaction now {};
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigaction(SIGHUP, &original, nullptr);
}

// A fatal signal that the parent had kavrin ignore stays ignored under the guard; one left at its
// default ends the process by that signal, under the guard and after it.
TEST(SignalGuard, KeepsAnIgnoredFatalSignalIgnoredAndTheDefaultOneFatal) {
  for (const bool afterGuard : {false, true}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGUSR1, SIG_IGN);
      ::signal(SIGUSR2, SIG_DFL);
      volatile std::sig_atomic_t request = 0;
      {
        SignalGuard guard(request);
        struct sigaction now {};
        sigaction(SIGUSR1, nullptr, &now);
        if (now.sa_handler != SIG_IGN) ::_exit(3);
        std::raise(SIGUSR1);
        if (!afterGuard) std::raise(SIGUSR2);
      }
      std::raise(SIGUSR2);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR2) << "after the guard " << afterGuard << ", status " << status;
  }
}

// An outer guard whose fatal handlers a hook once set, and an inner guard that no hook made set
// its own: a fatal signal still ends the process by that signal, through the outer guard's handler.
TEST(SignalGuard, AnOuterGuardsFatalHandlerUnderAnInnerGuardWithoutOneEndsByTheSignal) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGUSR2, SIG_DFL);
    volatile std::sig_atomic_t outerRequest = 0;
    volatile std::sig_atomic_t innerRequest = 0;
    SignalGuard outer(outerRequest);
    {
      const platform::SignalHook nothing{[](const void*) {}, [](const void*) {}, [](const void*) {}, nullptr};
      const platform::HeldSignalHook held(nothing);
    }
    struct sigaction now {};
    sigaction(SIGUSR2, nullptr, &now);
    if ((now.sa_flags & SA_SIGINFO) == 0) ::_exit(3);  // the outer guard's handler is not there
    SignalGuard inner(innerRequest);
    std::raise(SIGUSR2);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR2) << "status " << status;
}

// --- the host terminal on a pty ---

struct AttachCase {
  int terminalRows;
  std::string answer;  // what the terminal says to the cursor-position question
  int rows;            // the text mode chosen
  int row;             // where the cursor is put
  int column;
};

TEST(HostTerminal, AttachChoosesTheTextModeAndTakesTheTerminalsCursor) {
  const AttachCase cases[] = {
      {25, "\x1b[7;12R", 25, 7, 12},
      {24, "\x1b[3;1R", 20, 3, 1},
      {40, "\x1b[33;90R", 25, 25, 80},  // below the text rows and right of column 80: clipped
      {25, "", 25, 1, 1},                // no answer
  };
  for (const AttachCase& c : cases) {
    SCOPED_TRACE(c.terminalRows);
    PtyChild run([](std::ostream& report) {
      AttachedTerminal t;
      report << t.machine.display().rows() << ' ' << t.machine.display().cursorCell() << ' '
             << t.machine.consoleDriver().row() << ' ' << t.machine.consoleDriver().column();
    }, c.terminalRows, 100);
    ASSERT_TRUE(run.answer(c.answer));
    std::ostringstream expected;
    expected << c.rows << ' ' << TextMemory::cell(c.row, c.column) << ' ' << c.row << ' ' << c.column;
    EXPECT_EQ(run.child.finish(), expected.str());
    EXPECT_EQ(run.child.output().find(TerminalRenderer::enterSequence()), 0u);
  }
}

// The cursor question is asked only where its answer decides how wide an ambiguous-width
// character is drawn: a UTF-8 terminal without a usable KAVRIN_AMBIWIDTH. Elsewhere nothing is
// sent, and the screen starts at the top left.
TEST(HostTerminal, AsksForTheCursorOnlyWhereTheAnswerDecidesTheWidth) {
  struct Case {
    const char* what;
    HostSettings settings;
    bool asked;
  };
  const Case cases[] = {
      {"LANG=C.UTF-8", HostSettings().set("LANG", "C.UTF-8"), true},
      {"KAVRIN_AMBIWIDTH=3", HostSettings().set("KAVRIN_AMBIWIDTH", "3"), true},
      {"KAVRIN_AMBIWIDTH=1", HostSettings().set("KAVRIN_AMBIWIDTH", "1"), false},
      {"KAVRIN_AMBIWIDTH=2", HostSettings().set("KAVRIN_AMBIWIDTH", "2"), false},
      {"LANG=ja_JP.SJIS", HostSettings().set("LANG", "ja_JP.SJIS"), false},
      {"LANG=ja_JP.eucJP", HostSettings().set("LANG", "ja_JP.eucJP"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyChild run([&c](std::ostream& report) {
      AttachedTerminal t(c.settings);
      report << t.machine.consoleDriver().row() << ' ' << t.machine.consoleDriver().column();
    });
    ASSERT_TRUE(run.pty.ok());
    if (c.asked) {
      ASSERT_TRUE(run.answer("\x1b[7;12R"));
    }
    EXPECT_EQ(run.child.finish(), c.asked ? "7 12" : "1 1");
    EXPECT_EQ(run.child.output().find("\x1b[6n") != std::string::npos, c.asked);
  }
}

TEST(HostTerminal, GivesTheTerminalBackAsItFoundIt) {
  PtyChild run([](std::ostream& report) {
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    {
      AttachedTerminal t;
      termios raw{};
      tcgetattr(STDIN_FILENO, &raw);
      report << ((raw.c_lflag & (ECHO | ICANON | ISIG)) == 0 ? "raw" : "cooked") << ' ';
      t.machine.finish();
    }
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    report << (sameSettings(before, after) ? "restored" : "changed");
  });
  ASSERT_TRUE(run.answer("\x1b[1;1R"));
  EXPECT_EQ(run.child.finish(), "raw restored");
  const std::string leave(TerminalRenderer::leaveSequence());
  ASSERT_GE(run.child.output().size(), leave.size());
  EXPECT_EQ(run.child.output().substr(run.child.output().size() - leave.size()), leave);
}

TEST(HostTerminal, KeysTypedAroundTheCursorReportReachTheKeyboard) {
  PtyChild run([](std::ostream& report) {
    AttachedTerminal t;
    report << t.machine.consoleDriver().row() << ' ' << typedBytes(t.terminal, t.machine, 2, 2000);
  });
  ASSERT_TRUE(run.answer("x\x1b[9;9Ry"));
  EXPECT_EQ(run.child.finish(), "9 xy");
}

TEST(HostTerminal, TellsALoneEscFromAKeySequenceAndBeepsForUntypableText) {
  PtyChild run([](std::ostream& report) {
    AttachedTerminal t;
    reportTyped(report, t.terminal, t.machine, 3, 3000);
  });
  ASSERT_TRUE(run.answer("\x1b[1;1R"));
  run.pty.type("\x1b");
  // Well past the lone-Esc wait (100 ms), so that a busy machine cannot join the Esc to what follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  run.pty.type("\x1b[B");              // the down arrow: 0Ah from the platform's key definitions
  run.pty.type("\xF0\x9F\x98\x80" "a");  // a character that Shift_JIS does not have, then an "a"
  EXPECT_EQ(run.child.finish(), "1b a 61 ");
  EXPECT_NE(run.child.output().find('\a'), std::string::npos);
}

TEST(HostTerminal, LoneEscTimeoutIsAHundredMillisecondsUnlessKavrinEscdelaySaysOtherwise) {
  struct Case {
    const char* setting;
    int milliseconds;
  };
  const Case cases[] = {{nullptr, 100}, {"", 100},      {"250", 250},  {"0", 0},     {"10000", 10000},
                        {"10001", 100}, {"-5", 100}, {"25ms", 100}, {"abc", 100}, {" 30", 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform::loneEscTimeout(c.setting).count(), c.milliseconds) << (c.setting ? c.setting : "unset");
  }
}

TEST(HostTerminal, KavrinEscdelayHoldsAnEscForTheRestOfASlowSequence) {
  PtyChild run([](std::ostream& report) {
    // The ambiguous width given, so that attach asks nothing and the Esc is read as it comes.
    AttachedTerminal t(HostSettings().set("KAVRIN_ESCDELAY", "1000").set("KAVRIN_AMBIWIDTH", "1"));
    tellTheTest("<attached>");
    reportTyped(report, t.terminal, t.machine, 2, 4000);
  });
  ASSERT_TRUE(run.pty.ok() && run.child.waitFor("<attached>"));
  // The left arrow split by a slow link: its Esc waits, and the arrow types 08h.
  run.pty.type("\x1b");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  run.pty.type("[D");
  run.pty.type("a");
  EXPECT_EQ(run.child.finish(), "8 61 ");
}

TEST(HostTerminal, EnterAsLineFeedIsReturn) {
  PtyChild run([](std::ostream& report) {
    AttachedTerminal t;
    reportTyped(report, t.terminal, t.machine, 4, 3000);
  });
  // Enter typed ahead arrives as LF (the terminal mapped CR to LF before raw mode); then a CR
  // and an LF.
  ASSERT_TRUE(run.answer("x\n\x1b[1;1R\r\n"));
  EXPECT_EQ(run.child.finish(), "78 d d d ");
}

TEST(HostTerminal, ALoneEscWithNothingAfterItIsTheEscKeyWithinASecond) {
  PtyChild run([](std::ostream& report) {
    AttachedTerminal t;
    tellTheTest("<attached>");
    const auto start = Clock::now();
    const std::string bytes = typedBytes(t.terminal, t.machine, 1, 3000);
    const bool withinASecond = Clock::now() - start < std::chrono::seconds(1);
    for (const char b : bytes) report << std::hex << (b & 0xFF) << ' ';
    report << (withinASecond ? "in time" : "late");
  });
  ASSERT_TRUE(run.answer("\x1b[1;1R"));
  ASSERT_TRUE(run.child.waitFor("<attached>"));
  run.pty.type("\x1b");  // and nothing after it
  EXPECT_EQ(run.child.finish(), "1b in time");
}

TEST(HostTerminal, AHungUpTerminalIsGoneAndRequestsABreak) {
  PtyChild run([](std::ostream& report) {
    // Held off, so that only the terminal's end of file can tell the tool that it is gone.
    sigset_t hangUp;
    sigemptyset(&hangUp);
    sigaddset(&hangUp, SIGHUP);
    sigprocmask(SIG_BLOCK, &hangUp, nullptr);
    AttachedTerminal t;
    report << t.terminal.keyboardGone() << t.breakRequest << ' ';
    tellTheTest("<attached>");
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!t.terminal.keyboardGone() && Clock::now() < deadline) t.terminal.pollKeys(t.machine.keyboard(), 50);
    report << t.terminal.keyboardGone() << t.breakRequest;
    t.machine.finish();  // nothing to write to any more: must neither fail nor hang
  });
  ASSERT_TRUE(run.answer("\x1b[1;1R"));
  ASSERT_TRUE(run.child.waitFor("<attached>"));
  run.pty.closeMaster();
  EXPECT_EQ(run.child.finish(), "00 11");
}

TEST(HostTerminal, OnlyATerminateOrHangUpSignalLeavesNoKeyToWaitFor) {
  PtyChild run([](std::ostream& report) {
    AttachedTerminal t;
    std::raise(SIGINT);
    report << t.breakRequest << t.terminal.keyboardGone() << ' ';
    t.breakRequest = 0;
    std::raise(SIGTERM);
    report << t.breakRequest << t.terminal.keyboardGone();
  });
  ASSERT_TRUE(run.answer("\x1b[1;1R"));
  EXPECT_EQ(run.child.finish(), "10 11");
}

// A wait without a limit (an idle prompt) sleeps until something comes: a key, a stop signal or a
// resize, also one that came just before the wait began. A break request that stood already when
// the last wait ended (the key prompt after a second Ctrl-C) is no reason to wake again.
TEST(HostTerminal, AWaitWithoutALimitEndsWithAKeyOrASignalThatCameBeforeIt) {
  PtyChild run([](std::ostream& report) {
    AttachedTerminal t;
    auto& keyboard = t.machine.keyboard();
    std::raise(SIGINT);
    t.terminal.pollKeys(keyboard, platform::WAIT_FOR_KEY);
    report << t.breakRequest << ' ';
    tellTheTest("<waiting>");
    t.terminal.pollKeys(keyboard, platform::WAIT_FOR_KEY);
    while (auto b = keyboard.takeTypeAhead()) report << static_cast<char>(*b);
    std::raise(SIGWINCH);
    t.terminal.pollKeys(keyboard, platform::WAIT_FOR_KEY);
    t.terminal.present(true);  // takes the resize
    tellTheTest("<idle>");
    t.terminal.pollKeys(keyboard, platform::WAIT_FOR_KEY);
    report << " woke";
  });
  ASSERT_TRUE(run.answer("\x1b[1;1R"));
  ASSERT_TRUE(run.child.waitFor("<waiting>"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  run.pty.type("k");
  ASSERT_TRUE(run.child.waitFor("<idle>"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  run.child.signal(SIGWINCH);
  EXPECT_EQ(run.child.finish(), "1 k woke");
}

TEST(HostTerminal, ShowsTextMemoryAndRepaintsItWholeAfterAResizeSignal) {
  PtyChild run([](std::ostream& report) {
    volatile std::sig_atomic_t breakRequest = 0;
    int waits = 0;
    MemoryFiles files;
    HostTerminal terminal(breakRequest, {}, [&waits] { ++waits; });
    Machine machine(terminal, files);
    terminal.attach(machine);
    machine.textMemory().characters[static_cast<std::size_t>(TextMemory::cell(3, 5))] = 'A';
    machine.display().setCursorCell(TextMemory::cell(3, 6));
    terminal.present(true);
    terminal.present(false);
    report << waits << ' ';
    // Tell the test that the first frame is out; it signals a resize and says so with a key.
    tellTheTest("<first>");
    const std::string key = typedBytes(terminal, machine, 1, 3000);
    terminal.present(true);
    tellTheTest("<second>");
    report << waits << ' ' << key;
  });
  ASSERT_TRUE(run.answer("\x1b[1;1R"));
  ASSERT_TRUE(run.child.waitFor("<first>"));
  const std::string firstFrame = run.child.output().substr(0, run.child.output().find("<first>"));
  TerminalDouble screen(25, 80);
  screen.feed(firstFrame);
  EXPECT_EQ(screen.row(3), "    A");
  EXPECT_EQ(screen.cursorRow(), 3);
  EXPECT_EQ(screen.cursorColumn(), 6);
  EXPECT_FALSE(screen.autoWrap());

  // The size stays: a resize signal alone means that the terminal's contents are not known.
  run.child.signal(SIGWINCH);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  run.pty.type("k");
  ASSERT_TRUE(run.child.waitFor("<second>"));
  EXPECT_EQ(run.child.finish(), "1 2 k");
  const std::size_t first = run.child.output().find("<first>") + 7;
  const std::string repaint = run.child.output().substr(first, run.child.output().find("<second>") - first);
  // Nothing changed in text memory, yet the signal brings a whole frame: row 3 painted again.
  TerminalDouble resized(25, 80);
  resized.feed(repaint);
  EXPECT_EQ(resized.row(3), "    A");
  EXPECT_TRUE(resized.problems().empty());
}

// A bell on every step of a stream (a BEL in every record) keeps the frame rate: each bell goes out
// at the end of the next update's write, after the cells written before it, and none is lost.
TEST(HostTerminal, BellsGoOutInOrderInsideThrottledUpdatesAfterTheCellsBeforeThem) {
  constexpr int BELLS = 1000;
  PtyChild run([](std::ostream& report) {
    AttachedTerminal t;
    auto& memory = t.machine.textMemory();
    t.machine.display().setCursorCell(TextMemory::cell(10, 1));
    const auto start = Clock::now();
    for (int n = 1; n <= BELLS; ++n) {
      // Row 3 shows the number of the bell that comes next.
      const std::string number = std::to_string(n);
      for (std::size_t i = 0; i < number.size(); ++i) {
        memory.characters[static_cast<std::size_t>(TextMemory::cell(3, 1)) + i] = static_cast<unsigned char>(number[i]);
      }
      t.machine.bell();
      t.terminal.present(false);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    t.terminal.present(true);
    // A bell with nothing changed still goes out, on its own, with the update before a wait.
    t.machine.bell();
    t.terminal.present(true);
    tellTheTest("<end>");
    report << took;
  });
  ASSERT_TRUE(run.answer("\x1b[1;1R"));
  ASSERT_TRUE(run.child.waitFor("<end>", 5000));
  const long took = std::stol(run.child.finish());
  const std::string& output = run.child.output();
  // From after attach's question for the cursor.
  const std::size_t asked = output.rfind("\x1b[6n") + 4;
  const std::string stream = output.substr(asked, output.find("<end>") - asked);
  TerminalDouble screen(25, 80);
  int bells = 0;
  int updates = 0;
  std::size_t from = 0;
  for (std::size_t at = stream.find('\a'); at != std::string::npos; at = stream.find('\a', at + 1)) {
    const std::string_view before(stream.data() + from, at - from);
    // An update that draws ends with the cursor put back on row 10.
    for (std::size_t p = before.find("\x1b[10;1H"); p != std::string_view::npos; p = before.find("\x1b[10;1H", p + 1)) ++updates;
    screen.feed(before);
    from = at + 1;
    ++bells;
    const int shown = std::stoi(screen.row(3).empty() ? "0" : screen.row(3));
    ASSERT_GE(shown, std::min(bells, BELLS)) << "bell " << bells << " went out ahead of its cells";
  }
  EXPECT_EQ(bells, BELLS + 1);
  EXPECT_TRUE(screen.problems().empty());
  // About 60 updates a second: the loop's, the one before the wait and none for the last bell.
  EXPECT_GE(updates, 2);
  EXPECT_LE(updates, 3 + took / 16) << "in " << took << " ms";
  EXPECT_LT(updates, BELLS / 10);
}

// At the end the shell goes on at column 1 below every row that shows something and below the
// cursor, whichever rows the updates before changed: a row left alone keeps showing its text.
TEST(HostTerminal, HandsOverBelowEveryRowShownAndBelowTheCursor) {
  PtyChild run([](std::ostream&) {
    AttachedTerminal t;
    auto& memory = t.machine.textMemory();
    auto put = [&memory](int row, std::uint16_t character, std::uint16_t attribute = platform::INITIAL_ATTRIBUTE) {
      memory.characters[static_cast<std::size_t>(TextMemory::cell(row, 40))] = character;
      memory.attributes[static_cast<std::size_t>(TextMemory::cell(row, 40))] = attribute;
    };
    auto handOverAt = [&t](int cursorRow, int cursorColumn, std::string_view marker) {
      t.machine.display().setCursorCell(TextMemory::cell(cursorRow, cursorColumn));
      t.terminal.present(true);
      t.terminal.handOver();
      tellTheTest(marker);
    };
    put(12, 'X');
    handOverAt(3, 1, "<a>");  // row 12 shows
    put(5, 'Y');
    handOverAt(3, 1, "<b>");  // row 12 still shows, row 5 changed
    put(12, platform::BLANK_WORD);
    handOverAt(3, 5, "<c>");  // the lowest is row 5
    put(5, 'Y', 0);
    handOverAt(3, 5, "<d>");  // row 5 hidden: below the cursor, which is past column 1
    handOverAt(3, 1, "<e>");  // the cursor's own row
    // Twenty rows of text, then the region scrolled up ten rows, as line feeds scroll it: the
    // terminal scrolls its own rows, and the ten below come in blank.
    for (int r = 1; r <= 20; ++r) put(r, static_cast<std::uint16_t>('A' + r));
    handOverAt(3, 1, "<f>");
    for (int r = 1; r <= 24; ++r) put(r, r <= 10 ? static_cast<std::uint16_t>('A' + r + 10) : platform::BLANK_WORD);
    handOverAt(3, 1, "<g>");
  });
  ASSERT_TRUE(run.answer("\x1b[1;1R"));
  ASSERT_TRUE(run.child.waitFor("<g>"));
  const std::string& output = run.child.output();
  const std::size_t asked = output.rfind("\x1b[6n") + 4;
  TerminalDouble screen(25, 80);
  std::size_t from = asked;
  std::string rows;
  for (const std::string_view marker : {"<a>", "<b>", "<c>", "<d>", "<e>", "<f>", "<g>"}) {
    const std::size_t at = output.find(marker, from);
    ASSERT_NE(at, std::string::npos) << marker;
    screen.feed(std::string_view(output).substr(from, at - from));
    rows += std::to_string(screen.cursorRow()) + ":" + std::to_string(screen.cursorColumn()) + " ";
    from = at;
  }
  EXPECT_EQ(rows, "13:1 13:1 6:1 4:1 3:1 21:1 11:1 ");
  EXPECT_NE(output.find("\x1b[1;24r", asked), std::string::npos);  // the scroll was the terminal's
  run.child.finish();
}

// The child leads a session of its own, so its process group is orphaned and the kernel drops
// the stop: no continue comes, and the stop's own handler must take the terminal again, once.
TEST(HostTerminal, AStopThatCannotStopGivesTheTerminalBackAndTakesItAgainAtOnce) {
  PtyChild run([](std::ostream& report) {
    AttachedTerminal t;
    tellTheTest("<attached>");
    std::raise(SIGTSTP);
    termios now{};
    tcgetattr(STDIN_FILENO, &now);
    report << ((now.c_lflag & (ECHO | ICANON | ISIG)) == 0 ? "raw" : "cooked");
    tellTheTest("<after>");
  });
  ASSERT_TRUE(run.answer("\x1b[1;1R"));
  ASSERT_TRUE(run.child.waitFor("<attached>"));
  ASSERT_TRUE(run.child.waitFor("<after>"));
  EXPECT_EQ(run.child.finish(), "raw");
  const std::string& output = run.child.output();
  const std::string stop = output.substr(output.find("<attached>"), output.find("<after>") - output.find("<attached>"));
  EXPECT_NE(stop.find(TerminalRenderer::leaveSequence()), std::string::npos);
  const std::string_view enter = TerminalRenderer::enterSequence();
  ASSERT_NE(stop.find(enter), std::string::npos);
  EXPECT_EQ(stop.find(enter), stop.rfind(enter));
  EXPECT_GT(stop.find(enter), stop.find(TerminalRenderer::leaveSequence()));
}

TEST(HostTerminal, WithoutATerminalShowsNothingAndNoKeyComes) {
  TerminalChild child(nullptr, [](std::ostream& report) {
    volatile std::sig_atomic_t breakRequest = 0;
    int waits = 0;
    MemoryFiles files;
    HostTerminal terminal(breakRequest, {}, [&waits] { ++waits; });
    Machine machine(terminal, files);
    terminal.attach(machine);
    terminal.present(true);
    const auto start = Clock::now();
    terminal.pollKeys(machine.keyboard(), 2000);
    const bool returnedAtOnce = Clock::now() - start < std::chrono::milliseconds(500);
    terminal.bell();
    report << terminal.keyboardGone() << returnedAtOnce << machine.keyboard().hasTypeAhead() << ' ' << waits << ' '
           << int{machine.display().crtGetMode()} << ' ' << machine.display().cursorCell();
  });
  EXPECT_EQ(child.finish(), "110 1 0 0");
}

}  // namespace
}  // namespace kavrin::testing
