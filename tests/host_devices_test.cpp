// The listing on the host's devices, through runs of the real binary: printers behind
// KAVRIN_LPTn (a file, a shell command), a serial port on a pseudo-terminal, FIFOs, the console
// with standard output redirected; and the waits of a device that takes nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "conversion/messages.hpp"
#include "frame/frame.hpp"
#include "platform/host/files/host_dos_files.hpp"
#include "binary_run.hpp"
#include "temp_directory.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using platform::TempDirectory;

using platform::hostFileBytes;
using platform::putHostFile;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Two records; the first holds CR, LF and 1Ah inside its subject.
const std::string DATABASE = record("HELLO.LZH", "  1234", "93-01-02", "USER01", "a\rb\nc\x1A" "d") +
                             record("README.DOC", " 56789", "93-01-03", "", "");
// The listing without its stamp line, which has the host's date and time.
const std::string BODY = "[ FILENAME ]   [SIZE]   [ DATE ]   [CALL]   [ SUBJECT ]\r\n"
                         "HELLO.LZH    :   1234 : 93-01-02 : USER01 : a\rb\nc\x1A" "d\r\n"
                         "README.DOC   :  56789 : 93-01-03 :        :\r\n\r\n";

// What a device got, from the column header on (the head's first lines carry the date).
std::string fromHeader(const std::string& bytes) {
  const auto at = bytes.find("[ FILENAME ]");
  return at == std::string::npos ? "(no header) " + bytes : bytes.substr(at);
}

// One run of kavrin in `dir` with the typed name on standard input and standard output in the
// file "stdout" there; the environment gets `env` on top (an empty value unsets the variable).
class KavrinRun {
 public:
  KavrinRun(const std::string& dir, const std::string& typed, const std::map<std::string, std::string>& env)
      : run_(launchOf(dir, typed, env)) {}

  pid_t pid() const { return run_.pid(); }
  // The exit status (128 + signal for a signal), or NOT_ENDED when the run is still going after
  // `milliseconds`.
  int wait(int milliseconds = 10'000) {
    if (status_ != NOT_ENDED) return status_;
    if (const auto status = run_.endStatus(milliseconds)) {
      status_ = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    }
    return status_;
  }
  static constexpr int NOT_ENDED = -1;

 private:
  static Launch launchOf(const std::string& dir, const std::string& typed, const std::map<std::string, std::string>& env) {
    Launch launch;
    launch.dir = dir;
    launch.input = Launch::Input::BYTES;
    launch.inputBytes = typed + "\r";
    launch.output = Launch::Output::FILE;
    launch.environment.assign(env.begin(), env.end());
    return launch;
  }

  BinaryRun run_;
  int status_ = NOT_ENDED;
};

// Exit status of a run that ended through a failure route.
constexpr int ROUTE_STATUS = 1;

class HostDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    putHostFile(path("LIST.ARC"), DATABASE);
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string out() const { return hostFileBytes(path("stdout")); }
  bool outHas(std::string_view text) const { return out().find(text) != std::string::npos; }

  TempDirectory dir_;
};

TEST_F(HostDevices, PrintTheListingThroughTheirVariable) {
  struct Case {
    std::string typed;
    bool command;  // KAVRIN_LPTn is "|cat > file" instead of the file itself
    std::string body;
  };
  const std::string text = replaceAll(BODY, "a\rb", "a\r\nb");
  const std::vector<Case> cases = {
      {"lpt1:", false, text},
      {"LPT1:", true, text},
      {"LPT2: bin", false, BODY},
      {"LPT3:BIN", true, BODY},
      {"PRN", true, replaceAll(BODY, "\x1A", "")},
      {"sub\\lpt2.txt", false, replaceAll(BODY, "\x1A", "")},
  };
  ::mkdir(path("SUB").c_str(), 0755);
  for (const auto& c : cases) {
    const std::string unit = c.typed.find('2') != std::string::npos ? "2" : c.typed.find('3') != std::string::npos ? "3" : "1";
    const std::string printed = path("printed" + unit);
    ::unlink(printed.c_str());
    // A printer file is appended to.
    if (!c.command) putHostFile(printed, "before\r\n");
    KavrinRun run(dir_.path(), c.typed, {{"KAVRIN_LPT" + unit, c.command ? "|cat > '" + printed + "'" : printed}});
    EXPECT_EQ(run.wait(), 0) << c.typed;
    const std::string bytes = hostFileBytes(printed);
    EXPECT_EQ(fromHeader(bytes), c.body) << c.typed;
    EXPECT_EQ(bytes.rfind(c.command ? "\r\n" : "before\r\n\r\n", 0), 0u) << c.typed;
    EXPECT_TRUE(outHas(std::string(conversion::MSG_WRITTEN))) << c.typed;
  }
}

