// The real binary against what a Unix machine can throw at it: closed standard descriptors,
// links planted to lead outside the directory, read-only files, FIFOs, a file-size limit, pipes
// that never speak or are never read, job control and the signals that end a process. Each run
// checks that LIST.ARC is as it was and, where a terminal is involved, that the terminal's
// settings and auto-wrap are given back.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "binary_run.hpp"
#include "conversion/messages.hpp"
#include "frame/frame.hpp"
#include "platform/host/terminal/terminal_renderer.hpp"
#include "temp_directory.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using platform::TempDirectory;

const std::string PROMPT_SHOWN = "出力しますか:";  // the end of the prompt as the terminal shows it

using platform::hostFileBytes;
using platform::putHostFile;

std::string database(int records) {
  std::string db;
  for (int i = 1; i <= records; ++i) db += record("FILE" + std::to_string(i) + ".LZH", "  1234", "93-01-02", "USER01", "subject");
  return db;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The listing without its stamp line (the date and time of the run).
std::string withoutStamp(const std::string& listing) {
  const auto first = listing.find("\r\n");
  const auto second = first == std::string::npos ? first : listing.find("\r\n", first + 2);
  return second == std::string::npos ? listing : listing.substr(0, first) + listing.substr(second);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// ---- closed standard descriptors ----

struct ClosedCase {
  const char* what;
  std::vector<int> closed;
};

struct RunResult {
  std::optional<int> status;
  std::string database;
  std::string listing;  // without its stamp; empty when there is none
  std::set<std::string> names;
};

// One run with the given descriptors closed, or (nulled) put on /dev/null instead.
RunResult runWith(bool terminal, const std::vector<int>& descriptors, bool nulled) {
  TempDirectory dir;
  const std::string db = database(3);
  putHostFile(dir.path() + "/LIST.ARC", db);
  Launch launch;
  launch.dir = dir.path();
  launch.terminal = terminal;
  const bool inputGone = std::count(descriptors.begin(), descriptors.end(), 0) != 0;
  const bool outputGone = std::count(descriptors.begin(), descriptors.end(), 1) != 0;
  if (!terminal) {
    launch.input = Launch::Input::BYTES;
    launch.inputBytes = "out.txt\n";
    launch.output = Launch::Output::FILE;
  }
  if (nulled) {
    if (inputGone) launch.input = Launch::Input::DEV_NULL;
    if (outputGone) launch.output = Launch::Output::DEV_NULL;
    launch.errorToNull = std::count(descriptors.begin(), descriptors.end(), 2) != 0;
  } else {
    launch.closed = descriptors;
  }
  BinaryRun run(launch);
  RunResult result;
  if (!run.started()) return result;
  if (terminal && !inputGone) {
    EXPECT_TRUE(run.waitForAttach());
    // While it waits for the name: each closed descriptor is /dev/null, not a file of the run.
    for (const int fd : descriptors) {
      const std::string link = "/proc/" + std::to_string(run.pid()) + "/fd/" + std::to_string(fd);
      std::error_code error;
      EXPECT_EQ(std::filesystem::read_symlink(link, error).string(), "/dev/null") << fd;
    }
    run.type("out.txt\r");
  }
  result.status = run.endStatus();
  result.database = hostFileBytes(dir.path() + "/LIST.ARC");
  if (std::filesystem::exists(dir.path() + "/OUT.TXT")) result.listing = withoutStamp(hostFileBytes(dir.path() + "/OUT.TXT"));
  result.names = namesIn(dir.path());
  result.names.erase("stdout");
  result.names.erase("stderr");
  if (terminal) {
    EXPECT_TRUE(sameTerminalSettings(run.settings(), run.settingsBefore()));
    EXPECT_TRUE(run.autoWrapOn());
  }
  return result;
}

TEST(ClosedStandardDescriptors, RunAsWithNullThereAndNeverTouchTheDatabase) {
  const std::vector<ClosedCase> cases = {
      {"stdin", {0}}, {"stdout", {1}}, {"stdin and stdout", {0, 1}}, {"stderr", {2}}};
  for (const bool terminal : {true, false}) {
    for (const ClosedCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (terminal ? " closed, on a terminal" : " closed, no terminal"));
      const RunResult closed = runWith(terminal, c.closed, false);
      const RunResult expected = runWith(terminal, c.closed, true);
      ASSERT_TRUE(closed.status.has_value());
      EXPECT_EQ(closed.status, expected.status);
      EXPECT_EQ(closed.database, database(3));
      EXPECT_EQ(closed.listing, expected.listing);
      EXPECT_EQ(closed.names, expected.names);
      // Where a name can be read, the listing is the whole one.
      const bool inputGone = std::count(c.closed.begin(), c.closed.end(), 0) != 0;
      if (!inputGone) {
        EXPECT_TRUE(contains(closed.listing, "FILE3.LZH    :   1234 : 93-01-02 : USER01 : subject\r\n"));
      }
    }
  }
}

// ---- links, read-only files, FIFOs, limits: runs without a terminal, the name from a pipe ----

class PlantedDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(work_.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(outside_.c_str(), 0700), 0);
    putHostFile(work_ + "/LIST.ARC", database(2));
  }

  // Runs kavrin in the work directory with `name` typed; what it showed (standard output).
  std::string run(const std::string& name, Launch launch = {}) {
    launch.dir = work_;
    launch.input = Launch::Input::BYTES;
    launch.inputBytes = name + "\n";
    if (launch.output == Launch::Output::TERMINAL) launch.output = Launch::Output::FILE;
    BinaryRun binary(launch);
    status_ = binary.endStatus();
    return hostFileBytes(work_ + "/stdout");
  }

  TempDirectory top_;
  std::string work_ = top_.path() + "/work";
  std::string outside_ = top_.path() + "/outside";
  std::optional<int> status_;
};

