// The DOS file services over POSIX. A full path "A:\DIR\NAME.EXT" is cut into its components by a
// forward Shift_JIS scan (a trail byte may be 5Ch, the separator), each component is converted to
// UTF-8 through CP932 and matched against the host directory's entries ignoring ASCII letter case.
// Disk files are read and written at a position this layer keeps (pread/pwrite), which lets a
// read-ahead block serve the record loop's small reads without the host's offset getting in the
// way. Writes at the end of a disk file are gathered and reach the host in large blocks (see
// WriteBehind). Standard output is buffered here and written out in the order the tool wrote it.
#include "platform/host/host_dos_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/host/host_errors.hpp"

namespace kavrin::platform {

namespace {

constexpr char DRIVE = 'A';
constexpr Handle STDERR_HANDLE = 2;
// DOS keeps 3 and 4 for the serial and printer devices; files get handles from 5 up.
constexpr Handle FIRST_FILE_HANDLE = 5;
constexpr std::size_t MAX_OPEN_FILES = 20;
constexpr std::size_t READ_AHEAD_SIZE = 64 * 1024;
// The listing comes in blocks of 512 bytes; gathered, they reach the host 128 at a time.
constexpr std::size_t WRITE_BEHIND_SIZE = 64 * 1024;
// How much disk space is set aside at once for bytes still to be gathered.
constexpr std::uint64_t RESERVE_CHUNK = 64 * 1024;
constexpr std::size_t STDOUT_BUFFER_SIZE = 64 * 1024;
constexpr std::size_t STDIN_BUFFER_SIZE = 4 * 1024;
// A position must fit in DX:AX; a length from the end must also fit in a signed 32-bit file
// length, or a database of 2 GiB and more would be counted with a wrapped length.
constexpr std::int64_t POSITION_LIMIT = std::int64_t{1} << 32;
constexpr std::int64_t LENGTH_LIMIT = std::int64_t{1} << 31;
// How long a flush of standard output waits for a non-blocking descriptor to take more bytes.
constexpr int STDOUT_WAIT_MILLISECONDS = 1000;

bool isLeadByte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiUpper(x) == asciiUpper(y);
         });
}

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