TEST_F(HostDevices, FailUnderTheRouteArmedAtThatMoment) {
  struct Case {
    std::string name;
    std::string typed;
    std::map<std::string, std::string> env;
    std::string_view message;
    std::size_t records = 2;
    // A command that ends at once may be gone before the head's first bytes or only later: the
    // route is then the one armed while the head is written, or the one of the record loop.
    bool eitherRoute = false;
  };
  ::mkfifo(path("FIFO").c_str(), 0644);
  const std::vector<Case> cases = {
      {"a printer command that exits at once, small listing", "LPT1:", {{"KAVRIN_LPT1", "|exit 3"}}, conversion::MSG_WRITE_FAILED, 2, true},
      {"a printer command that exits at once, long listing", "LPT1:", {{"KAVRIN_LPT1", "|exit 0"}}, conversion::MSG_WRITE_FAILED, 5000, true},
      {"a printer command that cannot start", "LPT1:", {{"KAVRIN_LPT1", "|no-such-command-here 2>/dev/null"}}, conversion::MSG_WRITE_FAILED, 2, true},
      {"a printer file that is full from the first byte", "LPT1:", {{"KAVRIN_LPT1", "/dev/full"}}, conversion::MSG_BAD_NAME},
      {"a printer path that does not exist", "LPT1:", {{"KAVRIN_LPT1", "/no/such/dir/printer"}}, conversion::MSG_BAD_NAME},
      {"no printer 2 at all", "LPT2:", {{"KAVRIN_LPT2", ""}}, conversion::MSG_BAD_NAME},
      {"a FIFO without a reader", "fifo", {}, conversion::MSG_BAD_NAME},
      {"a printer FIFO without a reader", "LPT1:", {{"KAVRIN_LPT1", path("FIFO")}}, conversion::MSG_BAD_NAME},
      {"no printer 1 and no lp on PATH", "LPT1:", {{"KAVRIN_LPT1", ""}, {"PATH", "/no/such/dir"}}, conversion::MSG_BAD_NAME},
      {"a device in a directory that does not exist", "nosuch\\prn", {}, conversion::MSG_BAD_NAME},
      {"a serial port that is not there", "COM2:", {{"KAVRIN_COM2", "/no/such/tty"}}, conversion::MSG_BAD_NAME},
      {"a serial port that is no tty", "COM1:", {{"KAVRIN_COM1", "/dev/null"}}, conversion::MSG_BAD_NAME},
  };
  for (const auto& c : cases) {
    std::string database;
    for (std::size_t k = 0; k < c.records; ++k) database += record("F" + std::to_string(k), "1", "93-01-02", "C", "subject");
    putHostFile(path("LIST.ARC"), database);
    const auto start = Clock::now();
    KavrinRun run(dir_.path(), c.typed, c.env);
    EXPECT_EQ(run.wait(), ROUTE_STATUS) << c.name;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << c.name;
    const bool head = c.eitherRoute && outHas(std::string(conversion::MSG_BAD_NAME));
    EXPECT_TRUE(head || outHas(std::string(c.message))) << c.name << ": " << replaceAll(out(), "\r", "|");
    EXPECT_FALSE(outHas(std::string(conversion::MSG_WRITTEN))) << c.name;
  }
}

TEST_F(HostDevices, PrinterOneIsLpWhenNothingElseIsSet) {
  ::mkdir(path("bin").c_str(), 0755);
  putHostFile(path("bin/lp"), "#!/bin/sh\ncat > '" + path("printed") + "'\n");
  ::chmod(path("bin/lp").c_str(), 0755);
  KavrinRun run(dir_.path(), "LPT1:", {{"KAVRIN_LPT1", ""}, {"PATH", path("bin") + ":/usr/bin:/bin"}});
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(fromHeader(hostFileBytes(path("printed"))), replaceAll(BODY, "a\rb", "a\r\nb"));
}

TEST_F(HostDevices, ADeviceNameIsTheDeviceWhateverFileHasTheName) {
  putHostFile(path("NUL.TXT"), "old");
  KavrinRun run(dir_.path(), "nul.txt", {});
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(hostFileBytes(path("NUL.TXT")), "old");
  EXPECT_TRUE(outHas("NUL.TXT" + std::string(conversion::MSG_WRITTEN)));
}

