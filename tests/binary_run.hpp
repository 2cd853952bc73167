// The real kavrin binary started as a shell would start a job: in its own process group, with a
// pseudo-terminal as its controlling terminal (or none at all), standard descriptors set up as
// the test asks — a file, a pipe that never speaks or is never read, /dev/null, or closed. A
// small relay process is the session leader and the job's parent, as a shell is, so job-control
// stops take effect; it reports every stop, continue and the end to the test.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kavrin::testing {

// Whether the tests, and so the binary beside them, run under AddressSanitizer, whose own
// handlers and shadow memory some tests must step around.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

struct Launch {
  std::string dir;        // the working directory (drive A:)
  bool terminal = false;  // a pty as controlling terminal, and the standard descriptors on it
  enum class Input { TERMINAL, BYTES, SILENT_PIPE, DEV_NULL };
  Input input = Input::TERMINAL;  // TERMINAL without a terminal is /dev/null
  std::string inputBytes;         // for BYTES: a pipe that gives these and then its end
  enum class Output { TERMINAL, FILE, UNREAD_PIPE, DEV_NULL, DEV_FULL };
  Output output = Output::TERMINAL;  // FILE: dir/stdout; TERMINAL without a terminal is FILE
  bool errorToNull = false;          // standard error on /dev/null (else the terminal, or dir/stderr)
  std::vector<int> closed;           // standard descriptors closed when kavrin starts
  long fileSizeLimit = -1;           // RLIMIT_FSIZE in bytes, when not negative
  std::vector<std::string> arguments;  // the command line after kavrin's name
  long memoryLimit = -1;             // RLIMIT_AS in bytes, when not negative
  // Set in kavrin's environment on top of the test's; an empty value unsets the variable.
  std::vector<std::pair<std::string, std::string>> environment;
  // A command that kavrin runs under (strace with a fault to inject, setpriv as another user):
  // its words, with kavrin's path added at the end. The job is then that command.
  std::vector<std::string> under;
};

// A run in `dir` on a terminal of its own, with every standard descriptor on it.
inline Launch onTerminal(std::string dir) {
  Launch launch;
  launch.dir = std::move(dir);
  launch.terminal = true;
  return launch;
}

// A run in `dir` that reads `name` and Enter from a pipe on standard input, with standard output
// in the file "stdout" there (and standard error in "stderr").
inline Launch typingName(std::string dir, const std::string& name) {
  Launch launch;
  launch.dir = std::move(dir);
  launch.input = Launch::Input::BYTES;
  launch.inputBytes = name + "\r";
  launch.output = Launch::Output::FILE;
  return launch;
}

// True when strace is there and may inject faults into a child here (a sandbox may forbid it).
bool straceInjects();

class BinaryRun {
 public:
  explicit BinaryRun(const Launch& launch);
  ~BinaryRun();
  BinaryRun(const BinaryRun&) = delete;
  BinaryRun& operator=(const BinaryRun&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next wait status of kavrin (stopped, continued or ended) within `milliseconds`.
  std::optional<int> nextStatus(int milliseconds = 5000);
  // The status it ended with, skipping stops and continues.
  std::optional<int> endStatus(int milliseconds = 5000);

  // The terminal's side: what kavrin sent so far (waiting up to `milliseconds` for `needle` to
  // show at `from` or later).
  bool waitFor(const std::string& needle, int milliseconds = 3000, std::size_t from = 0);
  const std::string& output() const { return output_; }
  // Reads what kavrin sends for `milliseconds`, so that a frame half read is whole.
  void drain(int milliseconds);
  void type(const std::string& bytes) const;
  // For UNREAD_PIPE: up to `count` bytes of kavrin's standard output, waiting up to
  // `milliseconds` in all; then the reading end closed, as a reader that has seen enough does.
  std::string readOutputAndClose(std::size_t count, int milliseconds);
  // The settings the terminal has now, and those it had before kavrin started.
  termios settings() const;
  const termios& settingsBefore() const { return before_; }
  // Whether the last auto-wrap switch kavrin sent turned it on (true also when none was sent).
  bool autoWrapOn() const;
  // Waits until kavrin is on the terminal: raw mode on and auto-wrap off.
  bool waitForAttach() { return waitFor("\x1b[?7l"); }

 private:
  int master_ = -1;
  int statusPipe_ = -1;
  int heldInput_ = -1;   // the writing end of a silent input pipe, which the test keeps
  int heldOutput_ = -1;  // the reading end of an output pipe that nobody reads
  pid_t relay_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  termios before_{};
  std::string output_;
};

bool sameTerminalSettings(const termios& a, const termios& b);

}  // namespace kavrin::testing