class DirectoryStream {
 public:
  explicit DirectoryStream(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~DirectoryStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Shift_JIS names to the host's UTF-8, through one converter opened for the life of the service.
// Without CP932 on the host only ASCII names can be stored.
class NameConverter {
 public:
  NameConverter() : cd_(::iconv_open("UTF-8", "CP932")) {}
  ~NameConverter() {
    if (cd_ != INVALID) ::iconv_close(cd_);
  }
  NameConverter(const NameConverter&) = delete;
  NameConverter& operator=(const NameConverter&) = delete;

  // nullopt when a byte or pair has no Unicode form (or a lead byte lacks its partner).
  std::optional<std::string> toUtf8(std::string_view bytes) {
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      return std::string(bytes);
    }
    if (cd_ == INVALID) return std::nullopt;
    ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // One CP932 byte or pair never takes more than three UTF-8 bytes.
    std::string out(bytes.size() * 3, '\0');
    std::string in(bytes);
    char* inPointer = in.data();
    std::size_t inLeft = in.size();
    char* outPointer = out.data();
    std::size_t outLeft = out.size();
    if (::iconv(cd_, &inPointer, &inLeft, &outPointer, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0) {
      return std::nullopt;
    }
    if (::iconv(cd_, nullptr, nullptr, &outPointer, &outLeft) == static_cast<std::size_t>(-1)) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
  }

 private:
  static inline const iconv_t INVALID = reinterpret_cast<iconv_t>(-1);
  iconv_t cd_;
};

// Blocks SIGPIPE for one write to a pipe or device, so that a reader that went away gives EPIPE
// instead of ending the process; a SIGPIPE that the write raised is taken back before the mask
// is restored. Nothing process-wide is changed, so this holds whatever the terminal layer does
// with the signal's disposition.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHold() {
    if (broken_ && !alreadyPending_) {
      const timespec noWait{};
      while (sigtimedwait(&pipe_, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;
  void noteBrokenPipe() { broken_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool alreadyPending_ = false;
  bool broken_ = false;
};

// A disk full, over quota or past the largest file: the write takes fewer bytes, which is how
// DOS reports a full disk.
bool isDiskFull(int hostErrno) { return hostErrno == ENOSPC || hostErrno == EDQUOT || hostErrno == EFBIG; }

bool isOutOfSpace(int hostErrno) { return hostErrno == ENOSPC || hostErrno == EDQUOT; }

// Writes all of [data, data + count) to a pipe or device; the count taken, and the errno that
// stopped it (0 when all went).
std::pair<std::size_t, int> writeStream(int fd, const char* data, std::size_t count) {
  SigpipeHold hold;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, data + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd wait{fd, POLLOUT, 0};
      if (::poll(&wait, 1, STDOUT_WAIT_MILLISECONDS) > 0) continue;
      return {done, EAGAIN};
    }
    const int error = n < 0 ? errno : EIO;
    if (error == EPIPE) hold.noteBrokenPipe();
    return {done, error};
  }
  return {done, 0};
}

ssize_t readRetrying(int fd, char* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t preadRetrying(int fd, char* buffer, std::size_t count, std::uint64_t position) {
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, count, static_cast<off_t>(position));
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t pwriteRetrying(int fd, const char* data, std::size_t count, std::uint64_t position) {
  for (;;) {
    const ssize_t n = ::pwrite(fd, data, count, static_cast<off_t>(position));
    if (n >= 0 || errno != EINTR) return n;
  }
}

// The largest file this process may write (RLIMIT_FSIZE).
std::uint64_t fileSizeLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

// Write-behind for one handle of a disk file: consecutive writes at the end of the file are
// gathered here and reach the host WRITE_BEHIND_SIZE bytes at a time. The tool must still meet
// a full disk in the very write, and at the very byte, that would meet it without the buffer, so
// no byte is taken in before the host has set aside the space for it (fallocate past the end of
// the file, keeping its size). When the host will not (the disk is full, or the file system has
// no such call), the service writes through from then on, so that the disk fills under a
// direct write; a host call that meets a full disk while space is set aside first has all of it
// given back (every gathered byte written out) and is tried again.
//
// A host error met while writing out is kept here and reported by the handle's next write (which
// then takes nothing) or by its close, whichever comes first, also when the write-out was on the
// way to a read, a seek or sameFile, or a call on another handle of the same file. The bytes
// from the failing one on are lost, as the tool was already told they were taken.
class WriteBehind {
 public:
  bool holds() const { return length_ > 0; }
  std::uint64_t end() const { return start_ + length_; }  // just past the gathered bytes
  bool fits(std::size_t count) const { return length_ + count <= WRITE_BEHIND_SIZE; }

  // Sets aside the host space for `count` bytes at `position` (the end of the file), a chunk at
  // a time; false when the host refuses, and then nothing more is set aside by this call.
  bool reserve(int fd, std::uint64_t position, std::size_t count) {
    const std::uint64_t needed = position + count;
    if (needed <= reservedEnd_) return true;
    // Space is set aside past a file-size limit without complaint; the write that would cross it
    // must go to the host itself to be cut short there.
    const std::uint64_t limit = fileSizeLimit();
    if (needed > limit) return false;
    const std::uint64_t from = std::max(reservedEnd_, position);
    const std::uint64_t to = std::min(std::max(needed, from + RESERVE_CHUNK), limit);
    int result = 0;
    do {
      result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from));
    } while (result != 0 && errno == EINTR);
    if (result != 0) return false;
    reservedEnd_ = to;
    return true;
  }

  // False once a write-out failed: the handle writes through from then on.
  bool enabled() const { return enabled_; }

  // Gathers bytes at `position`: the end of those gathered, or anywhere when there are none.
  void take(std::uint64_t position, const char* data, std::size_t count) {
    if (!buffer_) buffer_ = std::make_unique<char[]>(WRITE_BEHIND_SIZE);
    if (length_ == 0) start_ = position;
    std::memcpy(buffer_.get() + length_, data, count);
    length_ += count;
  }

  // Gives the gathered bytes to the host; empty afterwards whatever came of it.
  void writeOut(int fd) {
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

  // Gives back the space set aside past the end of the file's data, so that a closed file keeps
  // no more of the disk than its bytes.
  void giveBack(int fd) {
    const std::uint64_t reserved = std::exchange(reservedEnd_, 0);
    if (reserved == 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(errno);
    if (static_cast<std::uint64_t>(st.st_size) >= reserved) return;
    // Cutting the file at its own length drops the blocks past it.
    int result = 0;
    do {
      result = ::ftruncate(fd, st.st_size);
    } while (result != 0 && errno == EINTR);
    if (result != 0) fail(errno);
  }

  bool reserves() const { return reservedEnd_ != 0; }
  // The file was cut: the host dropped whatever was set aside past its new end.
  void forgetReservation() { reservedEnd_ = 0; }

  // The errno of a failed write-out not yet reported, or 0; cleared.
  int takeFailure() { return std::exchange(failure_, 0); }

 private:
  void fail(int hostErrno) {
    if (failure_ == 0) failure_ = hostErrno;
    enabled_ = false;
  }

  std::unique_ptr<char[]> buffer_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  std::uint64_t reservedEnd_ = 0;  // 0: nothing set aside
  bool enabled_ = true;
  int failure_ = 0;
};

struct OpenFile {
  UniqueFd fd;
  Access access = Access::READ;
  bool disk = false;             // a regular file: positioned reads and writes, read-ahead
  bool characterDevice = false;  // a device or FIFO
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t position = 0;
  std::uint16_t raw = 0;  // the raw bit the tool set, for a device
  // Bytes of the file from readAheadStart on, as they were when read; dropped by every write to
  // the same file through this service.
  std::unique_ptr<char[]> readAhead;
  std::uint64_t readAheadStart = 0;
  std::size_t readAheadLength = 0;
  WriteBehind writeBehind;
  // A replacement (createReplacement): the host path it is written under, the file whose place it
  // takes at a close after commitReplacement, and whether that came.
  std::string temporaryPath;
  std::string replacesPath;
  bool committed = false;
  bool sameFileAs(dev_t otherDevice, ino_t otherInode) const { return device == otherDevice && inode == otherInode; }
};

// A full path resolved to a host path, or why not. A hostErrno of 0 means the name itself was
// refused and `error` says how.
struct Resolved {
  std::string hostPath;
  DosError error = DosError::NONE;
  int hostErrno = 0;
  bool ok() const { return error == DosError::NONE && hostErrno == 0; }
};

// One directory entry that stands for `name`: the exact name when it exists, else the first
// entry equal to it ignoring ASCII letter case.
struct Match {
  std::optional<std::string> name;
  int hostErrno = 0;
};

Match matchEntry(const std::string& directory, const std::string& name) {
  struct stat st {};
  if (::lstat((directory + "/" + name).c_str(), &st) == 0) return {name, 0};
  DirectoryStream stream(directory);
  if (stream.get() == nullptr) return {std::nullopt, errno};
  errno = 0;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view entryName(entry->d_name);
    if (entryName == "." || entryName == "..") continue;
    if (equalIgnoringAsciiCase(entryName, name)) return {std::string(entryName), 0};
  }
  return {std::nullopt, errno};
}

std::uint16_t standardInformation(int fd, std::uint16_t consoleBit, std::uint16_t raw) {
  struct stat st {};
  // A closed standard handle takes and gives nothing, like the NUL device.
  if (::fstat(fd, &st) != 0) return DEVICE_CHARACTER;
  if (::isatty(fd) == 1) return static_cast<std::uint16_t>(DEVICE_CHARACTER | consoleBit | raw);
  // A pipe or a file counts as redirected, as on DOS.
  if (S_ISCHR(st.st_mode)) return static_cast<std::uint16_t>(DEVICE_CHARACTER | raw);
  return 0;
}

}  // namespace

struct HostDosFiles::Impl {
  std::string root;
  NameConverter names;
  std::array<std::optional<OpenFile>, MAX_OPEN_FILES> files;
  std::size_t slotsUsed = 0;  // one past the highest slot ever used
  std::vector<char> stdoutBuffer;
  std::vector<char> stdinBuffer = std::vector<char>(STDIN_BUFFER_SIZE);
  std::size_t stdinStart = 0;
  std::size_t stdinEnd = 0;
  std::array<std::uint16_t, 3> standardRaw{};
  DosError lastError = DosError::NONE;
  CriticalErrorHandler* handler = nullptr;
  // Set when the host would not set space aside for gathering, or a disk filled: every handle
  // writes through from then on.
  bool writingThrough = false;

  explicit Impl(std::string rootPath) : root(std::move(rootPath)) {
    if (char* absolute = ::realpath(root.c_str(), nullptr)) {
      root = absolute;
      std::free(absolute);
    }
    stdoutBuffer.reserve(STDOUT_BUFFER_SIZE);
  }

  // There is no one left to tell of a failure in writing out. A replacement still open was never
  // completed: it goes, and the file it was to replace stays.
  ~Impl() {
    settleAll();
    flushStandardOutput();
    for (auto& slot : files) {
      if (slot && !slot->temporaryPath.empty()) ::unlink(slot->temporaryPath.c_str());
    }
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  DosError plain(DosError error) {
    lastError = error;
    return error;
  }

  // Records the error and, when it is a critical one, asks the critical-error handler first. The
  // handler may throw: callers have their state in order before they come here.
  DosError critical(DosError error, bool characterDevice) {
    lastError = error;
    if (isCriticalError(error) && handler != nullptr) handler->onCriticalError(CriticalError{error, characterDevice});
    return error;
  }

  DosError hostError(int hostErrno, HostOperation operation, bool characterDevice) {
    return critical(dosErrorForErrno(hostErrno, operation), characterDevice);
  }

  DosError failResolved(const Resolved& resolved, HostOperation operation) {
    if (resolved.hostErrno != 0) return hostError(resolved.hostErrno, operation, false);
    return plain(resolved.error);
  }

  OpenFile* fileOf(Handle handle) {
    if (handle < FIRST_FILE_HANDLE || handle >= FIRST_FILE_HANDLE + MAX_OPEN_FILES) return nullptr;
    auto& slot = files[static_cast<std::size_t>(handle - FIRST_FILE_HANDLE)];
    return slot ? &*slot : nullptr;
  }

  std::optional<std::size_t> freeSlot() const {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!files[i]) return i;
    }
    return std::nullopt;
  }

  // Cuts "A:\DIR\NAME.EXT" into its components, scanning forward so that a 5Ch trail byte stays
  // inside its double-byte character.
  static std::optional<std::vector<std::string_view>> componentsOf(std::string_view fullPath) {
    if (fullPath.size() < 3 || fullPath[0] != DRIVE || fullPath[1] != ':' || fullPath[2] != '\\') return std::nullopt;
    std::vector<std::string_view> components;
    std::size_t start = 3;
    for (std::size_t i = 3; i <= fullPath.size(); ++i) {
      if (i == fullPath.size() || fullPath[i] == '\\') {
        components.push_back(fullPath.substr(start, i - start));
        start = i + 1;
      } else if (isLeadByte(static_cast<unsigned char>(fullPath[i])) && i + 1 < fullPath.size()) {
        ++i;
      }
    }
    return components;
  }

  Resolved resolve(std::string_view fullPath, bool forCreate) {
    const auto components = componentsOf(fullPath);
    if (!components) return {{}, DosError::INVALID_DRIVE, 0};
    std::string path = root;
    for (std::size_t i = 0; i < components->size(); ++i) {
      const std::string_view component = (*components)[i];
      const bool last = i + 1 == components->size();
      if (component.empty() || component == "." || component == "..") return {{}, DosError::PATH_NOT_FOUND, 0};
      const auto name = names.toUtf8(component);
      if (!name || name->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
        return {{}, DosError::BAD_NAME, 0};
      }
      const Match match = matchEntry(path, *name);
      if (match.name) {
        path += "/" + *match.name;
      } else if (match.hostErrno != 0 && match.hostErrno != ENOENT && match.hostErrno != ENOTDIR) {
        return {{}, DosError::NONE, match.hostErrno};
      } else if (match.hostErrno != 0 || !last) {
        return {{}, DosError::PATH_NOT_FOUND, 0};
      } else if (forCreate) {
        path += "/" + *name;
      } else {
        return {{}, DosError::FILE_NOT_FOUND, 0};
      }
    }
    return {path, DosError::NONE, 0};
  }

  DosResult<Handle> adopt(std::size_t slot, UniqueFd fd, Access access) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {0, hostError(errno, HostOperation::OTHER, false)};
    // The host lets a directory be opened for reading; DOS does not.
    if (S_ISDIR(st.st_mode)) return {0, plain(DosError::ACCESS_DENIED)};
    OpenFile file;
    file.fd = std::move(fd);
    file.access = access;
    file.disk = S_ISREG(st.st_mode);
    file.characterDevice = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
    file.device = st.st_dev;
    file.inode = st.st_ino;
    files[slot] = std::move(file);
    slotsUsed = std::max(slotsUsed, slot + 1);
    return {static_cast<Handle>(FIRST_FILE_HANDLE + slot), DosError::NONE};
  }

