#include "platform/host/host_fd.hpp"

#include <poll.h>

namespace kavrin::platform {

namespace {

// How long a write waits for a non-blocking descriptor to take more bytes.
constexpr int STREAM_WAIT_MILLISECONDS = 1000;

}  // namespace

namespace {

// True when a write to `fd` would not wait now.
bool writableNow(int fd) {
  pollfd ready{fd, POLLOUT, 0};
  return ::poll(&ready, 1, 0) > 0;
}

}  // namespace

std::pair<std::size_t, int> writeStream(int fd, const char* data, std::size_t count, const WaitStop* stop) {
  SigpipeHold hold;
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
