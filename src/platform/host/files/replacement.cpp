// The replacement of an earlier listing beside it (see replacement.hpp).
#include "platform/host/files/replacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string_view>

namespace kavrin::platform {

std::pair<UniqueFd, std::string> replaceableFile(HostNames& names, const Resolved& resolved) {
  const std::size_t slash = resolved.relativePath.rfind('/');
  Resolved parent = resolved;
  parent.relativePath = slash == std::string::npos ? std::string() : resolved.relativePath.substr(0, slash);
  std::string name = resolved.relativePath.substr(slash == std::string::npos ? 0 : slash + 1);
  UniqueFd directory(names.open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  struct stat st {};
  if (directory.get() < 0 || ::fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return {UniqueFd(), std::string()};
  }
  // A file that may not be written is refused by the usual open, with its own error.
  if ((st.st_mode & 0222) == 0 || ::faccessat(directory.get(), name.c_str(), W_OK, 0) != 0) {
    return {UniqueFd(), std::string()};
  }
  return {std::move(directory), std::move(name)};
}

std::pair<UniqueFd, std::string> makeTemporary(int directory) {
  constexpr int ATTEMPTS = 100;
  constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    std::string name = ".kavrin-";
    for (int i = 0; i < 6; ++i) name += LETTERS[random() % LETTERS.size()];
    const int fd = ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return {UniqueFd(fd), std::move(name)};
    if (errno != EEXIST) break;
  }
  return {UniqueFd(), std::string()};
}

void takePermissionsOfReplaced(const Replacement& replacement, int fd) {
  struct stat replaced {};
  if (::fstatat(replacement.directory.get(), replacement.replacesName.c_str(), &replaced, 0) == 0) {
    (void)::fchmod(fd, replaced.st_mode & 07777);
  }
}

int settleReplacement(const Replacement& replacement, bool written) {
  const int directory = replacement.directory.get();
  if (replacement.committed && written &&
      ::renameat(directory, replacement.temporaryName.c_str(), directory, replacement.replacesName.c_str()) == 0) {
    return 0;
  }
  const int renameErrno = replacement.committed && written ? errno : 0;
  discardReplacement(replacement);
  return renameErrno;
}

void discardReplacement(const Replacement& replacement) {
  ::unlinkat(replacement.directory.get(), replacement.temporaryName.c_str(), 0);
}

}  // namespace kavrin::platform