  DosResult<Handle> openHost(std::string_view fullPath, bool forCreate, Access access, int flags,
                             HostOperation operation) {
    const Resolved resolved = resolve(fullPath, forCreate);
    if (!resolved.ok()) return {0, failResolved(resolved, operation)};
    const auto slot = freeSlot();
    if (!slot) return {0, plain(DosError::TOO_MANY_OPEN_FILES)};
    // Creating cuts an existing file, which must have all it was given before then.
    if (forCreate) writeOutPath(resolved.hostPath);
    int fd = -1;
    for (;;) {
      fd = ::open(resolved.hostPath.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd >= 0 || (errno != EINTR && !gaveBackForFullDisk(errno))) break;
    }
    if (fd < 0) return {0, hostError(errno, operation, false)};
    const auto adopted = adopt(*slot, UniqueFd(fd), access);
    // Creating cut the file, and with it what was set aside past its end.
    if (adopted.ok() && forCreate) forgetReservations(*fileOf(adopted.value));
    return adopted;
  }

  // Before a call can see the file as the host has it, every handle's gathered bytes for it
  // reach the host (failures are kept for each handle's next write or close).
  // Every read asks this, so only the slots ever used are looked at.
  void writeOutFile(dev_t device, ino_t inode, const OpenFile* except = nullptr) {
    for (std::size_t i = 0; i < slotsUsed; ++i) {
      auto& slot = files[i];
      if (slot && &*slot != except && slot->sameFileAs(device, inode)) slot->writeBehind.writeOut(slot->fd.get());
    }
  }
  void writeOutFile(const OpenFile& file) { writeOutFile(file.device, file.inode); }
  void writeOutOthers(const OpenFile& file) { writeOutFile(file.device, file.inode, &file); }

