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
#include <string_view>

#include "platform/host/signals.hpp"

namespace kavrin::platform {

namespace {

// The one temporary name that a fatal signal may find: the directory is set last and cleared
// first, so the handler never reads a name being written.
constexpr std::size_t NAME_ROOM = 32;
std::atomic<int> heldDirectory{-1};
char heldName[NAME_ROOM];
static_assert(std::atomic<int>::is_always_lock_free);

// The fatal signals' hook: the held name goes. Safe in a signal handler (one unlinkat on a name
// kept ready).
void removeHeldName(const void*) {
  const int directory = heldDirectory.exchange(-1);
  if (directory >= 0) ::unlinkat(directory, heldName, 0);
}
constexpr SignalHook REMOVE_HELD_NAME{nullptr, nullptr, removeHeldName, nullptr};

void holdName(int directory, const std::string& name) {
  if (name.size() >= NAME_ROOM || heldDirectory.load() >= 0) return;
  std::memcpy(heldName, name.c_str(), name.size() + 1);
  heldDirectory.store(directory);
  addSignalHook(&REMOVE_HELD_NAME);
}

void releaseName(int directory) {
  int held = directory;
  if (heldDirectory.compare_exchange_strong(held, -1)) removeSignalHook(&REMOVE_HELD_NAME);
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

constexpr int ATTEMPTS = 100;

// True where a listing of extended attributes (its size, or -1 with errno) found none: a file
// system that has none at all answers ENOTSUP.
bool hasNoAttributes(ssize_t listed) { return listed == 0 || (listed < 0 && errno == ENOTSUP); }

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
  // An ACL or any other extended attribute would be lost.
  return hasNoAttributes(::listxattr(procPath(file.get()).c_str(), nullptr, 0));
}

// Owner, group and permission bits of `st` (without setuid, setgid and sticky) on the new file,
// and nothing else. Only root, or the owner with a group of theirs, may set them: another user's
// file, which is also the one that a sticky directory would not let be renamed over, is written
// in place. A directory's default ACL gives the new file an access ACL of its own, where the
// mode then sets only the mask, and a user it names could read the listing who could not read
// the old file: it goes before the mode is set (ENODATA: none came; ENOTSUP: the file system
// has no ACLs), and a new file that keeps it, or any other attribute, is not used.
bool takeRightsOf(int fd, const struct stat& st) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return false;
  if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0) return false;
  if (::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  return ::fchmod(fd, st.st_mode & 0777) == 0 && hasNoAttributes(::flistxattr(fd, nullptr, 0));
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

}  // namespace

std::pair<UniqueFd, std::unique_ptr<Replacement>> Replacement::make(HostNames& names, const Resolved& resolved) {
  const std::size_t slash = resolved.relativePath.rfind('/');
  Resolved parent = resolved;
  parent.relativePath = slash == std::string::npos ? std::string() : resolved.relativePath.substr(0, slash);
  std::string replacesName = resolved.relativePath.substr(slash == std::string::npos ? 0 : slash + 1);
  UniqueFd directory(names.open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  struct stat st {};
  if (directory.get() < 0 || !mayBeReplaced(directory.get(), replacesName, st)) return {};
  std::unique_ptr<Replacement> replacement(new Replacement(std::move(directory), std::move(replacesName)));
  replacement->replacedDevice_ = st.st_dev;
  replacement->replacedInode_ = st.st_ino;
  UniqueFd fd = replacement->makeFile();
  // A new file that cannot take the old one's rights would change them: the old file is then
  // written in place, and the new one goes with the replacement.
  if (fd.get() < 0 || !takeRightsOf(fd.get(), st)) return {};
  return {std::move(fd), std::move(replacement)};
}

std::string Replacement::randomName() {
  constexpr std::string_view LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".kavrin-";
  for (int i = 0; i < 6; ++i) name += LETTERS[random_() % LETTERS.size()];
  return name;
}

template <typename Make>
int Replacement::underNewName(Make make) {
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    // Held for the handler before the name exists, so that no moment has a name it cannot find.
    temporaryName_ = randomName();
    holdName(directory_.get(), temporaryName_);
    if (make(temporaryName_.c_str())) {
      state_ = State::NAMED;
      return 0;
    }
    const int error = errno;
    releaseName(directory_.get());
    temporaryName_.clear();
    if (error != EEXIST) return error;
  }
  return EEXIST;
}

UniqueFd Replacement::makeFile() {
  UniqueFd fd = unnamedFile(directory_.get());
  if (fd.get() >= 0) return fd;
  (void)underNewName([&](const char* name) {
    fd = UniqueFd(::openat(directory_.get(), name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd.get() >= 0;
  });
  return fd;
}

Replacement::Closed Replacement::close(UniqueFd fd, bool written) {
  Closed closed;
  const bool complete = committed_ && written;
  if (complete && state_ == State::UNNAMED) {
    const std::string source = procPath(fd.get());
    closed.nameErrno = underNewName([&](const char* name) {
      return ::linkat(AT_FDCWD, source.c_str(), directory_.get(), name, AT_SYMLINK_FOLLOW) == 0;
    });
  }
  closed.closeErrno = fd.close();
  if (complete && closed.nameErrno == 0 && closed.closeErrno == 0) closed.placeErrno = takePlace();
  // Whatever did not take the place goes.
  discard();
  return closed;
}

// The name must still hold the file that was looked at (or none at all): a link or another file
// put there meanwhile is not what the user named, and is left alone (EEXIST).
int Replacement::takePlace() {
  const int directory = directory_.get();
  const char* from = temporaryName_.c_str();
  const char* to = replacesName_.c_str();
  struct stat now {};
  int error = 0;
  if (::fstatat(directory, to, &now, AT_SYMLINK_NOFOLLOW) == 0) {
    const bool same = now.st_dev == replacedDevice_ && now.st_ino == replacedInode_ && S_ISREG(now.st_mode) && now.st_nlink == 1;
    if (!same) error = EEXIST;
    if (same && ::renameat(directory, from, directory, to) != 0) error = errno;
  } else if (errno != ENOENT) {
    error = errno;
  } else if (::renameat2(directory, from, directory, to, RENAME_NOREPLACE) != 0) {
    error = errno;
  }
  if (error == 0) {
    releaseName(directory);
    temporaryName_.clear();
    state_ = State::SETTLED;
  }
  return error;
}

void Replacement::discard() {
  if (state_ == State::NAMED) {
    ::unlinkat(directory_.get(), temporaryName_.c_str(), 0);
    releaseName(directory_.get());
    temporaryName_.clear();
  }
  state_ = State::SETTLED;
}

}  // namespace kavrin::platform