TEST_F(HostDevices, WriteAFifoWithAReader) {
  ::mkfifo(path("FIFO").c_str(), 0644);
  std::string got;
  std::thread reader([&] {
    const int fd = ::open(path("FIFO").c_str(), O_RDONLY);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
  });
  // The reader is there before the open.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  KavrinRun run(dir_.path(), "Fifo", {});
  EXPECT_EQ(run.wait(), 0);
  reader.join();
  EXPECT_EQ(fromHeader(got), replaceAll(BODY, "\x1A", ""));
  struct stat st {};
  ASSERT_EQ(::stat(path("FIFO").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(HostDevices, AStopSignalEndsAWaitForAFifoThatTakesNothing) {
  ::mkfifo(path("FIFO").c_str(), 0644);
  // A reader that never reads: the FIFO fills and the writer has to wait.
  const int reader = ::open(path("FIFO").c_str(), O_RDONLY | O_NONBLOCK);
  std::string database;
  for (int k = 0; k < 5000; ++k) database += record("F" + std::to_string(k), "1", "93-01-02", "C", "subject");
  putHostFile(path("LIST.ARC"), database);
  KavrinRun run(dir_.path(), "FIFO", {});
  EXPECT_EQ(run.wait(500), KavrinRun::NOT_ENDED) << "the run waits for the FIFO";
  const auto start = Clock::now();
  ::kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait(3000), 128 + SIGTERM) << "a break by the signal";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(outHas(std::string(frame::MSG_BREAK))) << out();
  ::close(reader);
}

TEST_F(HostDevices, DeliverTheConsoleOnRedirectedStandardOutput) {
  KavrinRun run(dir_.path(), "CONS:", {});
  EXPECT_EQ(run.wait(), 0);
  // The record lines come each right behind its progress line.
  const std::string o = out();
  EXPECT_NE(o.find("[ FILENAME ]   [SIZE]   [ DATE ]   [CALL]   [ SUBJECT ]\r\n"), std::string::npos) << o;
  EXPECT_NE(o.find(std::string(35, ' ') + "README.DOC   :  56789 : 93-01-03 :        :\r\n\r\n"), std::string::npos) << o;
}

// The test holds the master of a pseudo-terminal; KAVRIN_COM1 names its slave.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slaveName_ = ::ptsname(master_);
    // Held open by the test, so that the line stays up between the runs and its settings can be read.
    slave_ = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  bool ok() const { return slave_ >= 0; }
  const std::string& slaveName() const { return slaveName_; }
  termios settings() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  void set(const termios& t) { ::tcsetattr(slave_, TCSANOW, &t); }
  // What the master has to read, waiting up to `milliseconds` for the first byte.
  std::string read(std::size_t most, int milliseconds) {
    std::string got;
    pollfd ready{master_, POLLIN, 0};
    while (got.size() < most && ::poll(&ready, 1, got.empty() ? milliseconds : 200) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, most - got.size()));
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slaveName_;
};

TEST_F(HostDevices, DriveASerialPortWithTheTypedSettingsAndGiveThemBack) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  termios before = pty.settings();
  ::cfsetispeed(&before, B2400);
  ::cfsetospeed(&before, B2400);
  pty.set(before);
  before = pty.settings();
  // Enough lines that the port holds the run until the test reads them.
  std::string database = DATABASE;
  for (int k = 0; k < 400; ++k) database += record("F" + std::to_string(k), "1", "93-01-02", "C", std::string(34, 'x'));
  putHostFile(path("LIST.ARC"), database);
  KavrinRun run(dir_.path(), "COM1:19200, e ,7,2", {{"KAVRIN_COM1", pty.slaveName()}});
  std::string got = pty.read(1024, 5000);
  EXPECT_EQ(run.wait(200), KavrinRun::NOT_ENDED) << "the run waits for the line";
  const termios during = pty.settings();
  EXPECT_EQ(::cfgetospeed(&during), static_cast<speed_t>(B19200));
  // A pseudo-terminal keeps the speed and the stop bits it is given, but always reads eight
  // bits without parity back.
  EXPECT_EQ(during.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
  EXPECT_NE(during.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u) << "raw: the bytes go out as they are";
  got += pty.read(SIZE_MAX, 2000);
  EXPECT_EQ(run.wait(), 0);
  const termios after = pty.settings();
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  const std::string body = replaceAll(BODY, "\r\n", "\r");
  EXPECT_EQ(fromHeader(got).substr(0, body.size() - 1), body.substr(0, body.size() - 1));
  EXPECT_EQ(got.find('\n', got.find("[ FILENAME ]")), got.find("a\rb\n") + 3) << "CR alone ends the lines";
  EXPECT_EQ(got.substr(got.size() - 2), "\r\r");
}

TEST(SerialLine, TakesTheTypedSpeedParitySizeAndStopBits) {
  struct Case {
    platform::SerialSettings settings;
    speed_t speed;
    tcflag_t flags;  // of CSIZE, PARENB, PARODD and CSTOPB
  };
  const std::vector<Case> cases = {
      {{9600, 'N', 8, 1}, B9600, CS8},
      {{19200, 'E', 7, 1}, B19200, CS7 | PARENB},
      {{1200, 'O', 5, 2}, B1200, CS5 | PARENB | PARODD | CSTOPB},
      {{110, 'N', 6, 2}, B110, CS6 | CSTOPB},
      {{115200, 'E', 8, 2}, B115200, CS8 | PARENB | CSTOPB},
  };
  termios start{};
  start.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CLOCAL | CREAD;
  for (const auto& c : cases) {
    const auto line = platform::lineSettings(start, c.settings);
    ASSERT_TRUE(line) << c.settings.speed;
    EXPECT_EQ(::cfgetospeed(&*line), c.speed) << c.settings.speed;
    EXPECT_EQ(::cfgetispeed(&*line), c.speed) << c.settings.speed;
    EXPECT_EQ(line->c_cflag & (CSIZE | PARENB | PARODD | CSTOPB), c.flags) << c.settings.speed;
    EXPECT_EQ(line->c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD)) << "kept";
  }
  EXPECT_FALSE(platform::lineSettings(start, {9601, 'N', 8, 1}));
  EXPECT_FALSE(platform::lineSettings(start, {9600, 'N', 9, 1}));
}