  void writeOutPath(const std::string& hostPath) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) == 0) writeOutFile(st.st_dev, st.st_ino);
  }

  // Puts the disks as they would be without write-behind: every gathered byte written out and
  // the space set aside past each file's data given back. All are written out before any is cut
  // to its length, so that one handle's cut cannot take the space set aside for another's bytes.
  void settleAll() {
    for (auto& slot : files) {
      if (slot) slot->writeBehind.writeOut(slot->fd.get());
    }
    for (auto& slot : files) {
      if (slot) slot->writeBehind.giveBack(slot->fd.get());
    }
  }

  // After a host call met a full disk: true when space set aside for gathering was given back,
  // so that the call is worth trying again. Every handle writes through from then on.
  bool gaveBackForFullDisk(int hostErrno) {
    if (!isOutOfSpace(hostErrno)) return false;
    writingThrough = true;
    if (std::none_of(files.begin(), files.end(), [](const auto& slot) { return slot && slot->writeBehind.reserves(); })) {
      return false;
    }
    settleAll();
    return true;
  }

  void forgetReservations(const OpenFile& cut) {
    for (auto& slot : files) {
      if (slot && slot->sameFileAs(cut.device, cut.inode)) slot->writeBehind.forgetReservation();
    }
  }

  void forgetReadAhead(const OpenFile& written) {
    for (auto& slot : files) {
      if (slot && slot->sameFileAs(written.device, written.inode)) slot->readAheadLength = 0;
    }
  }

  DosResult<std::uint16_t> readDisk(OpenFile& file, char* buffer, std::uint16_t count) {
    writeOutFile(file);
    std::size_t done = 0;
    while (done < count) {
      const std::uint64_t aheadEnd = file.readAheadStart + file.readAheadLength;
      if (file.position >= file.readAheadStart && file.position < aheadEnd) {
        const auto offset = static_cast<std::size_t>(file.position - file.readAheadStart);
        const std::size_t n = std::min<std::size_t>(count - done, file.readAheadLength - offset);
        std::memcpy(buffer + done, file.readAhead.get() + offset, n);
        done += n;
        file.position += n;
        continue;
      }
      if (!file.readAhead) file.readAhead = std::make_unique<char[]>(READ_AHEAD_SIZE);
      file.readAheadLength = 0;
      const ssize_t got = preadRetrying(file.fd.get(), file.readAhead.get(), READ_AHEAD_SIZE, file.position);
      if (got > 0) {
        file.readAheadStart = file.position;
        file.readAheadLength = static_cast<std::size_t>(got);
        continue;
      }
      if (got == 0) break;
      // The block beyond what was asked may be what failed: the caller gets what a read of its
      // own bytes gives.
      const ssize_t direct = preadRetrying(file.fd.get(), buffer + done, count - done, file.position);
      if (direct < 0) {
        if (done > 0) break;
        return {0, hostError(errno, HostOperation::READ_DISK_FILE, false)};
      }
      done += static_cast<std::size_t>(direct);
      file.position += static_cast<std::uint64_t>(direct);
      break;
    }
    return {static_cast<std::uint16_t>(done), DosError::NONE};
  }

  // The last of a closing handle's bytes reach the host and the space set aside past them is
  // given back. The file's other handles are written out first, as the cut to its length would
  // take what was set aside for them too.
  void finishWriting(OpenFile& closing) {
    writeOutFile(closing);
    closing.writeBehind.writeOut(closing.fd.get());
    closing.writeBehind.giveBack(closing.fd.get());
    forgetReservations(closing);
  }

  // Only a regular file with one name that may be written is replaced beside itself: renaming
  // over a symbolic link would replace the link, and over one of several hard links would part
  // it from the others.
  DosResult<Handle> createReplacement(std::string_view fullPath) {
    const Resolved resolved = resolve(fullPath, false);
    struct stat st {};
    if (!resolved.ok() || ::lstat(resolved.hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      return {0, plain(DosError::INVALID_FUNCTION)};
    }
    // A file that may not be written is refused by the usual open, with its own error.
    if ((st.st_mode & 0222) == 0 || ::access(resolved.hostPath.c_str(), W_OK) != 0) {
      return {0, plain(DosError::INVALID_FUNCTION)};
    }
    const auto slot = freeSlot();
    if (!slot) return {0, plain(DosError::TOO_MANY_OPEN_FILES)};
    // A name that no DOS name can match (it begins with a dot), unique in the file's directory.
    std::string temporary = resolved.hostPath.substr(0, resolved.hostPath.rfind('/') + 1) + ".kavrin-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return {0, plain(DosError::INVALID_FUNCTION)};
    auto adopted = adopt(*slot, UniqueFd(fd), Access::WRITE);
    if (!adopted.ok()) {
      ::unlink(temporary.c_str());
      return adopted;
    }
    OpenFile& file = *fileOf(adopted.value);
    file.temporaryPath = std::move(temporary);
    file.replacesPath = resolved.hostPath;
    return adopted;
  }

  // At the close of a replacement, after its descriptor is closed: in the file's place when it was
  // committed and every byte reached the host, else removed. The host error that kept it out.
  static int settleReplacement(const OpenFile& closed, bool written) {
    if (closed.committed && written && ::rename(closed.temporaryPath.c_str(), closed.replacesPath.c_str()) == 0) {
      return 0;
    }
    const int renameErrno = closed.committed && written ? errno : 0;
    ::unlink(closed.temporaryPath.c_str());
    return renameErrno;
  }

  DosResult<std::uint16_t> readStream(OpenFile& file, char* buffer, std::uint16_t count) {
    const ssize_t got = readRetrying(file.fd.get(), buffer, count);
    if (got < 0) return {0, hostError(errno, HostOperation::OTHER, file.characterDevice)};
    return {static_cast<std::uint16_t>(got), DosError::NONE};
  }

  DosResult<std::uint16_t> readStandardInput(char* buffer, std::uint16_t count) {
    if (stdinStart == stdinEnd) {
      // A terminal's bytes are the key reader's to take; only a pipe or file is read ahead.
      const bool direct = count >= STDIN_BUFFER_SIZE || ::isatty(STDIN_FILENO) == 1;
      ssize_t got = 0;
      for (;;) {
        got = direct ? readRetrying(STDIN_FILENO, buffer, count)
                     : readRetrying(STDIN_FILENO, stdinBuffer.data(), stdinBuffer.size());
        if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
        pollfd wait{STDIN_FILENO, POLLIN, 0};
        ::poll(&wait, 1, -1);
      }
      if (got < 0) {
        // No standard input at all reads as its end.
        if (errno == EBADF) return {0, DosError::NONE};
        struct stat st {};
        const bool device = ::fstat(STDIN_FILENO, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
        return {0, hostError(errno, HostOperation::OTHER, device)};
      }
      if (direct) return {static_cast<std::uint16_t>(got), DosError::NONE};
      stdinStart = 0;
      stdinEnd = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min<std::size_t>(count, stdinEnd - stdinStart);
    std::memcpy(buffer, stdinBuffer.data() + stdinStart, n);
    stdinStart += n;
    return {static_cast<std::uint16_t>(n), DosError::NONE};
  }

  // A write at the end of the file is gathered (see WriteBehind); any other, and a cut, first
  // writes out what this handle gathered and then goes to the host as it comes.
  DosResult<std::uint16_t> writeDisk(OpenFile& file, const char* buffer, std::uint16_t count) {
    forgetReadAhead(file);
    writeOutOthers(file);
    WriteBehind& behind = file.writeBehind;
    // A failed write-out leaves the handle writing through, so its failure is taken below.
    if (count > 0 && gathers(file, count)) {
      behind.take(file.position, buffer, count);
      file.position += count;
      return {count, DosError::NONE};
    }
    behind.writeOut(file.fd.get());
    if (const int failure = behind.takeFailure()) return {0, hostError(failure, HostOperation::OTHER, false)};
    return count == 0 ? cutDisk(file) : writeThrough(file, buffer, count);
  }

  // True when `count` bytes at the handle's position may be gathered, with room for them in the
  // buffer and space set aside for them on the disk. False also when making room failed (the
  // failure is kept) or the host would not set space aside (the handle then writes through).
  bool gathers(OpenFile& file, std::size_t count) {
    WriteBehind& behind = file.writeBehind;
    if (writingThrough || !behind.enabled()) return false;
    if (behind.holds() ? file.position != behind.end() : !atEndOfFile(file)) return false;
    if (!behind.fits(count)) {
      behind.writeOut(file.fd.get());
      if (!behind.enabled()) return false;
    }
    if (behind.reserve(file.fd.get(), file.position, count)) return true;
    // The disk is (nearly) full, or cannot set space aside at all.
    writingThrough = true;
    return false;
  }

  static bool atEndOfFile(const OpenFile& file) {
    struct stat st {};
    return ::fstat(file.fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == file.position;
  }

  DosResult<std::uint16_t> cutDisk(OpenFile& file) {
    int result = 0;
    do {
      result = ::ftruncate(file.fd.get(), static_cast<off_t>(file.position));
    } while (result != 0 && errno == EINTR);
    forgetReservations(file);
    if (result != 0) return {0, hostError(errno, HostOperation::OTHER, false)};
    return {0, DosError::NONE};
  }

  DosResult<std::uint16_t> writeThrough(OpenFile& file, const char* buffer, std::uint16_t count) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t n = pwriteRetrying(file.fd.get(), buffer + done, count - done, file.position);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        file.position += static_cast<std::uint64_t>(n);
        continue;
      }
      const int error = n < 0 ? errno : ENOSPC;
      if (gaveBackForFullDisk(error)) continue;
      if (isDiskFull(error)) break;
      return {static_cast<std::uint16_t>(done), hostError(error, HostOperation::OTHER, false)};
    }
    return {static_cast<std::uint16_t>(done), DosError::NONE};
  }

  DosResult<std::uint16_t> writeDevice(OpenFile& file, const char* buffer, std::uint16_t count) {
    const auto [done, error] = writeStream(file.fd.get(), buffer, count);
    if (error != 0 && !isDiskFull(error)) {
      return {static_cast<std::uint16_t>(done), hostError(error, HostOperation::OTHER, file.characterDevice)};
    }
    return {static_cast<std::uint16_t>(done), DosError::NONE};
  }

  void writeStandardOutput(const char* buffer, std::size_t count) {
    while (count > 0) {
      const std::size_t n = std::min(count, STDOUT_BUFFER_SIZE - stdoutBuffer.size());
      stdoutBuffer.insert(stdoutBuffer.end(), buffer, buffer + n);
      buffer += n;
      count -= n;
      if (stdoutBuffer.size() == STDOUT_BUFFER_SIZE) flushStandardOutput();
    }
  }

  // The tool never learns of a failed write to standard output: a closed pipe or a full disk
  // behind it loses what is buffered and the run goes on.
  void flushStandardOutput() {
    if (stdoutBuffer.empty()) return;
    (void)writeStream(STDOUT_FILENO, stdoutBuffer.data(), stdoutBuffer.size());
    stdoutBuffer.clear();
  }

  DosResult<std::uint32_t> seekDisk(OpenFile& file, std::int32_t offset, SeekOrigin origin) {
    std::int64_t target = 0;
    switch (origin) {
      case SeekOrigin::START:
        // CX:DX is taken as an unsigned 32-bit position.
        target = static_cast<std::int64_t>(static_cast<std::uint32_t>(offset));
        break;
      case SeekOrigin::CURRENT:
        target = static_cast<std::int64_t>(file.position) + offset;
        break;
      case SeekOrigin::END: {
        writeOutFile(file);
        struct stat st {};
        if (::fstat(file.fd.get(), &st) != 0) return {0, hostError(errno, HostOperation::OTHER, false)};
        target = static_cast<std::int64_t>(st.st_size) + offset;
        if (target >= LENGTH_LIMIT) return {0, plain(DosError::GENERAL_FAILURE)};
        break;
      }
    }
    if (target < 0) return {0, plain(DosError::INVALID_FUNCTION)};
    if (target >= POSITION_LIMIT) return {0, plain(DosError::GENERAL_FAILURE)};
    // Gathered bytes stay gathered only while the writes that follow them come at their end.
    if (static_cast<std::uint64_t>(target) != file.position) writeOutFile(file);
    file.position = static_cast<std::uint64_t>(target);
    return {static_cast<std::uint32_t>(target), DosError::NONE};
  }
};

