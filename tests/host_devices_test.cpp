// The listing on the host's devices, through runs of the real binary: printers behind
// KAVRIN_LPTn (a file, a shell command), a serial port on a pseudo-terminal, FIFOs, the console
// with standard output redirected; and the waits of a device that takes nothing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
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

// The processes whose ids a printer command wrote to `file`, once it holds `count` of them
// (waiting up to three seconds); fewer when it does not.
std::vector<pid_t> pidsIn(const std::string& file, std::size_t count) {
  std::vector<pid_t> pids;
  for (const auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(3);) {
    pids.clear();
    std::istringstream in(hostFileBytes(file));
    for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
    if (pids.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pids;
}

// True while the process runs: it is there and not a zombie.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto nameEnd = line.rfind(')');
  return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z';
}

// kavrin started under strace, which makes the calls of `syscall` on the file at `path` fail
// as `inject` says (only those calls are counted). LeakSanitizer cannot work under ptrace.
void injectFaults(Launch& launch, const std::string& path, const std::string& syscall, const std::string& inject) {
  launch.under = {"strace", "-o", "/dev/null", "-P", path, "-e", "trace=" + syscall, "-e", "inject=" + syscall + ":" + inject};
  if (UNDER_ADDRESS_SANITIZER) launch.environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
}

// A database of `count` short records.
std::string manyRecords(int count) {
  std::string database;
  for (int k = 0; k < count; ++k) database += record("F" + std::to_string(k), "1", "93-01-02", "C", "subject");
  return database;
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
    Launch launch = typingName(dir, typed);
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
      // The listing fits the pipe, so no write meets its end: the bytes it left there tell.
      {"a printer command that ends early, small listing", "LPT1:", {{"KAVRIN_LPT1", "|head -c 200 >/dev/null"}}, conversion::MSG_WRITE_FAILED, 49},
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

// A record whose subject holds 日本表 (5Ch as a trail byte), ｱ, NEC row 9's ！ and 80h, which is
// no character; the listing from its header on in Shift_JIS and in UTF-8.
const std::string JAPANESE_DATABASE = record("NIHON.LZH", "  1234", "93-01-02", "USER01", "\x93\xFA\x96\x7B\x95\x5C\xB1\x85\x40\x80");
const std::string JAPANESE_SJIS = "[ FILENAME ]   [SIZE]   [ DATE ]   [CALL]   [ SUBJECT ]\r\n"
                                  "NIHON.LZH    :   1234 : 93-01-02 : USER01 : \x93\xFA\x96\x7B\x95\x5C\xB1\x85\x40\x80\r\n\r\n";
const std::string JAPANESE_UTF8 = "[ FILENAME ]   [SIZE]   [ DATE ]   [CALL]   [ SUBJECT ]\r\n"
                                  "NIHON.LZH    :   1234 : 93-01-02 : USER01 : 日本表ｱ！\uFFFD\r\n\r\n";
// The stamp line's words, 現在のリスト, in UTF-8.
constexpr std::string_view STAMP_WORDS_UTF8 = "現在のリスト";

TEST_F(HostDevices, TheDefaultPrinterGetsTextInUtf8AndTheBinaryModeAsARawJob) {
  struct Case {
    std::string typed;
    std::string lpt1;      // KAVRIN_LPT1 ("" unset: the default printer)
    std::string lpWords;   // the words lp was started with, or "(none)" when it was not
    std::string printed;   // from the column header on
  };
  const std::string toFile = "|cat > '" + path("printed") + "'";
  const Case cases[] = {
      {"LPT1:", "", "", JAPANESE_UTF8},
      {"LPT1: bin ", "", "-o raw", JAPANESE_SJIS},
      {"PRN", "", "", JAPANESE_UTF8},  // the printer behind a path name: text as well
      {"LPT1:", toFile, "(none)", JAPANESE_SJIS},
      {"LPT1:BIN", toFile, "(none)", JAPANESE_SJIS},
  };
  putHostFile(path("LIST.ARC"), JAPANESE_DATABASE);
  ::mkdir(path("bin").c_str(), 0755);
  putHostFile(path("bin/lp"), "#!/bin/sh\necho \"$*\" > '" + path("words") + "'\ncat > '" + path("printed") + "'\n");
  ::chmod(path("bin/lp").c_str(), 0755);
  for (const Case& c : cases) {
    putHostFile(path("words"), "(none)\n");
    putHostFile(path("printed"), "");
    KavrinRun run(dir_.path(), c.typed, {{"KAVRIN_LPT1", c.lpt1}, {"PATH", path("bin") + ":/usr/bin:/bin"}});
    EXPECT_EQ(run.wait(), 0) << c.typed << " " << c.lpt1;
    EXPECT_EQ(hostFileBytes(path("words")), c.lpWords + "\n") << c.typed << " " << c.lpt1;
    const std::string printed = hostFileBytes(path("printed"));
    EXPECT_EQ(fromHeader(printed), c.printed) << c.typed << " " << c.lpt1;
    EXPECT_EQ(printed.find(STAMP_WORDS_UTF8) != std::string::npos, c.printed == JAPANESE_UTF8) << c.typed << " " << c.lpt1;
  }
}

// A CUPS scheduler of the test's own, as Debian's cups package installs it: its configuration,
// spool and socket in a directory of the test, and one queue, "kavrin", whose driver sends a job
// of text through the text filter (texttotext, which reads UTF-8 alone and stops the job on
// anything else) and whose backend puts each job's printed bytes in a file. The spool keeps each
// job's document as lp gave it.
class OwnSpooler {
 public:
  explicit OwnSpooler(std::string root) : root_(std::move(root)) {
    for (const char* needed : {CUPSD, "/usr/lib/cups/filter/texttotext", "/usr/lib/cups/daemon/cups-exec", "/usr/bin/lp", "/usr/sbin/lpadmin"}) {
      if (::access(needed, X_OK) != 0) {
        trouble_ = std::string("no ") + needed + " (Debian's cups, cups-filters and cups-client)";
        return;
      }
    }
    // The filters and the backend run as lp when the scheduler runs as root.
    for (const char* dir : {"", "/bin", "/bin/backend", "/spool", "/spool/tmp", "/cache", "/state", "/log"}) ::mkdir((root_ + dir).c_str(), 0755);
    ::mkdir(path("printed").c_str(), 0777);
    ::chmod(path("printed").c_str(), 01777);
    EXPECT_EQ(::symlink("/usr/lib/cups/filter", path("bin/filter").c_str()), 0);
    EXPECT_EQ(::symlink("/usr/lib/cups/daemon", path("bin/daemon").c_str()), 0);
    putHostFile(path("bin/backend/tofile"), "#!/bin/sh\n[ $# -eq 0 ] && exit 0\ndir=\"${DEVICE_URI#tofile:}\"\n"
                                            "cat ${6:+\"$6\"} > \"$dir/.job-$1\" && mv \"$dir/.job-$1\" \"$dir/job-$1\"\n");
    ::chmod(path("bin/backend/tofile").c_str(), 0755);
    putHostFile(path("cups-files.conf"), "FileDevice Yes\nServerRoot " + root_ + "\nServerBin " + path("bin") +
                                             "\nDataDir /usr/share/cups\nCacheDir " + path("cache") + "\nStateDir " + path("state") +
                                             "\nRequestRoot " + path("spool") + "\nTempDir " + path("spool/tmp") + "\nAccessLog " +
                                             path("log/access_log") + "\nErrorLog " + path("log/error_log") + "\nPageLog " +
                                             path("log/page_log") + "\nPrintcap " + path("printcap") + "\n");
    putHostFile(path("cupsd.conf"), "Listen " + server() + "\nBrowsing No\nPreserveJobFiles Yes\nLogLevel info\n"
                                    "<Location />\nOrder Allow,Deny\nAllow all\n</Location>\n"
                                    // Whoever runs the test may add the queue.
                                    "<Policy default>\n<Limit All>\nOrder Allow,Deny\nAllow all\n</Limit>\n</Policy>\n");
    putHostFile(path("text.ppd"), std::string(TEXT_PRINTER));
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(CUPSD, "cupsd", "-f", "-c", path("cupsd.conf").c_str(), "-s", path("cups-files.conf").c_str(), nullptr);
      ::_exit(127);
    }
    cupsd_ = pid;
    // It listens within a tenth of a second or so.
    bool listening = false;
    for (const auto start = Clock::now(); !listening && Clock::now() - start < std::chrono::seconds(5);) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      listening = accepts(server());
    }
    if (!listening) {
      trouble_ = "cupsd did not start: " + hostFileBytes(path("log/error_log"));
    } else if (ask("lpadmin -p kavrin -E -v tofile:" + path("printed") + " -P " + path("text.ppd")) != 0) {
      trouble_ = "no queue: " + hostFileBytes(path("log/error_log"));
    }
  }
  ~OwnSpooler() {
    if (cupsd_ <= 0) return;
    ::kill(cupsd_, SIGTERM);
    ::waitpid(cupsd_, nullptr, 0);
  }
  OwnSpooler(const OwnSpooler&) = delete;
  OwnSpooler& operator=(const OwnSpooler&) = delete;

  // Empty when the scheduler runs with its queue; else why it does not.
  const std::string& trouble() const { return trouble_; }
  std::string server() const { return path("socket"); }
  // The job's document as the spool keeps it.
  std::string document(int job) const {
    char name[32];
    std::snprintf(name, sizeof name, "spool/d%05d-001", job);
    return hostFileBytes(path(name));
  }
  // What the backend printed of the job, once it has (waiting up to ten seconds); the scheduler's
  // log when it never does.
  std::string printed(int job) const {
    const std::string file = path("printed/job-" + std::to_string(job));
    for (const auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(10);) {
      if (::access(file.c_str(), F_OK) == 0) return hostFileBytes(file);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "(not printed) " + hostFileBytes(path("log/error_log"));
  }

 private:
  static constexpr const char* CUPSD = "/usr/sbin/cupsd";
  // A text printer whose pages are what texttotext makes of the job, in UTF-8.
  static constexpr std::string_view TEXT_PRINTER =
      "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
      "*LanguageEncoding: ISOLatin1\n*PCFileName: \"KAVRIN.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(Test)\"\n"
      "*ModelName: \"Text printer\"\n*ShortNickName: \"Text printer\"\n*NickName: \"Text printer\"\n"
      "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
      "*FileSystem: False\n*Throughput: \"1\"\n*cupsFilter: \"text/plain 0 texttotext\"\n"
      "*DefaultPrinterEncoding: UTF-8\n*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n*PageSize A4: \"\"\n"
      "*CloseUI: *PageSize\n*DefaultImageableArea: A4\n*ImageableArea A4: \"0 0 595 842\"\n"
      "*DefaultPaperDimension: A4\n*PaperDimension A4: \"595 842\"\n";

  std::string path(const std::string& name) const { return root_ + "/" + name; }
  static bool accepts(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) return false;
    socketPath.copy(address.sun_path, socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return connected;
  }
  int ask(const std::string& command) const {
    return std::system(("CUPS_SERVER='" + server() + "' " + command + " >/dev/null 2>&1").c_str());
  }

  std::string root_;
  pid_t cupsd_ = -1;
  std::string trouble_;
};

TEST_F(HostDevices, AnOrdinarySpoolerQueuePrintsTheDefaultRoutesTextAndTakesTheRestAsItIs) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  OwnSpooler spooler(path("spooler"));
  if (!spooler.trouble().empty()) GTEST_SKIP() << spooler.trouble();
  putHostFile(path("LIST.ARC"), JAPANESE_DATABASE);
  struct Case {
    std::string typed;
    std::string lpt1;  // "" unset: the default printer
    bool utf8;         // the job is the listing in UTF-8, else its bytes as they are
  };
  const Case cases[] = {
      {"LPT1:", "", true},
      {"LPT1: BIN", "", false},
      {"LPT1:", "|lp -o raw", false},
  };
  const std::string recordLine = JAPANESE_UTF8.substr(JAPANESE_UTF8.find("NIHON"), JAPANESE_UTF8.find("\r\n\r\n") - JAPANESE_UTF8.find("NIHON"));
  int job = 0;
  for (const Case& c : cases) {
    KavrinRun run(dir_.path(), c.typed, {{"KAVRIN_LPT1", c.lpt1}, {"CUPS_SERVER", spooler.server()}, {"LPDEST", "kavrin"}});
    EXPECT_EQ(run.wait(), 0) << c.typed << " " << c.lpt1;
    const std::string printed = spooler.printed(++job);
    const std::string document = spooler.document(job);
    EXPECT_EQ(fromHeader(document), c.utf8 ? JAPANESE_UTF8 : JAPANESE_SJIS) << c.typed << " " << c.lpt1;
    EXPECT_EQ(document.find(STAMP_WORDS_UTF8) != std::string::npos, c.utf8) << c.typed << " " << c.lpt1;
    if (c.utf8) {
      // The text filter laid the text out on its pages.
      EXPECT_NE(printed.find(recordLine), std::string::npos) << c.typed << " " << c.lpt1 << ": " << printed;
    } else {
      EXPECT_EQ(printed, document) << c.typed << " " << c.lpt1;
    }
  }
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

// A printer command prints on paper, not into kavrin's output: its standard output goes nowhere,
// its standard error to kavrin's where that is not the terminal kavrin draws on.
TEST_F(HostDevices, APrinterCommandsOwnOutputStaysOutOfKavrinsOutput) {
  const std::string command = "|cat > '" + path("printed") + "'; echo request id is kv-9; echo complaint >&2";
  {
    KavrinRun run(dir_.path(), "LPT1:", {{"KAVRIN_LPT1", command}});
    EXPECT_EQ(run.wait(), 0);
    EXPECT_FALSE(outHas("request id")) << out();
    EXPECT_NE(hostFileBytes(path("stderr")).find("complaint"), std::string::npos);
    EXPECT_EQ(fromHeader(hostFileBytes(path("printed"))), replaceAll(BODY, "a\rb", "a\r\nb"));
  }
  Launch launch = onTerminal(dir_.path());
  launch.environment = {{"KAVRIN_LPT1", command}};
  BinaryRun run(launch);
  ASSERT_TRUE(run.waitForAttach());
  run.type("LPT1:\r");
  const auto status = run.endStatus();
  ASSERT_TRUE(status && WIFEXITED(*status)) << run.output();
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(run.output().find("request id"), std::string::npos);
  EXPECT_EQ(run.output().find("complaint"), std::string::npos) << "the terminal kavrin draws on";
}

// However the run gives up on a printer command, the command and every process it started are
// gone by the time kavrin has ended.
TEST_F(HostDevices, APrinterCommandGivenUpOnIsEndedWithItsWholeGroup) {
  struct Case {
    std::string name;
    std::string command;  // writes its own id and that of a child to the file "pids"
    int stopSignal;       // sent once the command runs; 0: none
    int status;
  };
  const std::string pids = "echo $$ > pids; sleep 25 & echo $! >> pids; ";
  const std::vector<Case> cases = {
      {"a command that stops reading: a write fault", pids + "exec 0<&-; wait", 0, ROUTE_STATUS},
      {"a command that takes nothing, and a stop signal", pids + "wait", SIGTERM, 128 + SIGTERM},
      {"a command that takes nothing, and a hang-up", pids + "wait", SIGHUP, 128 + SIGHUP},
  };
  // More than a pipe holds.
  putHostFile(path("LIST.ARC"), manyRecords(5000));
  for (const auto& c : cases) {
    ::unlink(path("pids").c_str());
    KavrinRun run(dir_.path(), "LPT1:", {{"KAVRIN_LPT1", "|" + c.command}});
    const auto started = pidsIn(path("pids"), 2);
    ASSERT_EQ(started.size(), 2u) << c.name;
    if (c.stopSignal != 0) {
      EXPECT_EQ(run.wait(300), KavrinRun::NOT_ENDED) << c.name << ": the run waits for the command";
      EXPECT_EQ(::getpgid(started[0]), started[0]) << c.name << ": a process group of its own";
      ::kill(run.pid(), c.stopSignal);
    }
    EXPECT_EQ(run.wait(), c.status) << c.name;
    for (const pid_t pid : started) EXPECT_FALSE(running(pid)) << c.name << ": " << pid;
  }
}

// A failure that is no device's (an unreadable record) gives up on the printer command too.
TEST_F(HostDevices, AnyFailureEndsThePrinterCommandWithItsWholeGroup) {
  if (!straceInjects()) GTEST_SKIP() << "no strace that can inject faults";
  putHostFile(path("LIST.ARC"), manyRecords(5000));
  Launch launch = typingName(dir_.path(), "LPT1:");
  launch.environment = {{"KAVRIN_LPT1", "|echo $$ > pids; sleep 25 & echo $! >> pids; cat > /dev/null; wait"}};
  // The records' first eleven blocks come whole, then every read fails: by then more of the
  // listing was written than the pipe holds, so the command, which reads only once it wrote its
  // ids, runs.
  injectFaults(launch, path("LIST.ARC"), "pread64", "error=EIO:when=12+");
  BinaryRun run(launch);
  const auto started = pidsIn(path("pids"), 2);
  ASSERT_EQ(started.size(), 2u);
  const auto status = run.endStatus(5000);
  ASSERT_TRUE(status && WIFEXITED(*status)) << "the run waits for a command it gave up on";
  EXPECT_EQ(WEXITSTATUS(*status), ROUTE_STATUS);
  EXPECT_TRUE(outHas(std::string(conversion::MSG_WRITE_FAILED))) << out();
  for (const pid_t pid : started) EXPECT_FALSE(running(pid)) << pid;
}

TEST_F(HostDevices, TheStopKeyEndsAPrinterCommandWithItsWholeGroup) {
  putHostFile(path("LIST.ARC"), manyRecords(5000));
  Launch launch = onTerminal(dir_.path());
  launch.environment = {{"KAVRIN_LPT1", "|echo $$ > pids; sleep 25 & echo $! >> pids; wait"}};
  BinaryRun run(launch);
  ASSERT_TRUE(run.waitForAttach());
  run.type("LPT1:\r");
  const auto started = pidsIn(path("pids"), 2);
  ASSERT_EQ(started.size(), 2u);
  run.type("\x1b[24~");  // F12, the STOP key
  ASSERT_TRUE(run.waitFor("system")) << run.output();
  run.type("x");  // for the key prompt
  const auto status = run.endStatus();
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 128 + SIGINT);
  for (const pid_t pid : started) EXPECT_FALSE(running(pid)) << pid;
}

