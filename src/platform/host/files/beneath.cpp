#include "platform/host/files/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "platform/host/host_fd.hpp"

namespace kavrin::platform {

namespace {

// As many links as the kernel follows in one resolution.
constexpr int MAX_LINKS = 40;

// The components of `path` in front of `pending`, in their order.
void prependComponents(std::string_view path, std::deque<std::string>& pending) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) parts.emplace_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

bool isLink(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
}

int failWith(int error) {
  errno = error;
  return -1;
}

}  // namespace

int openBeneathByWalk(int directoryFd, std::string_view relative, int flags, mode_t mode) {
  if (!relative.empty() && relative.front() == '/') return failWith(EXDEV);
  std::vector<UniqueFd> entered;  // the directories walked into, below `directoryFd`
  const auto here = [&] { return entered.empty() ? directoryFd : entered.back().get(); };
  std::deque<std::string> pending;
  prependComponents(relative, pending);
  // A path that ends in '/' names a directory, whatever its last component turns out to be; so
  // does a last link whose target ends so.
  bool directoryNamed = !relative.empty() && relative.back() == '/';
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (entered.empty()) return failWith(EXDEV);
      entered.pop_back();
      continue;
    }
    const bool last = pending.empty();
    if (last && directoryNamed && (flags & O_CREAT) != 0) return failWith(EISDIR);
    const int lastFlags = directoryNamed ? flags | O_DIRECTORY : flags;
    const int fd = last ? retryInterrupted([&] { return ::openat(here(), name.c_str(), lastFlags | O_NOFOLLOW, mode); })
                        : ::openat(here(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_PATH with O_NOFOLLOW opens a link itself: taken as the refusal of a link.
    const bool linkItself = fd >= 0 && last && (flags & O_PATH) != 0 && isLink(fd);
    if (fd >= 0 && !linkItself) {
      if (last) return fd;
      entered.emplace_back(fd);
      continue;
    }
    if (linkItself) ::close(fd);
    const int error = linkItself ? ELOOP : errno;
    // Refused for being a link: its target takes its place, read here and followed only while
    // it stays below.
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(here(), name.c_str(), target, sizeof target);
    if (n < 0 || (error != ELOOP && error != ENOTDIR && error != EEXIST)) return failWith(error);
    // O_EXCL never follows a link: the name is taken.
    if (error == EEXIST) return failWith(EEXIST);
    if (++links > MAX_LINKS) return failWith(ELOOP);
    if (n == 0 || n == static_cast<ssize_t>(sizeof target)) return failWith(ENOENT);
    if (target[0] == '/') return failWith(EXDEV);
    if (last && target[n - 1] == '/') directoryNamed = true;
    prependComponents(std::string_view(target, static_cast<std::size_t>(n)), pending);
  }
  // The path ends at a directory (".", "..", or a link to one): it exists, and is no file to be
  // created.
  if ((flags & O_CREAT) != 0) return failWith((flags & O_EXCL) != 0 ? EEXIST : EISDIR);
  return retryInterrupted([&] { return ::openat(here(), ".", flags & ~(O_CREAT | O_EXCL | O_TRUNC), mode); });
}

#ifdef SYS_openat2
namespace {

long openat2Beneath(int directoryFd, const std::string& path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<__u64>(static_cast<unsigned int>(flags));
  // openat2 refuses a mode that nothing is created with. O_TMPFILE holds the O_DIRECTORY bit, so
  // only all of its bits make a temporary file.
  how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return retryInterrupted([&] { return ::syscall(SYS_openat2, directoryFd, path.c_str(), &how, sizeof how); });
}

// A sandbox may answer a system call it does not know with EPERM rather than ENOSYS. A file can
// refuse with EPERM too (an immutable file opened for writing): the directory itself, opened as a
// path alone, tells the two apart.
bool kernelRefusesOpenat2(int directoryFd) {
  const long probe = openat2Beneath(directoryFd, ".", O_PATH | O_CLOEXEC, 0);
  if (probe >= 0) {
    ::close(static_cast<int>(probe));
    return false;
  }
  return errno == EPERM || errno == ENOSYS;
}

}  // namespace
#endif

namespace {

// The kernel's answer, or -1 with `missing` set where it has no openat2 or refuses it (errno is
// then the kernel's).
int openBeneathByKernel(int directoryFd, std::string_view relative, int flags, mode_t mode, bool& missing) {
#ifdef SYS_openat2
  const std::string path(relative.empty() ? "." : relative);
  const long fd = openat2Beneath(directoryFd, path, flags, mode);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  if (errno == EPERM && !kernelRefusesOpenat2(directoryFd)) {
    errno = EPERM;
    return -1;
  }
#else
  (void)directoryFd, (void)relative, (void)flags, (void)mode;
#endif
  missing = true;
  return -1;
}

}  // namespace

int openBeneath(int directoryFd, std::string_view relative, int flags, mode_t mode) {
  bool missing = false;
  const int fd = openBeneathByKernel(directoryFd, relative, flags, mode, missing);
  return missing ? openBeneathByWalk(directoryFd, relative, flags, mode) : fd;
}

int BeneathOpener::open(int directoryFd, std::string_view relative, int flags, mode_t mode) {
  if (!walkOnly_) {
    const int fd = openBeneathByKernel(directoryFd, relative, flags, mode, walkOnly_);
    if (!walkOnly_) return fd;
  }
  return openBeneathByWalk(directoryFd, relative, flags, mode);
}

}  // namespace kavrin::platform