HostDosFiles::HostDosFiles(std::string root) : impl_(std::make_unique<Impl>(std::move(root))) {}

HostDosFiles::~HostDosFiles() = default;

char HostDosFiles::currentDrive() { return DRIVE; }

DosResult<std::string> HostDosFiles::currentDirectory(char drive) {
  if (drive != DRIVE) return {{}, impl_->plain(DosError::INVALID_DRIVE)};
  return {std::string(), DosError::NONE};
}

bool HostDosFiles::driveExists(char drive) { return drive == DRIVE; }

DosResult<Handle> HostDosFiles::open(std::string_view fullPath, Access access) {
  int flags = O_RDONLY;
  if (access == Access::WRITE) flags = O_WRONLY;
  if (access == Access::READ_WRITE) flags = O_RDWR;
  return impl_->openHost(fullPath, false, access, flags, HostOperation::OTHER);
}

DosResult<Handle> HostDosFiles::create(std::string_view fullPath) {
  return impl_->openHost(fullPath, true, Access::READ_WRITE, O_CREAT | O_TRUNC | O_RDWR, HostOperation::CREATE);
}

DosResult<std::uint16_t> HostDosFiles::read(Handle handle, char* buffer, std::uint16_t count) {
  if (handle == STDIN_HANDLE) return impl_->readStandardInput(buffer, count);
  if (handle == STDOUT_HANDLE || handle == STDERR_HANDLE) return {0, impl_->plain(DosError::ACCESS_DENIED)};
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return {0, impl_->plain(DosError::INVALID_HANDLE)};
  if (file->access == Access::WRITE) return {0, impl_->plain(DosError::ACCESS_DENIED)};
  if (count == 0) return {0, DosError::NONE};
  return file->disk ? impl_->readDisk(*file, buffer, count) : impl_->readStream(*file, buffer, count);
}

