// The reason for a failure, through runs of the real binary: each route met by a real fault of the
// host (a link that leads outside, a directory, a full disk and an unreadable record that strace
// injects, a printer command that fails, a port that is no terminal), the screen keeping its
// message and status, and one line on standard error that says what was done to the host.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "conversion/messages.hpp"
#include "binary_run.hpp"
#include "temp_directory.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using platform::hostFileBytes;
using platform::putHostFile;
using platform::TempDirectory;

std::string err(int hostErrno) { return std::strerror(hostErrno); }

// Records whose listing lines are 78 bytes, 80 with their CR LF: the record that a block's write
// belongs to can be counted.
std::string records(int count) {
  std::string database;
  for (int k = 0; k < count; ++k) database += record("F" + std::to_string(k), "123456", "93-01-02", "USER01", std::string(40, 'x'));
  return database;
}

class FailureReasons : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  TempDirectory dir_;
};

struct Case {
  std::string name;
  std::function<void(const std::string& dir, const std::string& outside)> prepare;  // what is done to the host
  std::string typed;
  std::vector<std::pair<std::string, std::string>> environment;
  std::string_view message;  // the route's message on the screen; empty: none
  int status;
  std::string reason;  // all of standard error
  // strace, where it injects the host's fault into calls on the files of the run's directory.
  std::function<std::vector<std::string>(const std::string& dir)> under = nullptr;
};

