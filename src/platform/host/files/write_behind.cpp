#include "platform/host/files/write_behind.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/host/host_fd.hpp"

namespace kavrin::platform {

namespace {

// How much disk space is set aside at once for bytes still to be gathered: a listing of a
// million records takes about sixty of these.
constexpr std::uint64_t RESERVE_CHUNK = 1024 * 1024;

bool setAside(int fd, std::uint64_t from, std::uint64_t to) {
  return retryInterrupted([&] {
           return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from));
         }) == 0;
}

}  // namespace

void WriteBehind::readSizeLimit() {
  rlimit limit{};
  sizeLimit_ = ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
                   ? UINT64_MAX
                   : static_cast<std::uint64_t>(limit.rlim_cur);
}

bool WriteBehind::reserve(int fd, std::uint64_t position, std::size_t count) {
  const std::uint64_t needed = position + count;
  if (needed <= reservedEnd_) return true;
  // Space is set aside past a file-size limit without complaint; the write that would cross it
  // must go to the host itself to be cut short there.
  if (needed > sizeLimit_) return false;
  const std::uint64_t from = std::max(reservedEnd_, position);
  std::uint64_t to = std::min(std::max(needed, from + RESERVE_CHUNK), sizeLimit_);
  // A disk without a MiB to spare may still hold these bytes: the full disk is then met by the
  // write that meets it without gathering.
  if (!setAside(fd, from, to)) {
    to = needed;
    if (!setAside(fd, from, to)) return false;
  }
  reservedEnd_ = to;
  return true;
}

void WriteBehind::take(std::uint64_t position, const char* data, std::size_t count) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(WRITE_BEHIND_SIZE);
  if (length_ == 0) start_ = position;
  std::memcpy(buffer_.get() + length_, data, count);
  length_ += count;
}

void WriteBehind::writeOut(int fd) {
  std::size_t done = 0;
  while (done < length_) {
    const ssize_t n = pwriteRetrying(fd, buffer_.get() + done, length_ - done, start_ + done);
    if (n <= 0) {
      // Space was set aside for these bytes, so even a full disk here is a fault.
      fail(n < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  length_ = 0;
}

void WriteBehind::giveBack(int fd) {
  const std::uint64_t reserved = std::exchange(reservedEnd_, 0);
  if (reserved == 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (static_cast<std::uint64_t>(st.st_size) >= reserved) return;
  // Cutting the file at its own length drops the blocks past it.
  if (retryInterrupted([&] { return ::ftruncate(fd, st.st_size); }) != 0) fail(errno);
}

void WriteBehind::fail(int hostErrno) {
  if (failure_ == 0) failure_ = hostErrno;
  enabled_ = false;
}

}  // namespace kavrin::platform
