#include "platform/host/host_fd.hpp"

#include <poll.h>
#include <pthread.h>

#include <csignal>
#include <ctime>

namespace kavrin::platform {

namespace {

// How long a write waits for a non-blocking descriptor to take more bytes.
constexpr int STREAM_WAIT_MILLISECONDS = 1000;

// True when a write to `fd` would not wait now.
bool writableNow(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, 0) > 0;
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
  if (broken_ && !alreadyPending_) {
    const timespec noWait{};
    (void)retryInterrupted([&] { return sigtimedwait(&pipe_, nullptr, &noWait); });
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::pair<std::size_t, int> writeStream(int fd, const char* data, std::size_t count, const WaitStop* stop) {
  SigpipeHold hold;
  return writeStream(hold, fd, data, count, stop);
}

std::pair<std::size_t, int> writeStream(SigpipeHold& hold, int fd, const char* data, std::size_t count,
                                        const WaitStop* stop) {
  std::size_t done = 0;
  while (done < count) {
    // A stop signal interrupts a blocked write (they are not restarted) and comes back here.
    if (stop != nullptr && stop->requested() && !writableNow(fd)) return {done, EINTR};
    const ssize_t n = ::write(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wait{fd, POLLOUT, 0};
      const int ready = ::poll(&wait, 1, STREAM_WAIT_MILLISECONDS);
      if (ready > 0 || (ready < 0 && errno == EINTR)) continue;
      return {done, EAGAIN};
    }
    const int error = n < 0 ? errno : EIO;
    if (error == EPIPE) hold.noteBrokenPipe();
    return {done, error};
  }
  return {done, 0};
}

bool waitReadable(int fd, const WaitStop& stop) {
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, stop.requested() ? 0 : -1);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // the read itself tells what is wrong
  }
}

}  // namespace kavrin::platform