DosResult<std::uint16_t> HostDosFiles::write(Handle handle, const char* buffer, std::uint16_t count) {
  if (handle == STDOUT_HANDLE) {
    impl_->writeStandardOutput(buffer, count);
    return {count, DosError::NONE};
  }
  if (handle == STDERR_HANDLE) {
    // Unbuffered, behind what standard output holds, so that the two keep their order.
    impl_->flushStandardOutput();
    (void)writeStream(STDERR_FILENO, buffer, count);
    return {count, DosError::NONE};
  }
  if (handle == STDIN_HANDLE) return {0, impl_->plain(DosError::ACCESS_DENIED)};
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return {0, impl_->plain(DosError::INVALID_HANDLE)};
  if (file->access == Access::READ) return {0, impl_->plain(DosError::ACCESS_DENIED)};
  return file->disk ? impl_->writeDisk(*file, buffer, count) : impl_->writeDevice(*file, buffer, count);
}

DosResult<std::uint32_t> HostDosFiles::seek(Handle handle, std::int32_t offset, SeekOrigin origin) {
  // A device has no position: DOS answers 0.
  if (handle <= STDERR_HANDLE) return {0, DosError::NONE};
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return {0, impl_->plain(DosError::INVALID_HANDLE)};
  if (!file->disk) return {0, DosError::NONE};
  return impl_->seekDisk(*file, offset, origin);
}

