#include "platform/host/host_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <ctime>

namespace kavrin::platform {

namespace {

// How often a wait looks at the break check and the clock.
constexpr int WAIT_SLICE_MILLISECONDS = 50;

// True when a write to `fd` would not wait now.
bool writableNow(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, 0) > 0;
}

// writeStream's work, with SIGPIPE blocked.
std::pair<std::size_t, int> writeAll(int fd, const char* data, std::size_t count, const DeviceWaits& waits);

}  // namespace

int setNonBlocking(int fd, bool nonBlocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  const int wanted = nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) != 0) return errno;
  return 0;
}

std::int64_t monotonicNanoseconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

int waitEnded(const DeviceWaits& waits, std::int64_t since) {
  if (waits.breakPending && waits.breakPending()) return EINTR;
  if (monotonicNanoseconds() - since >= std::int64_t{waits.timeoutMilliseconds} * 1'000'000) return ETIMEDOUT;
  return 0;
}

namespace {
// True while SIGPIPE is blocked in this thread, as it is under a hold: a write needs no hold of
// its own then.
bool sigpipeBlockedHere() {
  sigset_t mask;
  return pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 && sigismember(&mask, SIGPIPE) == 1;
}
}  // namespace

SigpipeHold::SigpipeHold() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
}

SigpipeHold::~SigpipeHold() {
  if (!alreadyPending_) {
    const timespec noWait{};
    (void)retryInterrupted([&] { return sigtimedwait(&pipe_, nullptr, &noWait); });
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::pair<std::size_t, int> writeStream(int fd, const char* data, std::size_t count, const DeviceWaits& waits) {
  // Under a hold that lasts longer (the file services keep one), a SIGPIPE that the write raises
  // stays pending until that hold takes it back: no mask changes a write.
  if (sigpipeBlockedHere()) return writeAll(fd, data, count, waits);
  SigpipeHold hold;
  return writeStream(hold, fd, data, count, waits);
}

std::pair<std::size_t, int> writeStream(SigpipeHold& /*held*/, int fd, const char* data, std::size_t count,
                                        const DeviceWaits& waits) {
  return writeAll(fd, data, count, waits);
}

namespace {

std::pair<std::size_t, int> writeAll(int fd, const char* data, std::size_t count, const DeviceWaits& waits) {
  std::size_t done = 0;
  std::int64_t progress = monotonicNanoseconds();
  while (done < count) {
    if (waits.breakPending && !writableNow(fd) && waits.breakPending()) return {done, EINTR};
    const ssize_t n = ::write(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      progress = monotonicNanoseconds();
      continue;
    }
    const int error = n < 0 ? errno : EIO;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      return {done, error};
    }
    if (const int ended = waitEnded(waits, progress)) return {done, ended};
    if (waits.awaitEither) {
      // Until the descriptor takes bytes, a key or a signal comes, or the timeout is reached.
      const std::int64_t left = std::int64_t{waits.timeoutMilliseconds} * 1'000'000 - (monotonicNanoseconds() - progress);
      (void)waits.awaitEither(fd, POLLOUT, static_cast<int>(std::max<std::int64_t>(left / 1'000'000 + 1, 1)));
      continue;
    }
    pollfd ready{fd, POLLOUT, 0};
    (void)::poll(&ready, 1, WAIT_SLICE_MILLISECONDS);
  }
  return {done, 0};
}

}  // namespace

bool waitReadable(int fd, const WaitStop& stop, const DeviceWaits& service) {
  const bool serviced = static_cast<bool>(service.breakPending);
  for (;;) {
    if (serviced && service.breakPending()) return false;
    if (service.awaitEither && !stop.requested()) {
      if (service.awaitEither(fd, POLLIN, -1)) return true;
      continue;
    }
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, stop.requested() ? 0 : serviced ? SERVICE_SLICE_MILLISECONDS : -1);
    if (ready > 0) return true;
    if (ready == 0 && stop.requested()) return false;
    if (ready < 0 && errno != EINTR) return true;  // the read itself tells what is wrong
  }
}

}  // namespace kavrin::platform
