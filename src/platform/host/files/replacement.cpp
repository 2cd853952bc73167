// The replacement of an earlier listing beside it (see replacement.hpp).
#include "platform/host/files/replacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

namespace kavrin::platform {

namespace {

// The one temporary name that a fatal signal may find: the directory is set last and cleared
// first, so the handler never reads a name being written.
constexpr std::size_t NAME_ROOM = 32;
std::atomic<int> heldDirectory{-1};
char heldName[NAME_ROOM];
static_assert(std::atomic<int>::is_always_lock_free);

void holdName(int directory, const std::string& name) {
  if (name.size() >= NAME_ROOM || heldDirectory.load() >= 0) return;
  std::memcpy(heldName, name.c_str(), name.size() + 1);
  heldDirectory.store(directory);
}

void releaseName(int directory) {
  int held = directory;
  heldDirectory.compare_exchange_strong(held, -1);
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string randomName() {
  constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";
  static std::random_device random;
  std::string name = ".kavrin-";
  for (int i = 0; i < 6; ++i) name += LETTERS[random() % LETTERS.size()];
  return name;
}

constexpr int ATTEMPTS = 100;

// The facts of the file to be replaced, read from the entry itself (a link is not followed), or
// false where the result of a rename would not be that file with new bytes.
bool mayBeReplaced(int directory, const std::string& name, struct stat& st) {
  const UniqueFd file(::openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0 || ::fstat(file.get(), &st) != 0) return false;
  // Renaming over a symbolic link would replace the link, and over one of several hard links
  // would part it from the others.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) return false;
  // A file that may not be written is refused by the usual open, with its own error.
  if ((st.st_mode & 0222) == 0 || ::faccessat(directory, name.c_str(), W_OK, 0) != 0) return false;
  // An ACL or any other extended attribute would be lost: a file system that has none at all
  // answers ENOTSUP.
  const ssize_t attributes = ::listxattr(procPath(file.get()).c_str(), nullptr, 0);
  return attributes == 0 || (attributes < 0 && errno == ENOTSUP);
}

// Owner, group and permission bits of `st` (without setuid, setgid and sticky) on the new file.
// Only root, or the owner with a group of theirs, may set them: another user's file, which is
// also the one that a sticky directory would not let be renamed over, is written in place.
bool takeRightsOf(int fd, const struct stat& st) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return false;
  if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0) return false;
  return ::fchmod(fd, st.st_mode & 0777) == 0;
}

// A file with no name in `directory`, where the host has them and can link one later.
UniqueFd unnamedFile(int directory) {
  UniqueFd fd(::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fd;
  struct stat viaProc {};
  struct stat own {};
  if (::stat(procPath(fd.get()).c_str(), &viaProc) != 0 || ::fstat(fd.get(), &own) != 0 || viaProc.st_ino != own.st_ino) {
    return UniqueFd();
  }
  return fd;
}

std::pair<UniqueFd, std::string> namedFile(int directory) {
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    std::string name = randomName();
    const int fd = ::openat(directory, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return {UniqueFd(fd), std::move(name)};
    if (errno != EEXIST) break;
  }
  return {UniqueFd(), std::string()};
}

}  // namespace

std::pair<UniqueFd, Replacement> makeReplacement(HostNames& names, const Resolved& resolved) {
  const std::size_t slash = resolved.relativePath.rfind('/');
  Resolved parent = resolved;
  parent.relativePath = slash == std::string::npos ? std::string() : resolved.relativePath.substr(0, slash);
  Replacement replacement;
  replacement.replacesName = resolved.relativePath.substr(slash == std::string::npos ? 0 : slash + 1);
  UniqueFd directory(names.open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  struct stat st {};
  if (directory.get() < 0 || !mayBeReplaced(directory.get(), replacement.replacesName, st)) return {UniqueFd(), Replacement()};
  replacement.replacedDevice = st.st_dev;
  replacement.replacedInode = st.st_ino;
  UniqueFd fd = unnamedFile(directory.get());
  if (fd.get() < 0) {
    auto [named, name] = namedFile(directory.get());
    fd = std::move(named);
    replacement.temporaryName = std::move(name);
  }
  if (fd.get() < 0) return {UniqueFd(), Replacement()};
  replacement.directory = std::move(directory);
  if (!replacement.temporaryName.empty()) holdName(replacement.directory.get(), replacement.temporaryName);
  // A new file that cannot take the old one's rights would change them: the old file is then
  // written in place.
  if (!takeRightsOf(fd.get(), st)) {
    discardReplacement(replacement);
    return {UniqueFd(), Replacement()};
  }
  return {std::move(fd), std::move(replacement)};
}

int nameReplacement(Replacement& replacement, int fd) {
  if (!replacement.temporaryName.empty()) return 0;
  const int directory = replacement.directory.get();
  const std::string source = procPath(fd);
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    std::string name = randomName();
    // Held for the handler before the name exists, so that no moment has a name it cannot find.
    replacement.temporaryName = name;
    holdName(directory, name);
    if (::linkat(AT_FDCWD, source.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    const int error = errno;
    releaseName(directory);
    replacement.temporaryName.clear();
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

int settleReplacement(Replacement& replacement, bool written) {
  const int directory = replacement.directory.get();
  if (!replacement.committed || !written || replacement.temporaryName.empty()) {
    discardReplacement(replacement);
    return 0;
  }
  // The name must still hold the file that was looked at (or none at all): a link or another
  // file put there meanwhile is not what the user named, and is left alone.
  struct stat now {};
  int renameErrno = 0;
  const char* from = replacement.temporaryName.c_str();
  const char* to = replacement.replacesName.c_str();
  if (::fstatat(directory, to, &now, AT_SYMLINK_NOFOLLOW) == 0) {
    const bool same = now.st_dev == replacement.replacedDevice && now.st_ino == replacement.replacedInode &&
                      S_ISREG(now.st_mode) && now.st_nlink == 1;
    if (!same) renameErrno = EACCES;
    if (same && ::renameat(directory, from, directory, to) != 0) renameErrno = errno;
  } else if (errno != ENOENT) {
    renameErrno = errno;
  } else if (::renameat2(directory, from, directory, to, RENAME_NOREPLACE) != 0) {
    renameErrno = errno == EEXIST ? EACCES : errno;
  }
  if (renameErrno == 0) {
    releaseName(directory);
    replacement.temporaryName.clear();
    return 0;
  }
  discardReplacement(replacement);
  return renameErrno;
}

void discardReplacement(Replacement& replacement) {
  if (replacement.temporaryName.empty()) return;
  ::unlinkat(replacement.directory.get(), replacement.temporaryName.c_str(), 0);
  releaseName(replacement.directory.get());
  replacement.temporaryName.clear();
}

void removeTemporaryReplacementFromHandler() noexcept {
  const int directory = heldDirectory.exchange(-1);
  if (directory >= 0) ::unlinkat(directory, heldName, 0);
}

}  // namespace kavrin::platform
