#include "platform/host/host_fd.hpp"

#include <poll.h>

namespace kavrin::platform {

namespace {

// How long a write waits for a non-blocking descriptor to take more bytes.
constexpr int STREAM_WAIT_MILLISECONDS = 1000;

}  // namespace

std::pair<std::size_t, int> writeStream(int fd, const char* data, std::size_t count) {
  SigpipeHold hold;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = retryInterrupted([&] { return ::write(fd, data + done, count - done); });
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wait{fd, POLLOUT, 0};
      if (::poll(&wait, 1, STREAM_WAIT_MILLISECONDS) > 0) continue;
      return {done, EAGAIN};
    }
    const int error = n < 0 ? errno : EIO;
    if (error == EPIPE) hold.noteBrokenPipe();
    return {done, error};
  }
  return {done, 0};
}

}  // namespace kavrin::platform
