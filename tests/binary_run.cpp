#include "binary_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <utility>

namespace kavrin::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as a wait without end.
int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// One deadline covers all the partial reads. Timeout, end of file and a read error all give false.
bool readExactly(int fd, void* into, std::size_t size, int milliseconds) {
  auto* bytes = static_cast<char*>(into);
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  std::size_t got = 0;
  while (got < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, millisecondsLeft(deadline)) <= 0) return false;
    const ssize_t n = ::read(fd, bytes + got, size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Puts `fd` on `standard` (or closes `standard` when fd is negative).
void place(int fd, int standard) {
  // dup2 leaves close-on-exec off the copy, so the standard descriptor survives exec although its
  // source was opened with O_CLOEXEC.
  if (fd < 0) {
    ::close(standard);
  } else if (fd != standard) {
    ::dup2(fd, standard);
  }
}

// Runs in the forked child, so a failure shows up in the test as exit status 126.
int openOrDie(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) ::_exit(126);
  return fd;
}

// The job itself, in the relay: its own process group, the terminal's foreground, descriptors.
[[noreturn]] void becomeKavrin(const Launch& launch, char* const* argv, int slave, int inputEnd, int outputEnd) {
  ::setpgid(0, 0);
  // After setpgid the job is a background group, and tcsetpgrp from there raises SIGTTOU, which
  // would stop it by default.
  if (slave >= 0) {
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(slave, ::getpgrp());
    ::signal(SIGTTOU, SIG_DFL);
  }
  // Comes before the opens below: "stdout" and "stderr" are relative names that must land in
  // launch.dir.
  if (::chdir(launch.dir.c_str()) != 0) ::_exit(126);
  for (const auto& [name, value] : launch.environment) {
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  const bool terminal = slave >= 0;
  int in = -1;
  switch (launch.input) {
    case Launch::Input::TERMINAL: in = terminal ? slave : openOrDie("/dev/null", O_RDONLY); break;
    // Both kinds read the same pipe; they differ in the constructor, which closes the writing end
    // after the bytes or keeps it open.
    case Launch::Input::BYTES:
    case Launch::Input::SILENT_PIPE: in = inputEnd; break;
    case Launch::Input::DEV_NULL: in = openOrDie("/dev/null", O_RDONLY); break;
  }
  int out = -1;
  int err = -1;
  switch (launch.output) {
    case Launch::Output::TERMINAL:
      out = terminal ? slave : openOrDie("stdout", O_CREAT | O_TRUNC | O_WRONLY);
      break;
    case Launch::Output::FILE: out = openOrDie("stdout", O_CREAT | O_TRUNC | O_WRONLY); break;
    case Launch::Output::UNREAD_PIPE: out = outputEnd; break;
    case Launch::Output::DEV_NULL: out = openOrDie("/dev/null", O_WRONLY); break;
    case Launch::Output::DEV_FULL: out = openOrDie("/dev/full", O_WRONLY); break;
  }
  if (launch.errorToNull) {
    err = openOrDie("/dev/null", O_WRONLY);
  } else {
    err = terminal ? slave : openOrDie("stderr", O_CREAT | O_TRUNC | O_WRONLY);
  }
  // Each onto its number through a spare number, so that none overwrites another on the way.
  const int spareIn = ::fcntl(in, F_DUPFD, 10);
  const int spareOut = ::fcntl(out, F_DUPFD, 10);
  const int spareErr = ::fcntl(err, F_DUPFD, 10);
  place(spareIn, STDIN_FILENO);
  place(spareOut, STDOUT_FILENO);
  place(spareErr, STDERR_FILENO);
  // Drops the spares, the slave's first descriptor and the pipe ends, so that the job holds the
  // terminal and pipes only through its standard descriptors.
  for (int fd = 3; fd < 64; ++fd) ::close(fd);
  // After the placing, which would otherwise fill these numbers again.
  for (const int fd : launch.closed) ::close(fd);
  if (launch.fileSizeLimit >= 0) {
    // Soft and hard limit are equal, and both carry over exec. Zero is a real limit; only a
    // negative value means none.
    const rlimit limit{static_cast<rlim_t>(launch.fileSizeLimit), static_cast<rlim_t>(launch.fileSizeLimit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (launch.memoryLimit >= 0) {
    const rlimit limit{static_cast<rlim_t>(launch.memoryLimit), static_cast<rlim_t>(launch.memoryLimit)};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  // As a fresh job gets them: nothing blocked, every signal at its default.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // exec resets caught signals but keeps ignored ones, so a signal the test process ignores would
  // stay ignored in kavrin.
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_DFL);
  }
  // With under {"strace", "-f"} and one argument X, the words are strace, -f, kavrin's path, X.
  // execvp looks the first one up in PATH.
  if (!launch.under.empty()) {
    // The prefix's words, then kavrin's own command line (its name first).
    std::vector<char*> words;
    for (const std::string& word : launch.under) words.push_back(const_cast<char*>(word.c_str()));
    for (char* const* word = argv; *word != nullptr; ++word) words.push_back(*word);
    words.push_back(nullptr);
    ::execvp(words[0], words.data());
    ::_exit(127);
  }
  ::execv(KAVRIN_BINARY, argv);
  ::_exit(127);
}

}  // namespace

bool straceInjects() {
  return std::system("strace -o /dev/null -e trace=getpid -e inject=getpid:error=EPERM true >/dev/null 2>&1") == 0;
}

// Compares the flags and control characters field by field; line speeds do not count.
bool sameTerminalSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A set-up step that fails returns early with pid_ still -1, so started() is what tells the test.
BinaryRun::BinaryRun(const Launch& launch) {
  std::string slaveName;
  if (launch.terminal) {
    // O_NOCTTY keeps the new terminal from becoming the test's own controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slaveName = ::ptsname(master_);
    // Size and before_ are settled ahead of the fork, so the job cannot have touched the settings
    // recorded.
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::ioctl(master_, TIOCSWINSZ, &size);
    ::tcgetattr(master_, &before_);
  }
  int inputEnds[2] = {-1, -1};
  int outputEnds[2] = {-1, -1};
  const bool input = launch.input == Launch::Input::BYTES || launch.input == Launch::Input::SILENT_PIPE;
  const bool unread = launch.output == Launch::Output::UNREAD_PIPE;
  if (input && ::pipe2(inputEnds, O_CLOEXEC) != 0) return;
  if (unread && ::pipe2(outputEnds, O_CLOEXEC) != 0) return;
  int statusEnds[2];
  if (::pipe2(statusEnds, O_CLOEXEC) != 0) return;
  // The command line, made before the forks.
  std::vector<char*> argv{const_cast<char*>(KAVRIN_BINARY)};
  for (const std::string& argument : launch.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // If fork fails, no writer of the status pipe remains after the close below, so the pid read
  // meets end of file and pid_ stays -1.
  relay_ = ::fork();
  if (relay_ == 0) {
    ::setsid();
    int slave = -1;
    // Only a session leader without a controlling terminal can take one, hence setsid first.
    if (launch.terminal) {
      slave = ::open(slaveName.c_str(), O_RDWR);
      ::ioctl(slave, TIOCSCTTY, 0);
    }
    // Relay and job both call setpgid, so the group exists whichever of them runs first.
    const pid_t job = ::fork();
    if (job == 0) becomeKavrin(launch, argv.data(), slave, inputEnds[0], outputEnds[1]);
    ::setpgid(job, job);
    // Only the job and the test hold the pipes: their ends and their silence are theirs.
    for (const int end : {inputEnds[0], inputEnds[1], outputEnds[0], outputEnds[1]}) {
      if (end >= 0) ::close(end);
    }
    (void)!::write(statusEnds[1], &job, sizeof job);
    for (;;) {
      int status = 0;
      if (::waitpid(job, &status, WUNTRACED | WCONTINUED) != job) ::_exit(1);
      (void)!::write(statusEnds[1], &status, sizeof status);
      // _exit skips the exit handlers and stdio buffers copied from the test process.
      if (WIFEXITED(status) || WIFSIGNALED(status)) ::_exit(0);
    }
  }
  ::close(statusEnds[1]);
  // With the test's writing end closed, the relay's exit reads as end of file, and a later
  // nextStatus returns at once.
  statusPipe_ = statusEnds[0];
  if (input) {
    ::close(inputEnds[0]);
    heldInput_ = inputEnds[1];
  }
  if (unread) {
    ::close(outputEnds[1]);
    heldOutput_ = outputEnds[0];
  }
  if (launch.input == Launch::Input::BYTES) {
    (void)!::write(heldInput_, launch.inputBytes.data(), launch.inputBytes.size());
    ::close(heldInput_);
    // Keeps the destructor from closing the number a second time.
    heldInput_ = -1;
  }
  // The pid is the first item in the pipe; it must be taken before nextStatus reads statuses.
  if (!readExactly(statusPipe_, &pid_, sizeof pid_, 5000)) pid_ = -1;
}

BinaryRun::~BinaryRun() {
  // Once the end was reported the relay has reaped the job, and its pid may belong to another
  // process.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::kill(pid_, SIGCONT);
  }
  // The relay exits only after the job ends, so this wait has to follow the kill.
  if (relay_ > 0) ::waitpid(relay_, nullptr, 0);
  for (const int fd : {master_, statusPipe_, heldInput_, heldOutput_}) {
    if (fd >= 0) ::close(fd);
  }
}

// nullopt stands for a timeout as well as for a relay that has gone.
std::optional<int> BinaryRun::nextStatus(int milliseconds) {
  int status = 0;
  if (statusPipe_ < 0 || !readExactly(statusPipe_, &status, sizeof status, milliseconds)) return std::nullopt;
  if (WIFEXITED(status) || WIFSIGNALED(status)) ended_ = true;
  return status;
}

// Stops and continues share one deadline: with 5000 ms and a stop read after 1200, the next wait
// lasts at most 3800.
std::optional<int> BinaryRun::endStatus(int milliseconds) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    drain(0);
    const auto status = nextStatus(millisecondsLeft(deadline));
    if (!status || WIFEXITED(*status) || WIFSIGNALED(*status)) {
      // Gives the last output up to 50 ms to arrive, after a timeout too.
      drain(50);
      return status;
    }
  }
}