// What a run of the binary wrote to standard output, read from a pipe after the end.
struct PipedRun {
  int status = -1;
  std::string output;
};

PipedRun runPiped(Launch launch) {
  launch.output = Launch::Output::UNREAD_PIPE;
  BinaryRun run(launch);
  PipedRun result;
  if (const auto status = run.endStatus(10'000); status && WIFEXITED(*status)) result.status = WEXITSTATUS(*status);
  result.output = run.readOutputAndClose(1 << 20, 1000);
  return result;
}

// The head of the listing reaches the device before the record loop's route is armed: a fault in
// its lines 2 to 4 ends the run under the head's route, before any record is shown.
TEST_F(HostDevices, ADeviceFaultInTheHeadFailsUnderTheHeadsRoute) {
  struct Case {
    long takes;  // what the printer file can take: the head's lines are 2, 36, 2 and 57 bytes
    std::string_view message;
    bool recordsShown;
  };
  const std::vector<Case> cases = {
      {2, conversion::MSG_BAD_NAME, false},
      {38, conversion::MSG_BAD_NAME, false},
      {40, conversion::MSG_BAD_NAME, false},
      {97, conversion::MSG_WRITE_FAILED, true},
  };
  for (const auto& c : cases) {
    ::unlink(path("printed").c_str());
    Launch launch;
    launch.dir = dir_.path();
    launch.input = Launch::Input::BYTES;
    launch.inputBytes = "LPT1:\r";
    launch.fileSizeLimit = c.takes;
    launch.environment = {{"KAVRIN_LPT1", path("printed")}};
    const PipedRun run = runPiped(launch);
    EXPECT_EQ(run.status, ROUTE_STATUS) << c.takes;
    EXPECT_NE(run.output.find(std::string(c.message)), std::string::npos) << c.takes << ": " << replaceAll(run.output, "\r", "|");
    EXPECT_EQ(run.output.find("HELLO.LZH") != std::string::npos, c.recordsShown) << c.takes;
    EXPECT_EQ(hostFileBytes(path("printed")).size(), static_cast<std::size_t>(c.takes)) << c.takes;
  }
}

// With standard output redirected, CONS: puts the listing there: a write there that loses bytes
// loses the listing, and the run says so. The screen's texts that go there in every run are
// written as before, whatever becomes of them.
TEST_F(HostDevices, TheConsoleOnStandardOutputFailsWhenTheListingIsLostThere) {
  putHostFile(path("LIST.ARC"), manyRecords(3000));
  Launch launch;
  launch.dir = dir_.path();
  launch.input = Launch::Input::BYTES;
  launch.inputBytes = "CONS:\r";
  {
    SCOPED_TRACE("a full device");
    launch.output = Launch::Output::DEV_FULL;
    BinaryRun run(launch);
    const auto status = run.endStatus(10'000);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), ROUTE_STATUS);
  }
  {
    SCOPED_TRACE("a file at its size limit");
    launch.output = Launch::Output::FILE;
    launch.fileSizeLimit = 20'000;
    BinaryRun run(launch);
    const auto status = run.endStatus(10'000);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), ROUTE_STATUS);
    EXPECT_EQ(hostFileBytes(path("stdout")).size(), 20'000u);
    launch.fileSizeLimit = -1;
  }
  {
    SCOPED_TRACE("a reader that has seen enough");
    launch.output = Launch::Output::UNREAD_PIPE;
    BinaryRun run(launch);
    EXPECT_EQ(run.readOutputAndClose(1000, 3000).size(), 1000u);
    const auto status = run.endStatus(10'000);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), ROUTE_STATUS);
  }
  if (straceInjects()) {
    SCOPED_TRACE("the screen's texts before the listing lost, the listing whole");
    launch.output = Launch::Output::FILE;
    // The first write there comes before the prompt waits.
    injectFaults(launch, path("stdout"), "write", "error=ENOSPC:when=1");
    BinaryRun run(launch);
    const auto status = run.endStatus(10'000);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(hostFileBytes(path("stdout")).find(std::string(conversion::PROMPT_OUTPUT_NAME)), std::string::npos);
    EXPECT_TRUE(outHas(std::string(conversion::MSG_WRITTEN)));
    launch.under.clear();
    launch.environment.clear();
  }
  {
    SCOPED_TRACE("a listing in a file, the screen's texts on a full device");
    launch.output = Launch::Output::DEV_FULL;
    launch.inputBytes = "OUT.TXT\r";
    BinaryRun run(launch);
    const auto status = run.endStatus(10'000);
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const std::string listing = hostFileBytes(path("OUT.TXT"));
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 4 + 3000 + 1);
    EXPECT_EQ(listing.substr(listing.size() - 4), "\r\n\r\n");
  }
}

// A printer command seen from the file services, with a device timeout short enough for a test.
class PrinterCommands : public ::testing::Test {
 protected:
  static constexpr int TIMEOUT_MILLISECONDS = 1000;
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    files_.setDeviceWaits({TIMEOUT_MILLISECONDS, nullptr, nullptr});
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  // Printer 1 opened with `command` behind it, run in the test's directory by the printer's shell.
  platform::Handle openPrinter(const std::string& command) {
    putHostFile(path("printer"), command + "\n");
    const auto opened = files_.open("A:\\LPT1", platform::Access::WRITE);
    EXPECT_TRUE(opened.ok());
    return opened.value;
  }
  platform::DosError write(platform::Handle handle, const std::string& bytes) {
    return files_.write(handle, bytes.data(), static_cast<std::uint16_t>(bytes.size())).error;
  }

  TempDirectory dir_;
  // Printer 1 is the commands that openPrinter puts in the directory, read by the shell itself.
  platform::HostDosFiles files_{dir_.path(), platform::HostSettings().set("KAVRIN_LPT1", "|cd '" + dir_.path() + "' && . ./printer")};
};

// At the close the timeout counts from the last byte the command took, as during the writes: a
// slow printer that keeps taking its bytes is never given up on.
TEST_F(PrinterCommands, AtTheCloseTheTimeoutCountsFromTheLastByteTaken) {
  // 8 KiB every quarter of a second: the pipe's 64 KiB take it two seconds, twice the timeout.
  putHostFile(path("slowcopy"), "while :; do n=$(head -c 8192 | tee -a printed | wc -c); [ \"$n\" -eq 0 ] && exit 0; sleep 0.25; done\n");
  const platform::Handle handle = openPrinter("sh slowcopy");
  const std::string first(60'000, 'a');
  const std::string second(10'000, 'b');
  EXPECT_EQ(write(handle, first), platform::DosError::NONE);
  EXPECT_EQ(write(handle, second), platform::DosError::NONE);
  EXPECT_EQ(files_.commitFile(handle), platform::DosError::NONE);
  EXPECT_EQ(files_.close(handle), platform::DosError::NONE);
  EXPECT_EQ(hostFileBytes(path("printed")), first + second);
}

TEST_F(PrinterCommands, OneThatIsNotReadyOrNotCommittedIsEndedWithItsWholeGroup) {
  struct Case {
    std::string name;
    std::string command;
    bool commit;
    platform::DosError close;
  };
  const std::string pids = "echo $$ > pids; sleep 25 & echo $! >> pids; ";
  const std::vector<Case> cases = {
      {"takes every byte and then no end", pids + "cat > /dev/null; wait", true, platform::DosError::DRIVE_NOT_READY},
      {"fails after every byte", pids + "cat > /dev/null; exit 3", true, platform::DosError::WRITE_FAULT},
      {"a job that was not committed", pids + "cat > /dev/null; wait", false, platform::DosError::NONE},
  };
  for (const auto& c : cases) {
    ::unlink(path("pids").c_str());
    const platform::Handle handle = openPrinter(c.command);
    EXPECT_EQ(write(handle, "the listing"), platform::DosError::NONE) << c.name;
    const auto started = pidsIn(path("pids"), 2);
    ASSERT_EQ(started.size(), 2u) << c.name;
    EXPECT_EQ(::getpgid(started[0]), started[0]) << c.name << ": a process group of its own";
    if (c.commit) {
      EXPECT_EQ(files_.commitFile(handle), platform::DosError::NONE) << c.name;
    }
    EXPECT_EQ(files_.close(handle), c.close) << c.name;
    for (const pid_t pid : started) EXPECT_FALSE(running(pid)) << c.name << ": " << pid;
  }
}

// A job that is never closed is one the run gave up on, even a committed one: when the file
// services go, its command is ended with its whole group within the short grace, not waited for
// through the device timeout.
TEST_F(PrinterCommands, OneNeverClosedIsEndedWithoutAWaitWhenTheFilesGo) {
  const std::string command = "|cd '" + dir_.path() + "' && echo $$ > pids; sleep 25 & echo $! >> pids; sleep 25";
  std::vector<pid_t> started;
  Clock::time_point start;
  {
    // With the device timeout of ten seconds.
    platform::HostDosFiles files(dir_.path(), platform::HostSettings().set("KAVRIN_LPT1", command));
    const auto opened = files.open("A:\\LPT1", platform::Access::WRITE);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(files.write(opened.value, "the listing", 11).error, platform::DosError::NONE);
    EXPECT_EQ(files.commitFile(opened.value), platform::DosError::NONE);
    started = pidsIn(path("pids"), 2);
    start = Clock::now();
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(started.size(), 2u);
  for (const pid_t pid : started) EXPECT_FALSE(running(pid)) << pid;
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

// A port that is never closed gets its settings back all the same when the file services go.
// A printer that is a file is written as a disk file is: appended to, the first write there at
// once and the later ones gathered, the space set aside ahead of them given back at the close,
// also when the run gives the printer up (never closed).
TEST(PrinterFile, IsAppendedToAndKeepsNoDiskSpaceBeyondItsBytes) {
  TempDirectory dir;
  const std::string printed = dir.path() + "/printed";
  const std::string line(70, 'x');
  for (const bool closed : {true, false}) {
    putHostFile(printed, "before\r\n");
    std::string expected = "before\r\nfirst";
    {
      platform::HostDosFiles files(dir.path(), platform::HostSettings().set("KAVRIN_LPT1", printed));
      const auto opened = files.open("A:\\LPT1", platform::Access::WRITE);
      ASSERT_TRUE(opened.ok());
      EXPECT_TRUE(files.write(opened.value, "first", 5).ok());
      EXPECT_EQ(hostFileBytes(printed), expected) << "the first write goes out at once";
      for (int k = 0; k < 3000; ++k) {
        EXPECT_TRUE(files.write(opened.value, line.data(), static_cast<std::uint16_t>(line.size())).ok());
        expected += line;
      }
      EXPECT_EQ(files.commitFile(opened.value), platform::DosError::NONE);
      EXPECT_EQ(hostFileBytes(printed), expected);
      if (closed) {
        EXPECT_EQ(files.close(opened.value), platform::DosError::NONE);
      }
    }
    struct stat st {};
    ASSERT_EQ(::stat(printed.c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), expected.size());
    // No more blocks than the bytes fill (with a block of slack for the file system's own ways).
    EXPECT_LE(st.st_blocks * 512, st.st_size + 8192) << (closed ? "closed" : "given up");
  }
}

// The gathered bytes go out in blocks that end where the printer file's 64 KiB blocks do: the
// write whose bytes overrun a block fills it and sends it whole, its rest starting the next.
// (A block that waited its 50 ms goes out short, but the next one ends on a boundary again.)
TEST(PrinterFile, TakesTheGatheredBytesInBlocksThatEndOnItsOwn64KiBBoundaries) {
  TempDirectory dir;
  const std::string printed = dir.path() + "/printed";
  putHostFile(printed, "before\r\n");
  platform::HostDosFiles files(dir.path(), platform::HostSettings().set("KAVRIN_LPT1", printed));
  const auto opened = files.open("A:\\LPT1", platform::Access::WRITE);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(files.write(opened.value, "first", 5).ok());
  const std::string line(70, 'x');
  std::string expected = "before\r\nfirst";
  std::vector<std::size_t> sizes = {expected.size()};  // the file's sizes as they change
  for (int k = 0; k < 3000; ++k) {
    ASSERT_TRUE(files.write(opened.value, line.data(), static_cast<std::uint16_t>(line.size())).ok());
    expected += line;
    struct stat st {};
    ASSERT_EQ(::stat(printed.c_str(), &st), 0);
    if (static_cast<std::size_t>(st.st_size) != sizes.back()) sizes.push_back(static_cast<std::size_t>(st.st_size));
  }
  EXPECT_TRUE(std::any_of(sizes.begin() + 1, sizes.end(), [](std::size_t size) { return size % 65536 == 0; }))
      << ::testing::PrintToString(sizes);
  EXPECT_EQ(files.close(opened.value), platform::DosError::NONE);
  EXPECT_EQ(hostFileBytes(printed), expected);
}

// The handle of a closed device takes no more writes, and the next device on it gets its own.
TEST(PrinterFile, AClosedPrintersHandleTakesNoMoreWrites) {
  TempDirectory dir;
  const std::string one = dir.path() + "/one";
  const std::string two = dir.path() + "/two";
  platform::HostDosFiles files(dir.path(), platform::HostSettings().set("KAVRIN_LPT1", one).set("KAVRIN_LPT2", two));
  const auto first = files.open("A:\\LPT1", platform::Access::WRITE);
  ASSERT_TRUE(first.ok());
  // The first write goes out at once, the second is gathered.
  ASSERT_TRUE(files.write(first.value, "1st", 3).ok());
  ASSERT_TRUE(files.write(first.value, "2nd", 3).ok());
  ASSERT_EQ(files.close(first.value), platform::DosError::NONE);
  EXPECT_EQ(files.write(first.value, "3rd", 3).error, platform::DosError::INVALID_HANDLE);
  const auto second = files.open("A:\\LPT2", platform::Access::WRITE);
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second.value, first.value) << "the handle is taken again";
  ASSERT_TRUE(files.write(second.value, "4th", 3).ok());
  ASSERT_TRUE(files.write(second.value, "5th", 3).ok());
  ASSERT_EQ(files.close(second.value), platform::DosError::NONE);
  EXPECT_EQ(hostFileBytes(one), "1st2nd");
  EXPECT_EQ(hostFileBytes(two), "4th5th");
}

TEST(SerialLine, OneNeverClosedGetsItsSettingsBackWhenTheFilesGo) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  TempDirectory dir;
  const termios before = pty.settings();
  {
    platform::HostDosFiles files(dir.path(), platform::HostSettings().set("KAVRIN_COM1", pty.slaveName()));
    const auto opened = files.open("A:\\COM1", platform::Access::WRITE);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(files.write(opened.value, "line\r", 5).error, platform::DosError::NONE);
    EXPECT_EQ(pty.settings().c_oflag & OPOST, 0u) << "raw while it is open";
  }
  const termios after = pty.settings();
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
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
  files_.setDeviceWaits({300, nullptr, nullptr});
  const auto start = Clock::now();
  platform::DosError error = writeBlocks(20);
  if (error == platform::DosError::NONE) error = files_.close(handle_);
  EXPECT_EQ(error, platform::DosError::DRIVE_NOT_READY);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].characterDevice);
}

// The bytes gathered after the first write wait at most their 50 ms: the write that finds them
// older gives them to the device with its own.
TEST_F(DeviceTimeouts, GatheredBytesGoOutOnceTheyHaveWaitedTheirTime) {
  EXPECT_TRUE(files_.write(handle_, "first", 5).ok());
  EXPECT_TRUE(files_.write(handle_, "second", 6).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_TRUE(files_.write(handle_, "third", 5).ok());
  char bytes[64] = {};
  const ssize_t got = ::read(reader_, bytes, sizeof bytes);
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(got, 0))), "firstsecondthird");
}

// Lines that keep coming, a few milliseconds apart, do not hold the gathered bytes back much past
// their 50 ms either: the clock is looked at as often as the lines' pace asks.
TEST_F(DeviceTimeouts, GatheredBytesGoOutInTheirTimeWhileLinesKeepComing) {
  EXPECT_TRUE(files_.write(handle_, "first", 5).ok());
  char bytes[4096];
  ASSERT_EQ(::read(reader_, bytes, sizeof bytes), 5);
  const auto start = Clock::now();
  ssize_t got = -1;
  while (got <= 0 && Clock::now() - start < std::chrono::milliseconds(500)) {
    EXPECT_TRUE(files_.write(handle_, "a line\r\n", 8).ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    got = ::read(reader_, bytes, sizeof bytes);
  }
  EXPECT_GT(got, 0);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(120));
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
