// The standard streams over descriptors 0, 1 and 2 (see standard_streams.hpp).
#include "platform/host/files/standard_streams.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kavrin::platform {

namespace {

constexpr std::size_t INPUT_BUFFER_SIZE = 4 * 1024;
// How long a standard stream, or a pipe or FIFO that is also read, may take nothing.
constexpr int STREAM_WAIT_MILLISECONDS = 1000;

}  // namespace

StandardStreams::StandardStreams(SigpipeHold& sigpipe, const WaitStop& waitStop, const DeviceWaits& keyWaits)
    : sigpipe_(sigpipe),
      waitStop_(waitStop),
      keyWaits_(keyWaits),
      streamWaits_{STREAM_WAIT_MILLISECONDS, [this] { return waitStop_.requested(); }, nullptr},
      output_(std::make_unique_for_overwrite<char[]>(OUTPUT_BUFFER_SIZE)),  // never read before it is written
      input_(INPUT_BUFFER_SIZE) {}

StandardStreams::~StandardStreams() { stopReserving(); }

void StandardStreams::writeOutputFilling(const char* buffer, std::size_t count) {
  while (count > 0) {
    const std::size_t n = std::min(count, OUTPUT_BUFFER_SIZE - outputFill_);
    std::memcpy(output_.get() + outputFill_, buffer, n);
    outputFill_ += n;
    buffer += n;
    count -= n;
    if (outputFill_ == OUTPUT_BUFFER_SIZE) flushOutput();
  }
}

void StandardStreams::flushOutput() {
  if (outputFill_ == 0) return;
  std::string_view bytes(output_.get(), outputFill_);
  if (convertOutput_) bytes = convertOutput_(bytes);
  if (!bytes.empty()) outputLineOpen_ = bytes.back() != '\n';
  const DeviceWaits& waits = outputWaits();
  if (outputReserving_) reserveOutput(bytes.size());
  const int error = writeStream(sigpipe_, STDOUT_FILENO, bytes.data(), bytes.size(), waits).second;
  if (error != 0 && outputFailure_ == 0) outputFailure_ = error;
  outputFill_ = 0;
}

// A regular file or /dev/null behind standard output takes every write at once: there is no wait
// to look for before it (nor a break to end one), so no poll goes before the write.
const DeviceWaits& StandardStreams::outputWaits() {
  if (!outputNeverWaits_) {
    struct stat st {};
    const bool neverWaits = ::fstat(STDOUT_FILENO, &st) == 0 &&
                            (S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3)));
    outputNeverWaits_ = neverWaits;
    if (neverWaits && S_ISREG(st.st_mode) && outputMayReserve_) {
      outputReserving_ = true;
      const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
      outputAppends_ = flags >= 0 && (flags & O_APPEND) != 0;
      outputSpace_.readSizeLimit();
    }
  }
  static const DeviceWaits NO_WAIT{};
  return *outputNeverWaits_ ? NO_WAIT : streamWaits_;
}

// The bytes go where the descriptor's position stands, or to the file's end when it appends; a
// disk that will not set the space aside is written through from then on, and meets its full disk
// in the write as before.
void StandardStreams::reserveOutput(std::size_t count) {
  off_t position = -1;
  if (outputAppends_) {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) == 0) position = st.st_size;
  } else {
    position = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  }
  if (position < 0 || !outputSpace_.reserve(STDOUT_FILENO, static_cast<std::uint64_t>(position), count)) {
    outputReserving_ = false;
  }
}

void StandardStreams::stopReserving() {
  outputReserving_ = false;
  outputMayReserve_ = false;
  outputSpace_.giveBack(STDOUT_FILENO);
}

void StandardStreams::writeError(const char* buffer, std::size_t count) {
  flushOutput();
  (void)writeStream(sigpipe_, STDERR_FILENO, buffer, count, streamWaits_);
}

StandardStreams::InputRead StandardStreams::readInput(char* buffer, std::uint16_t count) {
  if (inputStart_ == inputEnd_) {
    // A terminal's bytes are the key reader's to take; only a pipe or file is read ahead.
    const bool direct = count >= INPUT_BUFFER_SIZE || ::isatty(STDIN_FILENO) == 1;
    ssize_t got = 0;
    for (;;) {
      // A stop signal or the STOP key ends the wait with nothing read.
      if (!waitReadable(STDIN_FILENO, waitStop_, keyWaits_)) return {};
      got = direct ? ::read(STDIN_FILENO, buffer, count) : ::read(STDIN_FILENO, input_.data(), input_.size());
      if (got >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    if (got < 0) {
      // No standard input at all reads as its end.
      if (errno == EBADF) return {};
      const int error = errno;
      struct stat st {};
      const bool device = ::fstat(STDIN_FILENO, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
      return {0, error, device};
    }
    if (direct) return {static_cast<std::uint16_t>(got), 0, false};
    inputStart_ = 0;
    inputEnd_ = static_cast<std::size_t>(got);
  }
  const std::size_t n = std::min<std::size_t>(count, inputEnd_ - inputStart_);
  std::memcpy(buffer, input_.data() + inputStart_, n);
  inputStart_ += n;
  return {static_cast<std::uint16_t>(n), 0, false};
}

}  // namespace kavrin::platform