// The deadline bounds the waiting, not the reading: drain(0) still takes everything that is ready.
void BinaryRun::drain(int milliseconds) {
  if (master_ < 0) return;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  do {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, millisecondsLeft(deadline)) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    // On Linux a master whose slave side is fully closed fails with EIO instead of giving end of
    // file; both end the drain.
    if (n <= 0) return;
    output_.append(buffer, static_cast<std::size_t>(n));
  } while (true);
}

bool BinaryRun::waitFor(const std::string& needle, int milliseconds, std::size_t from) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  // Searches the collected text anew each round, so a needle split over two reads is found, and so
  // is one that came earlier.
  while (output_.find(needle, from) == std::string::npos) {
    if (Clock::now() >= deadline || master_ < 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, std::min(millisecondsLeft(deadline), 20)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

void BinaryRun::type(const std::string& bytes) const {
  if (master_ >= 0) (void)!::write(master_, bytes.data(), bytes.size());
}

std::string BinaryRun::readOutputAndClose(std::size_t count, int milliseconds) {
  std::string got;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  while (heldOutput_ >= 0 && got.size() < count) {
    pollfd p{heldOutput_, POLLIN, 0};
    if (::poll(&p, 1, millisecondsLeft(deadline)) <= 0) break;
    char buffer[4096];
    // Never takes more than asked: for 5000 bytes the first read is at most 4096, and after a full
    // one the next at most 904.
    const ssize_t n = ::read(heldOutput_, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  // With the only reader gone, the job's next write meets a broken pipe. A second call finds -1
  // and returns an empty string.
  if (heldOutput_ >= 0) ::close(std::exchange(heldOutput_, -1));
  return got;
}

// Without a terminal this is all zeros, as before_ is, so the two compare equal.
termios BinaryRun::settings() const {
  termios now{};
  if (master_ >= 0) ::tcgetattr(master_, &now);
  return now;
}

bool BinaryRun::autoWrapOn() const {
  const auto off = output_.rfind("\x1b[?7l");
  const auto on = output_.rfind("\x1b[?7h");
  if (off == std::string::npos) return true;
  // The later switch wins: off at 10 and on at 40 gives true, on at 10 and off at 40 gives false.
  return on != std::string::npos && on > off;
}

}  // namespace kavrin::testing
