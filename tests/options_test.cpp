// The real binary asked `--help` and `--version`: the answer on standard output, status 0, and
// nothing else happens — no look at the directory's files (watched with inotify), no byte to the
// terminal besides the text, its modes as they were. Every other argument leaves the run as it was.
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "binary_run.hpp"
#include "platform/host/host_settings.hpp"
#include "temp_directory.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using platform::hostFileBytes;
using platform::putHostFile;
using platform::TempDirectory;

const std::string DATABASE = record("HELLO.LZH", "  1234", "93-01-02", "USER01", "Sample archive") +
                             record("README.DOC", " 56789", "93-01-03", "", "");

// The names of the directory's files that anything opened, read, wrote, made or removed while it
// was watched. The launcher's own stdout and stderr files are left out.
class DirectoryWatch {
 public:
  // IN_NONBLOCK lets touched() stop when the queue is empty instead of waiting for more.
  // IN_CLOEXEC closes the descriptor when a launched program is executed.
  explicit DirectoryWatch(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, dir.c_str(), IN_ALL_EVENTS);
  }
  ~DirectoryWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns the descriptor; a copy would close it a second time.
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  bool watching() const { return fd_ >= 0; }
  // Reading takes the events out of the queue, so a second call reports only what happened since
  // the first.
  std::set<std::string> touched() const {
    std::set<std::string> names;
    // One read can return several events. The alignment is needed because the bytes are read in
    // place as inotify_event.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // An event without a name concerns the directory itself and is noted as ".", so merely
        // listing the directory shows up too. Building the string from a char pointer drops the
        // zero bytes that pad the name.
        const std::string name = event->len > 0 ? std::string(event->name) : std::string(".");
        if (name != "stdout" && name != "stderr") names.insert(name);
        // Events vary in length: a fixed header followed by len bytes of name, padding included.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  names.erase("stdout");
  names.erase("stderr");
  return names;
}

// Models what a terminal does to output: "a\nb" becomes "a\r\nb".
std::string withCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The words of `line` that could be a variable's name: its runs of capitals, digits and '_'.
std::set<std::string> variableNamesIn(std::string_view line) {
  std::set<std::string> names;
  std::string name;
  for (const char c : std::string(line) + ' ') {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
      name += c;
    } else if (!name.empty()) {
      names.insert(std::exchange(name, {}));
    }
  }
  return names;
}

// What a usage text has to tell: what kavrin does, where LIST.ARC is read, every variable that it
// reads as the heading of what it sets, where the manual is; and it fits an 80-column terminal.
void expectUsage(const std::string& text) {
  EXPECT_EQ(text.rfind("Usage: kavrin", 0), 0u) << text;
  for (const char* part : {"LIST.ARC", "directory", "--help", "--version", "Environment:", "man kavrin"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::istringstream lines(text);
  std::set<std::string> headed;  // the names on the environment's heading lines (two blanks in)
  bool environment = false;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    if (line == "Environment:") environment = true;
    if (environment && line.size() > 2 && line.rfind("  ", 0) == 0 && line[2] != ' ') headed.merge(variableNamesIn(line));
  }
  for (const platform::EnvironmentVariable& variable : platform::ENVIRONMENT_VARIABLES) {
    EXPECT_EQ(headed.count(variable.name), 1u) << variable.name << " in\n" << text;
  }
}

struct OptionCase {
  std::vector<std::string> arguments;
  bool help;  // the usage answers, else the version
};

TEST(Options, HelpAndVersionAnswerOnStandardOutputAndTouchNothingElse) {
  // The last case shows that unknown words in front are passed over and that the first known
  // option decides, here --version.
  const std::vector<OptionCase> cases = {
      {{"--version"}, false},
      {{"--help"}, true},
      {{"--help", "--version"}, true},  // the first of the two counts
      {{"-x", "out.txt", "--version", "--help"}, false},
  };
  for (const bool terminal : {false, true}) {
    for (const OptionCase& c : cases) {
      std::string trace = terminal ? "on a terminal:" : "redirected:";
      for (const std::string& argument : c.arguments) trace += " " + argument;
      SCOPED_TRACE(trace);
      TempDirectory dir;
      putHostFile(dir.path() + "/LIST.ARC", DATABASE);
      Launch launch;
      launch.dir = dir.path();
      launch.terminal = terminal;
      launch.arguments = c.arguments;
      if (!terminal) launch.output = Launch::Output::FILE;
      // The watch starts after LIST.ARC has been written and before the program is launched; any
      // earlier and the test's own writing would be reported.
      const DirectoryWatch watch(dir.path());
      ASSERT_TRUE(watch.watching());
      BinaryRun run(launch);
      ASSERT_TRUE(run.started());
      // The end is awaited before the output is read, so the text is complete.
      const auto status = run.endStatus();
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

      std::string text = terminal ? run.output() : hostFileBytes(dir.path() + "/stdout");
      if (terminal) {
        // The terminal's own line discipline adds the CR; kavrin sent nothing else.
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        EXPECT_TRUE(sameTerminalSettings(run.settings(), run.settingsBefore()));
        std::string plain;
        // Removing the CRs and putting one before each LF must give the same text again. A stray
        // or doubled CR breaks this: "a\r\r\n" would come back as "a\r\n".
        for (const char ch : text) {
          if (ch != '\r') plain += ch;
        }
        EXPECT_EQ(withCrLf(plain), text);
        text = plain;
      } else {
        EXPECT_EQ(hostFileBytes(dir.path() + "/stderr"), "");
      }
      if (c.help) {
        expectUsage(text);
      } else {
        EXPECT_EQ(text, "kavrin " KAVRIN_VERSION "\n");
      }
      // This has to come before the two checks below, which list the directory and open LIST.ARC
      // themselves and would add events of their own. Reading stdout and stderr above does no
      // harm, as touched() leaves those names out.
      EXPECT_EQ(watch.touched(), std::set<std::string>{});
      EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"LIST.ARC"});
      EXPECT_EQ(hostFileBytes(dir.path() + "/LIST.ARC"), DATABASE);
    }
  }
}