TEST_F(PlantedDirectory, LinksThatLeaveAreRefusedAndLinksInsideWork) {
  putHostFile(outside_ + "/victim", "victim's bytes");
  ASSERT_EQ(::chmod((outside_ + "/victim").c_str(), 0600), 0);
  putHostFile(outside_ + "/secret", std::string(512, 'S'));
  ASSERT_EQ(::mkdir((work_ + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("../outside/victim", (work_ + "/LIST.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("../outside/new", (work_ + "/DANG.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (work_ + "/escdir").c_str()), 0);
  ASSERT_EQ(::symlink(top_.path().c_str(), (work_ + "/ABS").c_str()), 0);
  ASSERT_EQ(::symlink("sub/../sub/IN.TXT", (work_ + "/INSIDE.TXT").c_str()), 0);
  struct Case {
    std::string name;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"list.txt", conversion::MSG_BAD_NAME},
      {"dang.txt", conversion::MSG_BAD_NAME},
      {"escdir\\new.txt", conversion::MSG_BAD_NAME},
      {"escdir\\victim", conversion::MSG_BAD_NAME},
      {"abs\\outside\\x.txt", conversion::MSG_BAD_NAME},
      {"inside.txt", conversion::MSG_WRITTEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(contains(run(c.name), c.message));
    EXPECT_EQ(status_.has_value() && WIFEXITED(*status_), true);
  }
  EXPECT_EQ(hostFileBytes(outside_ + "/victim"), "victim's bytes");
  EXPECT_EQ(namesIn(outside_), (std::set<std::string>{"victim", "secret"}));
  EXPECT_TRUE(contains(hostFileBytes(work_ + "/sub/IN.TXT"), "FILE2.LZH"));
  EXPECT_EQ(hostFileBytes(work_ + "/LIST.ARC"), database(2));

  // A database that is a link out of the directory is not there.
  ASSERT_EQ(::rename((work_ + "/LIST.ARC").c_str(), (work_ + "/REAL.ARC").c_str()), 0);
  ASSERT_EQ(::symlink("../outside/secret", (work_ + "/LIST.ARC").c_str()), 0);
  EXPECT_TRUE(contains(run("copy.txt"), conversion::MSG_NO_DATABASE));
  EXPECT_FALSE(std::filesystem::exists(work_ + "/COPY.TXT"));
  // One that stays inside is read.
  ASSERT_EQ(::unlink((work_ + "/LIST.ARC").c_str()), 0);
  ASSERT_EQ(::symlink("sub/../REAL.ARC", (work_ + "/LIST.ARC").c_str()), 0);
  EXPECT_TRUE(contains(run("copy.txt"), conversion::MSG_WRITTEN));
  EXPECT_TRUE(contains(hostFileBytes(work_ + "/COPY.TXT"), "FILE2.LZH"));
}

TEST_F(PlantedDirectory, AFileWithoutAWriteBitIsReadOnlyForEveryone) {
  putHostFile(work_ + "/RO.TXT", "kept");
  ASSERT_EQ(::chmod((work_ + "/RO.TXT").c_str(), 0444), 0);
  EXPECT_TRUE(contains(run("ro.txt"), conversion::MSG_BAD_NAME));
  EXPECT_EQ(hostFileBytes(work_ + "/RO.TXT"), "kept");
  // A read-only database is read all the same.
  ASSERT_EQ(::chmod((work_ + "/LIST.ARC").c_str(), 0444), 0);
  EXPECT_TRUE(contains(run("out.txt"), conversion::MSG_WRITTEN));
  EXPECT_TRUE(contains(hostFileBytes(work_ + "/OUT.TXT"), "FILE2.LZH"));
  EXPECT_EQ(hostFileBytes(work_ + "/LIST.ARC"), database(2));
}

TEST_F(PlantedDirectory, FifosNeverHangTheRun) {
  // A FIFO as the listing, with nobody reading it: refused at once.
  ASSERT_EQ(::mkfifo((work_ + "/FIFO.TXT").c_str(), 0666), 0);
  EXPECT_TRUE(contains(run("fifo.txt"), conversion::MSG_BAD_NAME));
  ASSERT_TRUE(status_.has_value());
  EXPECT_TRUE(WIFEXITED(*status_));
  // A FIFO as LIST.ARC has no length, as a DOS device has none: no records.
  ASSERT_EQ(::unlink((work_ + "/LIST.ARC").c_str()), 0);
  ASSERT_EQ(::mkfifo((work_ + "/LIST.ARC").c_str(), 0666), 0);
  EXPECT_TRUE(contains(run("out.txt"), conversion::MSG_NO_RECORDS));
  ASSERT_TRUE(status_.has_value());
  EXPECT_TRUE(WIFEXITED(*status_));
}

TEST_F(PlantedDirectory, AFileSizeLimitIsAFullDisk) {
  putHostFile(work_ + "/LIST.ARC", database(100));
  Launch limited;
  limited.output = Launch::Output::DEV_NULL;
  limited.fileSizeLimit = 4096;
  (void)run("out.txt", limited);
  ASSERT_TRUE(status_.has_value());
  EXPECT_TRUE(WIFEXITED(*status_)) << "ended by signal " << WTERMSIG(*status_);
  EXPECT_EQ(std::filesystem::file_size(work_ + "/OUT.TXT"), 4096u);
  EXPECT_EQ(hostFileBytes(work_ + "/LIST.ARC"), database(100));
}

// ---- stops while a pipe waits ----

TEST_F(PlantedDirectory, AStopEndsAWaitForASilentPipeOrAReaderThatNeverReads) {
  struct Case {
    const char* what;
    Launch::Input input;
    Launch::Output output;
    int signal;
  };
  putHostFile(work_ + "/LIST.ARC", database(20000));
  const Case cases[] = {
      {"name from a silent pipe, SIGTERM", Launch::Input::SILENT_PIPE, Launch::Output::FILE, SIGTERM},
      {"name from a silent pipe, SIGINT", Launch::Input::SILENT_PIPE, Launch::Output::FILE, SIGINT},
      {"output to a pipe nobody reads, SIGHUP", Launch::Input::BYTES, Launch::Output::UNREAD_PIPE, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Launch launch;
    launch.dir = work_;
    launch.input = c.input;
    launch.inputBytes = "out.txt\n";
    launch.output = c.output;
    BinaryRun binary(launch);
    ASSERT_TRUE(binary.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(binary.nextStatus(0).has_value()) << "kavrin did not wait";
    ::kill(binary.pid(), c.signal);
    const auto status = binary.endStatus(2000);
    ASSERT_TRUE(status.has_value()) << "kavrin still waits";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 128 + c.signal);  // a break by that signal
    if (c.output == Launch::Output::FILE) {
      EXPECT_TRUE(contains(hostFileBytes(work_ + "/stdout"), frame::MSG_BREAK));
    }
    EXPECT_EQ(hostFileBytes(work_ + "/LIST.ARC"), database(20000));
  }
}

// A stop that the parent had ignored (nohup, `trap '' INT TERM`, a background job of a shell
// without job control) stays ignored: sent in the record loop, held there by a reader of the
// progress that has not read yet, it ends nothing, and the run writes its listing whole.
TEST_F(PlantedDirectory, AStopIgnoredWhenKavrinStartsStaysIgnored) {
  constexpr int RECORDS = 20000;
  putHostFile(work_ + "/LIST.ARC", database(RECORDS));
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    std::filesystem::remove(work_ + "/OUT.TXT");
    Launch launch;
    launch.dir = work_;
    launch.input = Launch::Input::BYTES;
    launch.inputBytes = "out.txt\n";
    launch.output = Launch::Output::UNREAD_PIPE;
    launch.under = {"sh", "-c", "trap '' " + std::to_string(signal) + "; exec \"$0\""};
    BinaryRun binary(launch);
    ASSERT_TRUE(binary.started());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_FALSE(binary.nextStatus(0).has_value()) << "kavrin did not wait for its reader";
    ASSERT_EQ(::kill(binary.pid(), signal), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string shown = binary.readOutputAndClose(std::size_t{1} << 28, 20000);
    const auto status = binary.endStatus(5000);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_FALSE(contains(shown, frame::MSG_BREAK));
    EXPECT_TRUE(contains(shown, "OUT.TXT" + std::string(conversion::MSG_WRITTEN)));
    std::string last = "FILE" + std::to_string(RECORDS) + ".LZH";
    last.resize(12, ' ');
    EXPECT_TRUE(contains(hostFileBytes(work_ + "/OUT.TXT"), last + " :   1234 : 93-01-02 : USER01 : subject\r\n\r\n"));
  }
}

// ---- the terminal under job control and fatal signals ----

class OnATerminal : public ::testing::Test {
 protected:
  void SetUp() override { putHostFile(dir_.path() + "/LIST.ARC", database(2)); }
  Launch launch() const {
    Launch l;
    l.dir = dir_.path();
    l.terminal = true;
    return l;
  }
  TempDirectory dir_;
};

TEST_F(OnATerminal, AStopGivesTheTerminalBackAndTheContinueTakesItAndRepaints) {
  BinaryRun run(launch());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.waitFor(PROMPT_SHOWN)) << run.output();
  run.type("ab");
  ASSERT_TRUE(run.waitFor("ab")) << run.output();
  const termios raw = run.settings();
  EXPECT_FALSE(sameTerminalSettings(raw, run.settingsBefore()));

  const std::size_t beforeStop = run.output().size();
  ASSERT_EQ(::kill(run.pid(), SIGTSTP), 0);
  const auto stopped = run.nextStatus();
  ASSERT_TRUE(stopped.has_value());
  EXPECT_TRUE(WIFSTOPPED(*stopped));
  // Given back whole: colours, cursor form and visibility, auto-wrap.
  EXPECT_TRUE(run.waitFor(std::string(platform::TerminalRenderer::leaveSequence()), 1000, beforeStop));
  EXPECT_TRUE(sameTerminalSettings(run.settings(), run.settingsBefore()));
  EXPECT_TRUE(run.autoWrapOn());

  const std::size_t before = run.output().size();
  ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
  const auto continued = run.nextStatus();
  ASSERT_TRUE(continued.has_value());
  EXPECT_TRUE(WIFCONTINUED(*continued));
  // The whole screen again, the typed text with it, and raw mode and auto-wrap off once more.
  ASSERT_TRUE(run.waitFor("\x1b[?7l", 2000, before));
  EXPECT_TRUE(run.waitFor("ＲＩＶＡＮ用", 2000, before));
  EXPECT_TRUE(run.waitFor(PROMPT_SHOWN + "ab", 2000, before)) << run.output().substr(before);
  EXPECT_TRUE(sameTerminalSettings(run.settings(), raw));
  EXPECT_FALSE(run.autoWrapOn());
  // Taken once: the terminal hears the enter sequence a single time per continue.
  run.waitFor("\x1b[?7h", 300, before);
  const std::string afterContinue = run.output().substr(before);
  std::size_t enters = 0;
  for (std::size_t at = afterContinue.find(platform::TerminalRenderer::enterSequence()); at != std::string::npos;
       at = afterContinue.find(platform::TerminalRenderer::enterSequence(), at + 1)) {
    ++enters;
  }
  EXPECT_EQ(enters, 1u);

  run.type("c\r");
  const auto status = run.endStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/ABC"));
  EXPECT_TRUE(sameTerminalSettings(run.settings(), run.settingsBefore()));
  EXPECT_TRUE(run.autoWrapOn());
}

TEST_F(OnATerminal, AFatalSignalGivesTheTerminalBackAndEndsTheProcessWithIt) {
  std::vector<int> signals = {SIGQUIT, SIGUSR1, SIGALRM, SIGUSR2, SIGXCPU, SIGRTMIN + 2};
  // A sanitizer's own handler takes SIGSEGV after kavrin's and ends the process its own way.
  if (!UNDER_ADDRESS_SANITIZER) signals.push_back(SIGSEGV);
  for (const int signal : signals) {
    SCOPED_TRACE(strsignal(signal));
    BinaryRun run(launch());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitFor(PROMPT_SHOWN)) << run.output();
    ASSERT_EQ(::kill(run.pid(), signal), 0);
    const auto status = run.endStatus();
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFSIGNALED(*status));
    EXPECT_EQ(WTERMSIG(*status), signal);
    EXPECT_TRUE(sameTerminalSettings(run.settings(), run.settingsBefore()));
    EXPECT_TRUE(run.autoWrapOn());
    EXPECT_EQ(hostFileBytes(dir_.path() + "/LIST.ARC"), database(2));
  }
}

}  // namespace
}  // namespace kavrin::testing
