#include "platform/host/files/host_devices.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/host/cp932.hpp"
#include "platform/host/host_fd.hpp"

extern char** environ;

namespace kavrin::platform {

namespace {

constexpr std::size_t GATHER_LIMIT = 64 * 1024;
constexpr std::int64_t GATHER_NANOSECONDS = 50'000'000;
// Room beyond two ticks for the coarse clock's lag behind the exact one.
constexpr std::int64_t COARSE_SLACK_NANOSECONDS = 5'000'000;
// The most listing lines that join a block between two looks at the clock, and the time the lines
// between two looks may take at the pace of the last ones (see HostDevice::lookAtTheClock).
constexpr std::int64_t LINES_WITHOUT_A_LOOK = 64;
constexpr std::int64_t LOOK_SPAN_NANOSECONDS = 1'000'000;
// How long a printer command that is being ended may take over SIGTERM before SIGKILL.
constexpr std::int64_t END_GRACE_NANOSECONDS = 300'000'000;
// How often a wait for a command or a draining device looks again: a command that ends at once,
// or a pipe that its reader empties at once, is seen within a tenth of a millisecond or so (the
// first look comes after 50 µs, each later one after twice as long), one that takes longer
// within a millisecond at first, then every 10 ms.
constexpr int LOOK_AGAIN_MILLISECONDS = 10;
constexpr int QUICK_LOOKS = 10;
constexpr long FIRST_LOOK_NANOSECONDS = 50'000;

void lookAgainLater(int& looks) {
  const long quick = FIRST_LOOK_NANOSECONDS << std::min(looks, QUICK_LOOKS);
  timespec pause{0, looks++ < QUICK_LOOKS ? std::min(quick, 1'000'000L) : LOOK_AGAIN_MILLISECONDS * 1'000'000L};
  ::nanosleep(&pause, nullptr);
}
constexpr std::array<const char*, 3> DEFAULT_SERIAL_PORTS = {"", "/dev/ttyS0", "/dev/ttyS1"};

struct SpeedEntry {
  std::uint32_t speed;
  speed_t code;
};

constexpr std::array<SpeedEntry, SERIAL_SPEEDS.size()> SPEEDS = {{
    {110, B110},     {134, B134},     {150, B150},     {200, B200},     {300, B300},
    {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
}};

// Every speed a port can be set to has its termios code here, in the same order.
constexpr bool speedsMatch() {
  for (std::size_t i = 0; i < SPEEDS.size(); ++i) {
    if (SPEEDS[i].speed != SERIAL_SPEEDS[i]) return false;
  }
  return true;
}
static_assert(speedsMatch());

struct SizeEntry {
  std::uint8_t bits;
  tcflag_t flag;
};

constexpr std::array<SizeEntry, 4> SIZES = {{{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}}};

// True when `program` is an executable file in a directory of `path`, PATH's value (an empty
// entry is the current directory).
bool onPath(std::string_view program, const char* path) {
  if (path == nullptr) return false;
  std::string_view rest(path);
  for (;;) {
    const std::string_view directory = rest.substr(0, rest.find(':'));
    std::string candidate(directory.empty() ? std::string_view(".") : directory);
    candidate += '/';
    candidate += program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (directory.size() == rest.size()) return false;
    rest.remove_prefix(directory.size() + 1);
  }
}

// What stands behind printer n and serial port n, at n - 1.
constexpr std::array<SettingName, 3> PRINTER_SETTINGS = {"KAVRIN_LPT1", "KAVRIN_LPT2", "KAVRIN_LPT3"};
constexpr std::array<SettingName, 2> SERIAL_SETTINGS = {"KAVRIN_COM1", "KAVRIN_COM2"};

// The value of `variable`, "" where it is unset.
std::string settingValue(const HostSettings& settings, SettingName variable) {
  const char* value = settings[variable];
  return value == nullptr ? std::string() : std::string(value);
}

// The clock that tells whether gathered bytes may have waited long enough, and how far it can lag
// behind the exact monotonic clock: the coarse clock, which is the exact one as of its last tick
// (a tick and more of room, for a tick taken late), where the host has one, else the exact one.
struct CoarseClock {
  clockid_t id;
  std::int64_t lag;
};

const CoarseClock& coarseClock() {
  static const CoarseClock clock = [] {
    timespec tick{};
    if (::clock_getres(CLOCK_MONOTONIC_COARSE, &tick) != 0) return CoarseClock{CLOCK_MONOTONIC, 0};
    const std::int64_t nanoseconds = std::int64_t{tick.tv_sec} * 1'000'000'000 + tick.tv_nsec;
    return CoarseClock{CLOCK_MONOTONIC_COARSE, 2 * nanoseconds + COARSE_SLACK_NANOSECONDS};
  }();
  return clock;
}

// A pipe or FIFO that the listing goes to holds 256 KiB where the host lets it (64 KiB is the
// host's own size): the gathered 64 KiB then go in without waiting for the reader to take the
// ones before, and a reader on another processor keeps up without a wake-up for every write.
// Anything else (a tty, /dev/null) is no pipe, and keeps what it has.
constexpr int PIPE_SIZE = 256 * 1024;
void widenPipe(int fd) { (void)::fcntl(fd, F_SETPIPE_SZ, PIPE_SIZE); }

// A device whose wait the break or the timeout ended is a device that is not ready.
int notReadyIfEnded(int hostErrno) { return hostErrno == EINTR ? ETIMEDOUT : hostErrno; }

// The longest line of a printer command's error output kept for the reason; the rest of a longer
// one is dropped.
constexpr std::size_t ERROR_LINE_LIMIT = 200;
// How long a command that stopped reading is given to end, so that the reason can say how it did.
constexpr std::int64_t END_SEEN_NANOSECONDS = 200'000'000;

std::string quoted(const std::string& command) { return '"' + command + '"'; }

std::string durationText(int milliseconds) {
  if (milliseconds % 1000 != 0) return std::to_string(milliseconds) + " ms";
  return std::to_string(milliseconds / 1000) + (milliseconds == 1000 ? " second" : " seconds");
}

}  // namespace

HostDevice::Opened HostDevice::openPrinter(int unit, const HostSettings& settings, const DeviceWaits& waits, SigpipeHold& held) {
  const SettingName variable = PRINTER_SETTINGS[static_cast<std::size_t>(unit - 1)];
  std::string target = settingValue(settings, variable);
  if (target.empty() && unit == 1 && onPath("lp", settings["PATH"])) return openSpooler(waits, held);
  // No printer behind it: it never becomes ready.
  if (target.empty()) {
    return {nullptr, ENXIO, {{}, {}, 0, "no printer: KAVRIN_LPT" + std::to_string(unit) + " is not set" + (unit == 1 ? " and lp is not on PATH" : "")}};
  }
  if (target.front() == '|') return spawnCommand(target.substr(1), waits, held);
  // A FIFO without a reader fails at once (ENXIO) instead of blocking the open.
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd.get() < 0) return {nullptr, errno, {{}, {}, errno, target}};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {nullptr, errno, {{}, "fstat", errno, target}};
  Opened opened = adopt(std::move(fd), waits, held);
  if (!opened.device) opened.fault.detail = target;
  if (opened.device && S_ISREG(st.st_mode)) {
    opened.device->regularFile_ = true;
    opened.device->fileEnd_ = static_cast<std::uint64_t>(st.st_size);
    opened.device->space_.readSizeLimit();
  }
  return opened;
}

HostDevice::Opened HostDevice::openSerialPort(int unit, const HostSettings& settings, const DeviceWaits& waits, SigpipeHold& held) {
  std::string path = settingValue(settings, SERIAL_SETTINGS[static_cast<std::size_t>(unit - 1)]);
  if (path.empty()) path = DEFAULT_SERIAL_PORTS[static_cast<std::size_t>(unit)];
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return {nullptr, errno, {{}, {}, errno, path}};
  // Only a tty is a serial port; anything else is no port at all.
  if (::isatty(fd.get()) != 1) return {nullptr, ENXIO, {{}, {}, 0, path + ": not a terminal, so no serial port"}};
  Opened opened = adopt(std::move(fd), waits, held);
  if (!opened.device) opened.fault.detail = path;
  return opened;
}

int RawLine::take(int fd) {
  if (::isatty(fd) != 1 || ::tcgetattr(fd, &saved_) != 0) return 0;
  termios raw = saved_;
  ::cfmakeraw(&raw);
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return errno;
  fd_ = fd;
  return 0;
}

void RawLine::restore() {
  if (fd_ >= 0) ::tcsetattr(std::exchange(fd_, -1), TCSANOW, &saved_);
}

HostDevice::Opened HostDevice::adopt(UniqueFd fd, const DeviceWaits& waits, SigpipeHold& held) {
  std::unique_ptr<HostDevice> device(new HostDevice(std::move(fd), waits, held));
  device->lastTaken_ = monotonicNanoseconds();
  widenPipe(device->fd_.get());
  if (const int error = setNonBlocking(device->fd_.get(), true)) return {nullptr, error, {{}, "fcntl", error, {}}};
  if (const int error = device->line_.take(device->fd_.get())) return {nullptr, error, {{}, "tcsetattr", error, {}}};
  return {std::move(device), 0, {}};
}

// The default printer is the spooler's lp, which takes a job of text as UTF-8 (its text filter
// reads that): the listing's Shift_JIS goes to it converted, while the listing's binary mode
// sends the bytes as they are, as a raw job. The tool says which only after the open, so lp
// starts with the first write.
HostDevice::Opened HostDevice::openSpooler(const DeviceWaits& waits, SigpipeHold& held) {
  std::unique_ptr<HostDevice> device(new HostDevice(UniqueFd(), waits, held));
  device->pendingCommand_ = "lp";
  device->toUtf8_ = std::make_unique<Utf8FromShiftJis>();
  return {std::move(device), 0, {}};
}

void HostDevice::sendAsTheyAre() {
  if (pendingCommand_.empty()) return;
  pendingCommand_ = "lp -o raw";
  toUtf8_.reset();
}

HostDevice::Opened HostDevice::spawnCommand(const std::string& command, const DeviceWaits& waits, SigpipeHold& held) {
  std::unique_ptr<HostDevice> device(new HostDevice(UniqueFd(), waits, held));
  if (const int error = device->startCommand(command)) return {nullptr, error, device->fault("", error)};
  return {std::move(device), 0, {}};
}

// The command runs under /bin/sh with the bytes on its standard input, as the leader of a process
// group of its own, so that ending it ends every process it started. The text is the operator's
// own setting; nothing typed or read reaches it. What it prints is no part of kavrin's output:
// its standard output is /dev/null, and its standard error, where that is the terminal kavrin
// draws on (the controlling one), a pipe whose last line is kept for the reason of a failure
// (/dev/null where no pipe can be made).
int HostDevice::startCommand(const std::string& command) {
  commandText_ = command;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    detail_ = quoted(command) + ": cannot start";
    detailErrno_ = errno;
    return errno;
  }
  const UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);
  UniqueFd errorWriting;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_adddup2(&actions, reading.get(), STDIN_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (::tcgetsid(STDERR_FILENO) >= 0) {
    int errorEnds[2];
    // Only kavrin's end waits for nothing: the command writes its errors as to any pipe.
    if (::pipe2(errorEnds, O_CLOEXEC) == 0 && setNonBlocking(errorEnds[0], true) == 0) {
      errors_ = UniqueFd(errorEnds[0]);
      errorWriting = UniqueFd(errorEnds[1]);
      ::posix_spawn_file_actions_adddup2(&actions, errorWriting.get(), STDERR_FILENO);
    } else {
      ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
  }
  // The command starts with no signal blocked or ignored, whatever kavrin holds.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::string shell = "sh";
  std::string option = "-c";
  std::string text = command;
  char* arguments[] = {shell.data(), option.data(), text.data(), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, "/bin/sh", &actions, &attributes, arguments, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  // A command that cannot start is a printer that takes nothing: a broken pipe.
  if (error != 0) {
    errors_.reset();
    detail_ = quoted(command) + ": cannot start";
    detailErrno_ = error;
    return EPIPE;
  }
  fd_ = std::move(writing);
  widenPipe(fd_.get());
  command_ = pid;
  lastTaken_ = monotonicNanoseconds();
  if (errors_.get() >= 0) {
    // A write that waits for the command reads its errors meanwhile, a slice at a time, so that
    // a command blocked on a full error pipe goes on taking bytes.
    readingErrors_.breakPending = [this] { return waits_.breakPending && waits_.breakPending(); };
    readingErrors_.awaitEither = [this](int fd, short events, int milliseconds) {
      readErrors();
      const int slice = milliseconds < 0 ? SERVICE_SLICE_MILLISECONDS : std::min(milliseconds, SERVICE_SLICE_MILLISECONDS);
      bool ready = false;
      if (waits_.awaitEither) {
        ready = waits_.awaitEither(fd, events, slice);
      } else {
        std::array<pollfd, 2> both = {{{fd, events, 0}, {errors_.get(), POLLIN, 0}}};
        ready = ::poll(both.data(), errors_.get() >= 0 ? 2 : 1, slice) > 0 && both[0].revents != 0;
      }
      readErrors();
      return ready;
    };
  }
  return setNonBlocking(fd_.get(), true);
}

void HostDevice::readErrors() {
  while (errors_.get() >= 0) {
    char chunk[4096];
    const ssize_t got = readRetrying(errors_.get(), chunk, sizeof chunk);
    if (got <= 0) {
      // Its end: nobody holds the pipe's other end any more.
      if (got == 0) errors_.reset();
      return;
    }
    for (const char c : std::string_view(chunk, static_cast<std::size_t>(got))) {
      if (c == '\n') {
        while (!errorLine_.empty() && (errorLine_.back() == ' ' || errorLine_.back() == '\r' || errorLine_.back() == '\t')) errorLine_.pop_back();
        if (!errorLine_.empty()) lastErrorLine_ = std::exchange(errorLine_, std::string());
      } else if (errorLine_.size() < ERROR_LINE_LIMIT) {
        errorLine_ += c;
      }
    }
  }
}

void HostDevice::describeStoppedCommand(std::size_t unread) {
  // A command that stopped reading has ended as a rule, or is about to: how, the reason says.
  siginfo_t info{};
  for (const std::int64_t start = monotonicNanoseconds(); monotonicNanoseconds() - start < END_SEEN_NANOSECONDS;) {
    info = {};
    if (::waitid(P_PID, static_cast<id_t>(command_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == command_) break;
    readErrors();
    ::poll(nullptr, 0, 1);
  }
  describeCommandEnd(info.si_pid == command_ ? &info : nullptr, unread);
}

void HostDevice::describeCommandEnd(const siginfo_t* ended, std::size_t unread) {
  if (!detail_.empty()) return;
  readErrors();
  detail_ = quoted(commandText_);
  const std::string lastBytes = unread > 0 ? " the last " + std::to_string(unread) + (unread == 1 ? " byte" : " bytes") : std::string();
  if (ended == nullptr) {
    detail_ += " stopped reading the listing" + (unread > 0 ? " before" + lastBytes : std::string());
  } else if (ended->si_code == CLD_EXITED) {
    detail_ += " ended with status " + std::to_string(ended->si_status) + (unread > 0 ? " before reading" + lastBytes : std::string());
  } else {
    const char* name = ::strsignal(ended->si_status);
    detail_ += " was ended by signal " + std::to_string(ended->si_status) + (name != nullptr ? std::string(" (") + name + ")" : "");
    if (unread > 0) detail_ += " before reading" + lastBytes;
  }
  const std::string& last = errorLine_.empty() ? lastErrorLine_ : errorLine_;
  if (!last.empty()) detail_ += ": " + last;
  detailErrno_ = 0;
}

HostFault HostDevice::fault(const char* call, int error) const {
  if (!detail_.empty()) return {{}, {}, detailErrno_, detail_};
  if (error == ETIMEDOUT) {
    const std::string who = commandText_.empty() ? std::string() : quoted(commandText_) + " ";
    return {{}, {}, 0, who + "took nothing for " + durationText(waits_.timeoutMilliseconds)};
  }
  return {{}, call, error, {}};
}

HostDevice::~HostDevice() {
  endCommand();
  // A tty's close would wait for the bytes still queued for the line.
  if (line_.active()) ::tcflush(fd_.get(), TCOFLUSH);
  if (regularFile_ && fd_.get() >= 0) space_.giveBack(fd_.get());
}

// A fault stays: the device fails every later write with it, and nothing more is waited for. A
// printer command is ended here, before anyone hears of the fault.
int HostDevice::fail(int hostErrno) {
  if (failure_ == 0) failure_ = hostErrno;
  gatheredCount_ = 0;
  shortRoom_ = 0;
  endCommand();
  return hostErrno;
}

// A fault met in writing out is reported once, by the write that comes next, and then stays.
int HostDevice::reportKept() { return kept_ != 0 ? fail(std::exchange(kept_, 0)) : 0; }

int HostDevice::writeGathering(const char* data, std::size_t count) {
  committed_ = false;
  if (const int kept = reportKept()) return kept;
  if (failure_ != 0) return failure_;
  if (!pendingCommand_.empty()) {
    if (const int error = startCommand(std::exchange(pendingCommand_, std::string()))) return fail(error);
  }
  if (toUtf8_) {
    converted_.clear();
    toUtf8_->convert(std::string_view(data, count), converted_);
    data = converted_.data();
    count = converted_.size();
  }
  if (!wroteOnce_ || count >= GATHER_LIMIT) {
    wroteOnce_ = true;
    writeOut();
    if (const int kept = reportKept()) return kept;
    return writeAll(data, count);
  }
  gather(data, count);
  if (kept_ == 0 && gatheringOver()) writeOut();
  return reportKept();
}

// Adds the bytes to the gathered ones. Bytes that a block has no room for fill it, it goes out
// whole, and the rest of them start the next block (a fault met there is kept for the caller).
void HostDevice::gather(const char* data, std::size_t count) {
  if (gatheredCount_ == 0) startBlock();
  if (const std::size_t room = blockSize_ - gatheredCount_; count > room) {
    std::memcpy(gathered_.get() + gatheredCount_, data, room);
    gatheredCount_ = blockSize_;
    writeOut();
    if (kept_ != 0) return;
    data += room;
    count -= room;
    startBlock();
  }
  std::memcpy(gathered_.get() + gatheredCount_, data, count);
  gatheredCount_ += count;
  // Only where nothing is met or kept (the callers looked) and nothing is converted.
  shortRoom_ = toUtf8_ ? 0 : blockSize_ - gatheredCount_;
}

// A block's first bytes start its 50 ms. A printer file's blocks end where the file's 64 KiB
// blocks do, so that each write-out covers whole pages of the file: a write that starts or ends
// inside a page costs the host about twice as much.
void HostDevice::startBlock() {
  if (!gathered_) gathered_ = std::make_unique_for_overwrite<char[]>(GATHER_LIMIT);
  blockSize_ = regularFile_ ? GATHER_LIMIT - fileEnd_ % GATHER_LIMIT : GATHER_LIMIT;
  gatheredSince_ = monotonicNanoseconds();
  const CoarseClock& coarse = coarseClock();
  coarseClock_ = coarse.id;
  lookAtClockFrom_ = gatheredSince_ + GATHER_NANOSECONDS - coarse.lag;
  linesToLook_ = linesLooked_ = 1;
  lastLook_ = gatheredSince_;
}

bool HostDevice::gatheredLongEnough() const { return monotonicNanoseconds() - gatheredSince_ >= GATHER_NANOSECONDS; }

// Even the coarse clock costs a few nanoseconds, as much as the rest of a listing line's way
// here: while lines come quickly the clock is read once for as many of them as came in about a
// millisecond by the last look (at most 64), so that gathered bytes wait at most a few
// milliseconds past their 50 ms unless the lines themselves stop coming. A new block reads it at
// the next line; lines that came within one tick of the coarse clock only tell that they came
// quickly, and twice as many come before the next look.
bool HostDevice::lookAtTheClock() {
  if (gatheringOver()) return true;
  timespec ts{};
  ::clock_gettime(coarseClock_, &ts);
  const std::int64_t now = std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
  const std::int64_t took = now - std::exchange(lastLook_, now);
  const std::int64_t lines = took <= 0 ? 2 * std::int64_t{linesLooked_} : LOOK_SPAN_NANOSECONDS * linesLooked_ / took;
  linesToLook_ = linesLooked_ = static_cast<int>(std::clamp<std::int64_t>(lines, 1, LINES_WITHOUT_A_LOOK));
  return false;
}

void HostDevice::writeOut() {
  shortRoom_ = 0;
  if (gatheredCount_ == 0) return;
  const int error = writeAll(gathered_.get(), std::exchange(gatheredCount_, 0));
  if (error != 0 && kept_ == 0) kept_ = error;
}

int HostDevice::commit() {
  writeOut();
  if (const int kept = reportKept()) return kept;
  if (failure_ != 0) return failure_;
  committed_ = true;
  return 0;
}

// Writes every byte, waiting while the device takes nothing: up to the timeout since the last
// byte it took, and only until a break is pending.
int HostDevice::writeAll(const char* data, std::size_t count) {
  if (failure_ != 0) return failure_;
  if (regularFile_) return writeToFile(data, count);
  // The descriptor never blocks and SIGPIPE is held off: bytes that the device takes at once need
  // no look first at whether it can, nor at the signal mask. The rest, if any, and a fault go the
  // long way, with its waits.
  const ssize_t taken = ::write(fd_.get(), data, count);
  if (taken > 0) {
    lastTaken_ = monotonicNanoseconds();
    if (static_cast<std::size_t>(taken) == count) return 0;
    data += taken;
    count -= static_cast<std::size_t>(taken);
  }
  if (errors_.get() >= 0) readingErrors_.timeoutMilliseconds = waits_.timeoutMilliseconds;
  const auto [done, error] = writeStream(held_, fd_.get(), data, count, errors_.get() >= 0 ? readingErrors_ : waits_);
  if (done > 0) lastTaken_ = monotonicNanoseconds();
  if (error == EPIPE && command_ > 0) describeStoppedCommand(0);
  return error == 0 ? 0 : fail(notReadyIfEnded(error));
}

// A regular file takes every byte at once, raises no SIGPIPE and is never waited for: each write
// goes straight to the host, once the space for it is set aside where the disk has it. A disk
// that will not set it aside is written through, and meets its full disk in the write as before.
int HostDevice::writeToFile(const char* data, std::size_t count) {
  if (reserving_ && !space_.reserve(fd_.get(), fileEnd_, count)) reserving_ = false;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = retryInterrupted([&] { return ::write(fd_.get(), data + done, count - done); });
    if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  fileEnd_ += count;
  return 0;
}

std::optional<termios> lineSettings(termios line, const SerialSettings& settings) {
  const auto speed = std::find_if(SPEEDS.begin(), SPEEDS.end(), [&](const SpeedEntry& e) { return e.speed == settings.speed; });
  const auto size = std::find_if(SIZES.begin(), SIZES.end(), [&](const SizeEntry& e) { return e.bits == settings.dataBits; });
  if (speed == SPEEDS.end() || size == SIZES.end()) return std::nullopt;
  if (::cfsetispeed(&line, speed->code) != 0 || ::cfsetospeed(&line, speed->code) != 0) return std::nullopt;
  line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
  line.c_cflag |= size->flag;
  if (settings.parity == 'E') line.c_cflag |= PARENB;
  if (settings.parity == 'O') line.c_cflag |= PARENB | PARODD;
  if (settings.stopBits == 2) line.c_cflag |= CSTOPB;
  return line;
}

int HostDevice::applySerialSettings(const SerialSettings& settings) {
  if (!line_.active()) return ENOTTY;
  termios line{};
  if (::tcgetattr(fd_.get(), &line) != 0) return errno;
  const auto wanted = lineSettings(line, settings);
  if (!wanted) return EINVAL;
  if (::tcsetattr(fd_.get(), TCSANOW, &*wanted) != 0) return errno;
  return 0;
}

// Before a tty gets its old settings (its old speed) back, and before a printer command is told
// that nothing more comes, the bytes still queued for the line or in the pipe go out, as long as
// they keep going: up to the timeout since the last byte the device took. A command whose
// standard input is closed takes nothing more; what it made of the bytes its end tells, and
// bytes it left in the pipe are a broken pipe.
int HostDevice::drain() {
  const unsigned long queuedRequest = line_.active() ? TIOCOUTQ : FIONREAD;
  int before = -1;
  int looks = 0;
  while (failure_ == 0) {
    int queued = 0;
    if (::ioctl(fd_.get(), queuedRequest, &queued) != 0) return 0;
    if (queued == 0) break;
    pollfd reader{fd_.get(), 0, 0};
    if (::poll(&reader, 1, 0) > 0 && (reader.revents & POLLERR) != 0) {
      // Nobody reads the pipe any more, and nobody can take from it: a printer command that
      // ended, or closed its input, with bytes of the job still in the pipe did not print them,
      // however small the job was that it fitted the pipe and met no broken pipe.
      if (command_ > 0 && ::ioctl(fd_.get(), FIONREAD, &queued) == 0 && queued > 0) {
        describeStoppedCommand(static_cast<std::size_t>(queued));
        return fail(EPIPE);
      }
      break;
    }
    if (before >= 0 && queued != before) lastTaken_ = monotonicNanoseconds();
    before = queued;
    if (const int ended = waitEnded(waits_, lastTaken_)) return fail(notReadyIfEnded(ended));
    readErrors();
    lookAgainLater(looks);
  }
  // The queue went empty at some moment up to now, which is all that can be seen of it.
  if (failure_ == 0) lastTaken_ = monotonicNanoseconds();
  return 0;
}

// A command that ends with a failure, or by a signal, did not print what it was given; one that
// takes longer than the timeout since it took its last byte is not ready. Either way the rest of
// its group is ended. The leader is looked at without being reaped, so that its process group
// cannot pass to another process before it is ended.
int HostDevice::waitForCommand() {
  for (int looks = 0;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(command_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      command_ = -1;
      return 0;
    }
    if (info.si_pid == command_) {
      if (info.si_code == CLD_EXITED && info.si_status == 0) {
        (void)retryInterrupted([&] { return ::waitpid(std::exchange(command_, -1), nullptr, 0); });
        return 0;
      }
      describeCommandEnd(&info);
      return fail(EPIPE);
    }
    if (const int ended = waitEnded(waits_, lastTaken_)) {
      if (ended == ETIMEDOUT && detail_.empty()) {
        detail_ = quoted(commandText_) + " did not end within " + durationText(waits_.timeoutMilliseconds) + " of taking its last byte";
      }
      return fail(notReadyIfEnded(ended));
    }
    readErrors();
    lookAgainLater(looks);
  }
}

// SIGTERM to the whole group (and SIGCONT, since a stopped process acts on it only once it goes
// on), then SIGKILL to whatever is left of it after the grace. The leader is reaped on the way;
// once it is, a group that kill cannot find any more is gone.
void HostDevice::endCommand() {
  const pid_t group = std::exchange(command_, -1);
  if (group <= 0) return;
  ::kill(-group, SIGTERM);
  ::kill(-group, SIGCONT);
  bool reaped = false;
  const auto reap = [&] {
    const pid_t done = ::waitpid(group, nullptr, WNOHANG);
    if (done == group || (done < 0 && errno == ECHILD)) reaped = true;
  };
  const std::int64_t start = monotonicNanoseconds();
  for (int looks = 0; monotonicNanoseconds() - start < END_GRACE_NANOSECONDS;) {
    if (!reaped) reap();
    if (reaped && ::kill(-group, 0) != 0) return;
    lookAgainLater(looks);
  }
  ::kill(-group, SIGKILL);
  for (int look = 0; !reaped && look * LOOK_AGAIN_MILLISECONDS * 1'000'000LL < END_GRACE_NANOSECONDS; ++look) {
    reap();
    if (!reaped) ::poll(nullptr, 0, LOOK_AGAIN_MILLISECONDS);
  }
}

int HostDevice::close() {
  if (fd_.get() < 0) return 0;
  // A job the tool did not commit is one the run gave up on: the command is ended before its
  // standard input closes, so that it cannot take what it has as the whole job.
  if (command_ > 0 && !committed_) {
    gatheredCount_ = 0;
    shortRoom_ = 0;
    endCommand();
    fd_.reset();
    return 0;
  }
  writeOut();
  if (toUtf8_ && failure_ == 0) {
    // The end of a character the last text cut, converted.
    converted_.clear();
    toUtf8_->finish(converted_);
    if (const int error = writeAll(converted_.data(), converted_.size()); error != 0 && kept_ == 0) kept_ = error;
  }
  int first = std::exchange(kept_, 0);
  // A fault that a write reported is not reported again.
  const bool reported = failure_ != 0 && first == 0;
  if (line_.active() || command_ > 0) {
    const int drained = drain();
    if (first == 0) first = drained;
  }
  line_.restore();
  // What was set aside past the last byte is no part of the printed file.
  if (regularFile_) space_.giveBack(fd_.get());
  if (const int closeErrno = fd_.close(); closeErrno != 0 && first == 0) first = closeErrno;
  if (command_ > 0) {
    const int ended = waitForCommand();
    if (first == 0 && !reported) first = ended;
  }
  return reported ? 0 : first;
}

}  // namespace kavrin::platform
