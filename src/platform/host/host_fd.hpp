// Host descriptors and the calls on them: a descriptor closed with its holder, the one retry of a
// call that a signal interrupted, and the writes to a pipe or device that a reader going away
// cannot end the process with.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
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

// What ends a wait on a pipe, FIFO or device besides the descriptor itself: a stop signal
// (SIGINT, SIGTERM, SIGHUP). Once one has come the run is ending, and no wait holds it any more,
// so its last words to a reader that reads nothing cannot hang it either. The STOP key ends no
// wait: the bytes still go out once the reader reads.
struct WaitStop {
  const volatile std::sig_atomic_t* stopSignal = nullptr;  // the first stop signal that came, or 0
  bool requested() const { return stopSignal != nullptr && *stopSignal != 0; }
};

// SIGPIPE blocked for this thread while the hold lasts, so that a reader that went away gives
// EPIPE instead of ending the process; a SIGPIPE that a write raised is taken back before the
// mask is restored (one that was pending before the hold is left alone). Nothing process-wide is
// changed, so this holds whatever the terminal layer does with the signal's disposition. The file
// services keep one for their whole life, so a write to standard output costs no mask changes.
class SigpipeHold {
 public:
  SigpipeHold();
  ~SigpipeHold();
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;
  void noteBrokenPipe() { broken_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool alreadyPending_ = false;
  bool broken_ = false;
};

// Writes all of [data, data + count) to a pipe or device; the count taken, and the errno that
// stopped it (0 when all went). A reader that went away gives EPIPE, never SIGPIPE; a
// non-blocking descriptor that takes no more bytes for a second gives EAGAIN; a write that
// would wait once `stop` is requested gives EINTR.
std::pair<std::size_t, int> writeStream(int fd, const char* data, std::size_t count, const WaitStop* stop = nullptr);
// The same under a hold that the caller keeps.
std::pair<std::size_t, int> writeStream(SigpipeHold& held, int fd, const char* data, std::size_t count,
                                        const WaitStop* stop = nullptr);

// Waits until `fd` has bytes to read (or its end, or an error): false when `stop` ended the wait.
[[nodiscard]] bool waitReadable(int fd, const WaitStop& stop);

}  // namespace kavrin::platform
