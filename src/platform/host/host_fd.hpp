// Host descriptors and the calls on them: a descriptor closed with its holder, the one retry of a
// call that a signal interrupted, and the one way of writing to a pipe, FIFO or device: a reader
// going away cannot end the process, and a wait for it to take bytes ends by a timeout or a break.
#pragma once

#include <sys/types.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace kavrin::platform {

// One descriptor, closed when its holder goes; -1 holds none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes it now: 0, or the errno of the close. Linux releases the descriptor even when close is
  // interrupted, so EINTR is no error.
  [[nodiscard]] int close() {
    const int fd = release();
    if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return 0;
    return errno;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Makes a host call again for as long as a signal interrupts it (a negative result with EINTR);
// its result, with errno as the last try left it.
template <typename Call>
auto retryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

inline ssize_t readRetrying(int fd, char* buffer, std::size_t count) {
  return retryInterrupted([&] { return ::read(fd, buffer, count); });
}

inline ssize_t preadRetrying(int fd, char* buffer, std::size_t count, std::uint64_t position) {
  return retryInterrupted([&] { return ::pread(fd, buffer, count, static_cast<off_t>(position)); });
}

inline ssize_t pwriteRetrying(int fd, const char* data, std::size_t count, std::uint64_t position) {
  return retryInterrupted([&] { return ::pwrite(fd, data, count, static_cast<off_t>(position)); });
}

// Switches O_NONBLOCK on or off for `fd`: 0, or the errno of the fcntl that failed.
int setNonBlocking(int fd, bool nonBlocking);

// What ends a wait on standard input, or on a standard stream or a pipe that takes nothing: a
// stop signal (SIGINT, SIGTERM, SIGHUP). Once one has come the run is ending, and no wait holds it
// any more, so its last words to a reader that reads nothing cannot hang it either. The STOP key
// ends no such wait: the bytes still go out once the reader reads.
struct WaitStop {
  const volatile std::sig_atomic_t* stopSignal = nullptr;  // the first stop signal that came, or 0
  bool requested() const { return stopSignal != nullptr && *stopSignal != 0; }
};

// How long a device may take no byte before it is not ready: a serial port with no partner cannot
// hang the run.
inline constexpr int DEVICE_TIMEOUT_MILLISECONDS = 10'000;

// How long a write may wait for a pipe, FIFO or device that takes nothing, and what ends such a
// wait early.
struct DeviceWaits {
  int timeoutMilliseconds = DEVICE_TIMEOUT_MILLISECONDS;  // since the last byte it took
  // True when the wait is to end now (a break pending); asked before a write that would wait and
  // again every slice of the wait. Nothing: only the timeout ends it.
  std::function<bool()> breakPending;
  // Blocks until `fd` is ready for `events` (poll's), or whatever the break check looks at came
  // (a key, a signal), or `milliseconds` passed (-1: no end): true when `fd` is ready. The wait
  // then wakes for nothing else. Nothing: the wait looks at the break check every slice.
  std::function<bool(int fd, short events, int milliseconds)> awaitEither;
};

// The host's monotonic clock, in nanoseconds.
std::int64_t monotonicNanoseconds();

// Whether a wait that began making no progress at `since` (monotonicNanoseconds) is over: EINTR
// when `waits` says a break is pending, ETIMEDOUT when the timeout has passed, else 0.
[[nodiscard]] int waitEnded(const DeviceWaits& waits, std::int64_t since);

// SIGPIPE blocked for this thread while the hold lasts, so that a reader that went away gives
// EPIPE instead of ending the process. Whatever SIGPIPE came meanwhile is taken back before the
// mask is restored, the ones that writes raised and one sent from outside alike (one that was
// pending before the hold is left alone): a SIGPIPE never ends a run whose outcome the writes'
// errors already decide. Nothing process-wide is changed, so this holds whatever the terminal
// layer does with the signal's disposition. The file services keep one for their whole life, so a
// write to standard output costs no mask changes.
class SigpipeHold {
 public:
  SigpipeHold();
  ~SigpipeHold();
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool alreadyPending_ = false;
};

// Writes all of [data, data + count) to a pipe, FIFO or device, blocking or not; the count taken,
// and the errno that stopped it (0 when all went). A reader that went away gives EPIPE, never
// SIGPIPE; a descriptor that takes no byte for the timeout gives ETIMEDOUT, and a write that would
// wait while a break is pending gives EINTR (a stop signal interrupts a blocked write, as signals
// are not restarted, and comes back here).
std::pair<std::size_t, int> writeStream(int fd, const char* data, std::size_t count, const DeviceWaits& waits);
// The same under a hold that the caller keeps.
std::pair<std::size_t, int> writeStream(SigpipeHold& held, int fd, const char* data, std::size_t count,
                                        const DeviceWaits& waits);

// Waits until `fd` has bytes to read (or its end, or an error): false when `stop` ended the wait,
// or `service` said a break is pending. `service`, when it has a check, is asked before the wait
// and then whenever its awaitEither wakes (else every SERVICE_SLICE_MILLISECONDS while nothing
// comes): it shows the screen and takes the terminal's keys, so the STOP key ends a wait for a
// silent pipe as a stop signal does.
inline constexpr int SERVICE_SLICE_MILLISECONDS = 100;
[[nodiscard]] bool waitReadable(int fd, const WaitStop& stop, const DeviceWaits& service);

}  // namespace kavrin::platform