// A device that takes nothing is not ready after the timeout; a fault met by gathered bytes is
// reported by the next write or the close.
class DeviceTimeouts : public ::testing::Test, public platform::CriticalErrorHandler {
 protected:
  // A FIFO in the working directory with a reader that reads nothing, opened as the listing.
  void SetUp() override {
    const std::string fifo = dir_.path() + "/FIFO";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    reader_ = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    files_.setCriticalErrorHandler(this);
    const auto opened = files_.open("A:\\FIFO", platform::Access::WRITE);
    ASSERT_TRUE(opened.ok());
    handle_ = opened.value;
  }
  void TearDown() override {
    if (reader_ >= 0) ::close(reader_);
  }
  void readerGoes() { ::close(std::exchange(reader_, -1)); }
  // Writes blocks of 60,000 bytes until one fails, at most `blocks`; the error.
  platform::DosError writeBlocks(int blocks) {
    const std::string block(60'000, 'x');
    platform::DosError error = platform::DosError::NONE;
    for (int k = 0; k < blocks && error == platform::DosError::NONE; ++k) {
      error = files_.write(handle_, block.data(), static_cast<std::uint16_t>(block.size())).error;
    }
    return error;
  }
  void onCriticalError(const platform::CriticalError& error) override { seen.push_back(error); }

  std::vector<platform::CriticalError> seen;
  TempDirectory dir_;
  platform::HostDosFiles files_{dir_.path()};
  int reader_ = -1;
  platform::Handle handle_ = 0;
};

TEST_F(DeviceTimeouts, ADeviceThatTakesNothingIsNotReadyAfterTheTimeout) {
  files_.setDeviceWaits({300, nullptr});
  const auto start = Clock::now();
  platform::DosError error = writeBlocks(20);
  if (error == platform::DosError::NONE) error = files_.close(handle_);
  EXPECT_EQ(error, platform::DosError::DRIVE_NOT_READY);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].characterDevice);
}

TEST_F(DeviceTimeouts, AReaderThatWentAwayIsAWriteFaultReportedOnce) {
  EXPECT_TRUE(files_.write(handle_, "first", 5).ok());
  EXPECT_TRUE(files_.write(handle_, "gathered", 8).ok());
  readerGoes();
  // The gathered bytes meet the broken pipe at the close, which says so.
  EXPECT_EQ(files_.close(handle_), platform::DosError::WRITE_FAULT);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].error, platform::DosError::WRITE_FAULT);
}

TEST_F(DeviceTimeouts, AFaultThatAWriteReportedIsNotReportedAgainByTheClose) {
  EXPECT_TRUE(files_.write(handle_, "first", 5).ok());
  readerGoes();
  // The write that meets the gathered bytes' fault fails, and so does every later one.
  EXPECT_EQ(writeBlocks(4), platform::DosError::WRITE_FAULT);
  EXPECT_EQ(files_.write(handle_, "more", 4).error, platform::DosError::WRITE_FAULT);
  EXPECT_EQ(files_.close(handle_), platform::DosError::NONE);
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace kavrin::testing