DosError HostDosFiles::close(Handle handle) {
  // The standard handles stay with the host (the terminal and the parent share them).
  if (handle == STDOUT_HANDLE) impl_->flushStandardOutput();
  if (handle <= STDERR_HANDLE) return DosError::NONE;
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return impl_->plain(DosError::INVALID_HANDLE);
  // Taken out of its slot before anything can fail, so the critical-error handler may leave by
  // throwing (the descriptor is then closed with `closing`) and no later close meets the handle.
  OpenFile closing = std::move(*file);
  impl_->files[static_cast<std::size_t>(handle - FIRST_FILE_HANDLE)].reset();
  if (closing.disk) impl_->finishWriting(closing);
  const int failure = closing.writeBehind.takeFailure();
  // A replacement takes the permission bits of the file whose place it is to take.
  struct stat replaced {};
  if (closing.committed && failure == 0 && ::stat(closing.replacesPath.c_str(), &replaced) == 0) {
    (void)::fchmod(closing.fd.get(), replaced.st_mode & 07777);
  }
  // Linux releases the descriptor even when close is interrupted, so EINTR is no error.
  const int fd = closing.fd.release();
  const int closeErrno = ::close(fd) != 0 && errno != EINTR ? errno : 0;
  const int replaceErrno =
      closing.temporaryPath.empty() ? 0 : Impl::settleReplacement(closing, failure == 0 && closeErrno == 0);
  // A write-out that failed lost bytes the tool was told were taken: that comes first.
  if (failure != 0) return impl_->hostError(failure, HostOperation::OTHER, false);
  if (closeErrno != 0) return impl_->hostError(closeErrno, HostOperation::OTHER, closing.characterDevice);
  if (replaceErrno != 0) return impl_->hostError(replaceErrno, HostOperation::OTHER, false);
  return DosError::NONE;
}