TEST(Options, AnAnswerThatCannotBeWrittenEndsWithStatus1) {
  struct Case {
    const char* what;
    Launch::Output output;
    std::vector<int> closed;
  };
  // Two ways for a write to fail: /dev/full accepts the open but answers writes with "no space
  // left", and in the second case descriptor 1 is closed.
  for (const Case& c : {Case{"a full device", Launch::Output::DEV_FULL, {}},
                        Case{"standard output closed", Launch::Output::FILE, {1}}}) {
    for (const char* option : {"--help", "--version"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + option);
      TempDirectory dir;
      putHostFile(dir.path() + "/LIST.ARC", DATABASE);
      Launch launch;
      launch.dir = dir.path();
      launch.output = c.output;
      launch.closed = c.closed;
      launch.arguments = {option};
      BinaryRun run(launch);
      const auto status = run.endStatus();
      ASSERT_TRUE(status.has_value());
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
      // The failure has to be told on standard error, in a message that starts with the program's
      // name.
      EXPECT_EQ(hostFileBytes(dir.path() + "/stderr").rfind("kavrin: ", 0), 0u);
      EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"LIST.ARC"});
    }
  }
}

TEST(Options, EveryOtherArgumentLeavesTheRunAsItWas) {
  // The listing of a run without arguments, the stamp line aside.
  const auto listingOf = [](const std::vector<std::string>& arguments, std::optional<int>& status) {
    TempDirectory dir;
    putHostFile(dir.path() + "/LIST.ARC", DATABASE);
    Launch launch;
    launch.dir = dir.path();
    launch.input = Launch::Input::BYTES;
    // The answer to the program's prompt for an output name. It is typed in lower case, while the
    // listing is read back below as OUT.TXT.
    launch.inputBytes = "out.txt\n";
    launch.output = Launch::Output::FILE;
    launch.arguments = arguments;
    BinaryRun run(launch);
    status = run.endStatus();
    std::string listing = hostFileBytes(dir.path() + "/OUT.TXT");
    const auto stamp = listing.find("\r\n");
    // Finds the second line end and keeps the text from there on: "x\r\nstamp\r\nrest" gives
    // "\r\nrest". A listing with fewer than two line ends is returned whole.
    const auto end = stamp == std::string::npos ? stamp : listing.find("\r\n", stamp + 2);
    return end == std::string::npos ? listing : listing.substr(end);
  };
  std::optional<int> status;
  const std::string plain = listingOf({}, status);
  ASSERT_TRUE(status.has_value());
  // Makes sure that the reference is a real listing. Otherwise runs that all produced nothing
  // would compare equal below.
  ASSERT_NE(plain.find("HELLO.LZH    :   1234 : 93-01-02 : USER01 : Sample archive\r\n"), std::string::npos);
  // Mostly near misses of the two options: short forms, other capitals, a value or letters added.
  // The last two are a set of file-like words and an empty argument.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"-h"}, {"-V"}, {"-?"}, {"/?"}, {"--Help"}, {"--VERSION"}, {"help"},
                                             {"--version=1"}, {"--helpme"}, {"-", "LIST.ARC", "LPT1:"}, {""}}) {
    std::string trace = "arguments:";
    // The quotes make the empty argument visible in the trace.
    for (const std::string& argument : arguments) trace += " '" + argument + "'";
    SCOPED_TRACE(trace);
    std::optional<int> withArguments;
    EXPECT_EQ(listingOf(arguments, withArguments), plain);
    // The reference status is known to hold a value, so a run that gave none fails here too.
    EXPECT_EQ(withArguments, status);
  }
}

// The manual's ENVIRONMENT section has an entry for every variable the host reads, as --help
// does (checked above): each is named in the tag of one of its paragraphs.
TEST(Options, TheManualTellsEveryVariableThatTheHostReads) {
  std::istringstream page(hostFileBytes(KAVRIN_MANUAL_PAGE));
  std::set<std::string> tagged;
  bool inSection = false;
  bool tagNext = false;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH", 0) == 0) inSection = line == ".SH ENVIRONMENT";
    if (!inSection) continue;
    if (tagNext) tagged.merge(variableNamesIn(line));
    tagNext = line == ".TP";
  }
  ASSERT_FALSE(tagged.empty()) << "no ENVIRONMENT section in " << KAVRIN_MANUAL_PAGE;
  for (const platform::EnvironmentVariable& variable : platform::ENVIRONMENT_VARIABLES) {
    EXPECT_EQ(tagged.count(variable.name), 1u) << variable.name;
  }
}

}  // namespace
}  // namespace kavrin::testing