TEST_F(FailureReasons, EachRouteSaysWhatHappenedOnTheHost) {
  const std::string database = records(300);
  const auto withDatabase = [database](const std::string& dir, const std::string&) { putHostFile(dir + "/LIST.ARC", database); };
  std::vector<Case> cases = {
      {"no LIST.ARC", [](const std::string&, const std::string&) {}, "OUT.TXT", {}, conversion::MSG_NO_DATABASE, 1,
       "kavrin: LIST.ARC: open: " + err(ENOENT) + "\n"},
      {"LIST.ARC a link that leads outside",
       [database](const std::string& dir, const std::string& outside) {
         putHostFile(outside + "/LIST.ARC", database);
         ASSERT_EQ(::symlink((outside + "/LIST.ARC").c_str(), (dir + "/LIST.ARC").c_str()), 0);
       },
       "OUT.TXT", {}, conversion::MSG_NO_DATABASE, 1, "kavrin: LIST.ARC: a symbolic link that leads outside this directory\n"},
      {"LIST.ARC a directory", [](const std::string& dir, const std::string&) { ::mkdir((dir + "/LIST.ARC").c_str(), 0755); },
       "OUT.TXT", {}, conversion::MSG_NO_DATABASE, 1, "kavrin: LIST.ARC: open: " + err(EISDIR) + "\n"},
      {"a database of 2 GiB",
       [](const std::string& dir, const std::string&) {
         const int fd = ::open((dir + "/LIST.ARC").c_str(), O_CREAT | O_WRONLY, 0644);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, off_t{1} << 31), 0);
         ::close(fd);
       },
       "OUT.TXT", {}, conversion::MSG_WRITE_FAILED, 1, "kavrin: LIST.ARC: 2 GiB or more, longer than a DOS file can be\n"},
      {"the listing named as a directory",
       [withDatabase](const std::string& dir, const std::string& outside) {
         withDatabase(dir, outside);
         ::mkdir((dir + "/sub").c_str(), 0755);
       },
       "SUB", {}, conversion::MSG_BAD_NAME, 1, "kavrin: sub: open: " + err(EISDIR) + "\n"},
      {"the listing in a directory that is not there", withDatabase, "NODIR\\OUT.TXT", {}, conversion::MSG_BAD_NAME, 1,
       "kavrin: NODIR/OUT.TXT: open: " + err(ENOENT) + "\n"},
      {"a FIFO that nobody reads",
       [withDatabase](const std::string& dir, const std::string& outside) {
         withDatabase(dir, outside);
         ASSERT_EQ(::mkfifo((dir + "/FIFO.OUT").c_str(), 0644), 0);
       },
       "FIFO.OUT", {}, conversion::MSG_BAD_NAME, 1, "kavrin: FIFO.OUT: a FIFO that nobody reads\n"},
      {"a name the rules refuse", withDatabase, "A*B", {}, conversion::MSG_BAD_NAME, 1,
       "kavrin: A*B: not a name or device settings that DOS takes\n"},
      {"the database named as the listing", withDatabase, "list.arc", {}, conversion::MSG_BAD_NAME, 1,
       "kavrin: LIST.ARC: the database itself, which the listing may not be written over\n"},
      {"a printer that is not set", withDatabase, "LPT2:", {{"KAVRIN_LPT2", ""}}, conversion::MSG_BAD_NAME, 1,
       "kavrin: LPT2: no printer: KAVRIN_LPT2 is not set\n"},
      {"a printer file that cannot be made", withDatabase, "PRN", {{"KAVRIN_LPT1", "/nonexistent/printer"}},
       conversion::MSG_BAD_NAME, 1, "kavrin: LPT1: /nonexistent/printer: " + err(ENOENT) + "\n"},
      {"a printer command that fails, its errors on kavrin's",
       withDatabase, "LPT1:", {{"KAVRIN_LPT1", "|cat > /dev/null; echo 'out of toner' >&2; exit 3"}}, conversion::MSG_WRITE_FAILED, 1,
       "out of toner\nkavrin: LPT1: \"cat > /dev/null; echo 'out of toner' >&2; exit 3\" ended with status 3\n"},
      // The listing fits in the pipe, and the close finds it all still there: the head's 97
      // bytes, 300 lines of 80 and the tail's 2.
      {"a printer command that ends before reading", withDatabase, "LPT1:", {{"KAVRIN_LPT1", "|sleep 0.3; exit 0"}},
       conversion::MSG_WRITE_FAILED, 1, "kavrin: LPT1: \"sleep 0.3; exit 0\" ended with status 0 before reading the last 24099 bytes\n"},
      {"a serial port that is no terminal",
       [withDatabase](const std::string& dir, const std::string& outside) {
         withDatabase(dir, outside);
         putHostFile(dir + "/plain", "");
       },
       "COM1:", {{"KAVRIN_COM1", "plain"}}, conversion::MSG_BAD_NAME, 1, "kavrin: COM1: plain: not a terminal, so no serial port\n"},
      // Nothing on standard error where nothing failed, the operator typed no name or there are
      // no records.
      {"a run that ends well", withDatabase, "OUT.TXT", {}, conversion::MSG_WRITTEN, 0, ""},
      {"an empty name", withDatabase, "", {}, conversion::MSG_ABORTED, 0, ""},
      {"no records", [](const std::string& dir, const std::string&) { putHostFile(dir + "/LIST.ARC", ""); }, "OUT.TXT", {},
       conversion::MSG_NO_RECORDS, 0, ""},
  };
  if (straceInjects()) {
    // The disk takes no space set aside, and then the third 512-byte block: the head's 97 bytes
    // and 18 lines of 80 reach 1,536 bytes.
    cases.push_back({"a full disk", withDatabase, "OUT.TXT", {}, conversion::MSG_WRITE_FAILED, 1,
                     "kavrin: OUT.TXT: record 18: " + err(ENOSPC) + "\n", [](const std::string& dir) {
                       return std::vector<std::string>{"strace", "-o", "/dev/null", "-P", dir + "/OUT.TXT", "-e", "trace=fallocate,pwrite64",
                                                       "-e", "inject=fallocate:error=ENOSPC", "-e", "inject=pwrite64:error=ENOSPC:when=3"};
                     }});
    // The records are read ahead 64 KiB at a time: the second block begins with record 257.
    cases.push_back({"an unreadable record", withDatabase, "OUT.TXT", {}, conversion::MSG_WRITE_FAILED, 1,
                     "kavrin: LIST.ARC: record 257: " + err(EIO) + "\n", [](const std::string& dir) {
                       return std::vector<std::string>{"strace", "-o", "/dev/null", "-P", dir + "/LIST.ARC", "-e", "trace=pread64",
                                                       "-e", "inject=pread64:error=EIO:when=2+"};
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir;
    TempDirectory outside;
    const std::string& runIn = dir.path();
    c.prepare(runIn, outside.path());
    Launch launch = typingName(runIn, c.typed);
    launch.environment = c.environment;
    if (c.under) {
      launch.under = c.under(runIn);
      // LeakSanitizer cannot work under ptrace.
      if (UNDER_ADDRESS_SANITIZER) launch.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
    }
    BinaryRun run(launch);
    const auto status = run.endStatus(10'000);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.status);
    EXPECT_NE(hostFileBytes(runIn + "/stdout").find(std::string(c.message)), std::string::npos);
    EXPECT_EQ(hostFileBytes(runIn + "/stderr"), c.reason);
  }
}

// A break is the operator's or a signal's ending, which a shell tells for itself: nothing on
// standard error, also when the break ends a printer command that would have failed.
TEST_F(FailureReasons, NothingForABreak) {
  putHostFile(path("LIST.ARC"), records(5000));
  Launch launch = typingName(dir_.path(), "LPT1:");
  launch.environment = {{"KAVRIN_LPT1", "|echo $$ > pids; sleep 30; exit 1"}};
  BinaryRun run(launch);
  for (int looks = 0; looks < 300 && hostFileBytes(path("pids")).empty(); ++looks) ::usleep(10'000);
  ASSERT_FALSE(hostFileBytes(path("pids")).empty());
  ::kill(run.pid(), SIGTERM);
  const auto status = run.endStatus(10'000);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGTERM);
  EXPECT_EQ(hostFileBytes(path("stderr")), "");
}

// Where standard error is the terminal kavrin draws on, a printer command's errors would land in
// the screen: they go to a pipe that the run reads while the command runs, and the last line of
// them comes with the reason, below the screen once the terminal is given back. A command that
// writes far more there than a pipe holds before it reads its input is not held up by it.
TEST_F(FailureReasons, APrinterCommandsLastErrorLineOnTheTerminal) {
  putHostFile(path("LIST.ARC"), records(3000));
  const std::string command =
      "|head -c 300000 /dev/zero | tr '\\0' 'y' | fold -w 100 >&2; echo >&2; cat > /dev/null;"
      " echo 'lp: Error - No default destination.' >&2; exit 1";
  Launch launch = onTerminal(dir_.path());
  launch.environment = {{"KAVRIN_LPT1", command}};
  BinaryRun run(launch);
  ASSERT_TRUE(run.waitForAttach());
  run.type("LPT1:\r");
  const auto status = run.endStatus(10'000);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  run.drain(200);
  const std::string& output = run.output();
  const std::string reason = "kavrin: LPT1: \"" + command.substr(1) + "\" ended with status 1: lp: Error - No default destination.\r\n";
  const auto at = output.find(reason);
  ASSERT_NE(at, std::string::npos) << output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
  // Nothing of what the command wrote reached the terminal, and the reason comes last.
  EXPECT_EQ(output.find("yyyy"), std::string::npos);
  EXPECT_EQ(at + reason.size(), output.size());
  EXPECT_TRUE(sameTerminalSettings(run.settings(), run.settingsBefore()));
}

}  // namespace
}  // namespace kavrin::testing