DosResult<std::uint16_t> HostDosFiles::deviceInformation(Handle handle) {
  if (handle == STDIN_HANDLE) {
    return {standardInformation(STDIN_FILENO, DEVICE_CONSOLE_INPUT, impl_->standardRaw[0]), DosError::NONE};
  }
  if (handle == STDOUT_HANDLE || handle == STDERR_HANDLE) {
    const int fd = handle == STDOUT_HANDLE ? STDOUT_FILENO : STDERR_FILENO;
    return {standardInformation(fd, DEVICE_CONSOLE_OUTPUT, impl_->standardRaw[handle]), DosError::NONE};
  }
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return {0, impl_->plain(DosError::INVALID_HANDLE)};
  // A disk file's word tells nothing of its data, so gathered bytes stay gathered.
  if (!file->characterDevice) return {0, DosError::NONE};
  return {static_cast<std::uint16_t>(DEVICE_CHARACTER | file->raw), DosError::NONE};
}

DosError HostDosFiles::setDeviceInformation(Handle handle, std::uint16_t information) {
  // Only the raw bit is kept: the host's devices have no cooked mode to leave.
  const auto raw = static_cast<std::uint16_t>(information & DEVICE_RAW);
  if (handle <= STDERR_HANDLE) {
    impl_->standardRaw[handle] = raw;
    return DosError::NONE;
  }
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return impl_->plain(DosError::INVALID_HANDLE);
  if (file->characterDevice) file->raw = raw;
  return DosError::NONE;
}

DosError HostDosFiles::extendedError() { return impl_->lastError; }

bool HostDosFiles::sameFile(std::string_view fullPathA, std::string_view fullPathB) {
  if (fullPathA == fullPathB) return true;
  const auto identify = [this](std::string_view fullPath, struct stat& st) {
    const Resolved resolved = impl_->resolve(fullPath, false);
    if (!resolved.ok() || ::stat(resolved.hostPath.c_str(), &st) != 0) return false;
    impl_->writeOutFile(st.st_dev, st.st_ino);
    return true;
  };
  struct stat statA {};
  struct stat statB {};
  const bool haveA = identify(fullPathA, statA);
  const bool haveB = identify(fullPathB, statB);
  return haveA && haveB && statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;
}

DosResult<Handle> HostDosFiles::createReplacement(std::string_view fullPath) {
  return impl_->createReplacement(fullPath);
}

DosError HostDosFiles::commitReplacement(Handle handle) {
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr || file->temporaryPath.empty()) return impl_->plain(DosError::INVALID_HANDLE);
  file->committed = true;
  return DosError::NONE;
}

void HostDosFiles::setCriticalErrorHandler(CriticalErrorHandler* handler) { impl_->handler = handler; }

CriticalErrorHandler* HostDosFiles::criticalErrorHandler() const { return impl_->handler; }

void HostDosFiles::flushStandardOutput() { impl_->flushStandardOutput(); }

}  // namespace kavrin::platform
