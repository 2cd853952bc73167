// The DOS file services over POSIX: the handle table, the standard streams and the public calls.
// Full paths become host paths in HostNames. Disk files are read and written at a position this
// layer keeps (pread/pwrite), which lets a read-ahead block serve the record loop's small reads
// without the host's offset getting in the way. Writes at the end of a disk file are gathered and
// reach the host in large blocks (see WriteBehind); writeOutFile is where gathered bytes go out
// before any call lets the host see the file. Standard output is buffered here and written out
// in the order the tool wrote it.
#include "platform/host/files/host_dos_files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "platform/host/files/host_devices.hpp"
#include "platform/host/files/host_errors.hpp"
#include "platform/host/host_fd.hpp"
#include "platform/host/files/host_names.hpp"
#include "platform/host/files/write_behind.hpp"
#include "platform/machine/device_names.hpp"

namespace kavrin::platform {

namespace {

constexpr Handle STDERR_HANDLE = 2;
// DOS keeps 3 and 4 for the serial and printer devices; files get handles from 5 up.
constexpr Handle FIRST_FILE_HANDLE = 5;
constexpr std::size_t MAX_OPEN_FILES = 20;
constexpr std::size_t READ_AHEAD_SIZE = 64 * 1024;
constexpr std::size_t STDOUT_BUFFER_SIZE = 64 * 1024;
constexpr std::size_t STDIN_BUFFER_SIZE = 4 * 1024;
// A position must fit in DX:AX; a length from the end must also fit in a signed 32-bit file
// length, or a database of 2 GiB and more would be counted with a wrapped length.
constexpr std::int64_t POSITION_LIMIT = std::int64_t{1} << 32;
constexpr std::int64_t LENGTH_LIMIT = std::int64_t{1} << 31;
// Every host open: no blocking in open itself (a FIFO without its other end), nothing inherited,
// no terminal taken as the controlling one.
constexpr int OPEN_FLAGS = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
// How long a standard stream, or a pipe or FIFO that is also read, may take nothing.
constexpr int STREAM_WAIT_MILLISECONDS = 1000;

// A disk full, over quota or past the largest file: the write takes fewer bytes, which is how
// DOS reports a full disk.
bool isDiskFull(int hostErrno) { return hostErrno == ENOSPC || hostErrno == EDQUOT || hostErrno == EFBIG; }

bool isOutOfSpace(int hostErrno) { return hostErrno == ENOSPC || hostErrno == EDQUOT; }

struct OpenFile {
  UniqueFd fd;
  Access access = Access::READ;
  bool disk = false;             // a regular file: positioned reads and writes, read-ahead
  bool characterDevice = false;  // a device or FIFO
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t position = 0;
  std::uint16_t raw = 0;  // the raw bit the tool set, for a device
  std::unique_ptr<HostDevice> hostDevice;  // a device written for the tool (fd unused then)
  bool console = false;                    // CON: the bytes go where standard output goes
  // Bytes of the file from readAheadStart on, as they were when read; dropped by every write to
  // the same file through this service.
  std::unique_ptr<char[]> readAhead;
  std::uint64_t readAheadStart = 0;
  std::size_t readAheadLength = 0;
  WriteBehind writeBehind;
  // Another open handle is on the same file: a read must first write out what that one gathered.
  bool shared = false;
  // A replacement (createReplacement): the directory it lies in (entered beneath A:), the name it
  // is written under there, the name of the file whose place it takes at a close after
  // commitReplacement, and whether that came. Every later call goes through the directory, so no
  // link planted meanwhile can move them elsewhere.
  UniqueFd replaceDirectory;
  std::string temporaryPath;
  std::string replacesPath;
  bool committed = false;
  bool sameFileAs(dev_t otherDevice, ino_t otherInode) const { return device == otherDevice && inode == otherInode; }
};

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
  HostNames names;
  std::array<std::optional<OpenFile>, MAX_OPEN_FILES> files;
  std::size_t slotsUsed = 0;  // one past the highest slot ever used
  // SIGPIPE stays blocked while the service lasts, instead of around every write to a pipe.
  SigpipeHold sigpipe;
  std::unique_ptr<char[]> stdoutBuffer = std::make_unique<char[]>(STDOUT_BUFFER_SIZE);
  std::size_t stdoutFill = 0;
  std::vector<char> stdinBuffer = std::vector<char>(STDIN_BUFFER_SIZE);
  std::size_t stdinStart = 0;
  std::size_t stdinEnd = 0;
  std::array<std::uint16_t, 3> standardRaw{};
  DosError lastError = DosError::NONE;
  CriticalErrorHandler* handler = nullptr;
  WaitStop waitStop;  // the stop signal that ends a wait on standard input or a stream write
  // A write to a standard stream, or to a pipe or FIFO that is also read: a stop signal ends its
  // wait, the STOP key does not.
  const DeviceWaits streamWaits{STREAM_WAIT_MILLISECONDS, [this] { return waitStop.requested(); }};
  DeviceWaits waits;  // a device written for the tool
  // Set when the host would not set space aside for gathering, or a disk filled: every handle
  // writes through from then on.
  bool writingThrough = false;

  explicit Impl(const std::string& root) : names(root) {}

  // There is no one left to tell of a failure in writing out. A replacement still open was never
  // completed: it goes, and the file it was to replace stays.
  ~Impl() {
    settleAll();
    flushStandardOutput();
    for (auto& slot : files) {
      if (slot && !slot->temporaryPath.empty()) ::unlinkat(slot->replaceDirectory.get(), slot->temporaryPath.c_str(), 0);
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

  // A host file as create or open found it: `cut` when create found it there before.
  struct HostOpened {
    UniqueFd fd;
    bool cut = false;
  };

  // Takes a file that the host opened into `slot`, as DOS would take it.
  DosResult<Handle> adopt(std::size_t slot, HostOpened opened, Access access) {
    UniqueFd& fd = opened.fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {0, hostError(errno, HostOperation::OTHER, false)};
    // The host lets a directory be opened for reading; DOS does not.
    if (S_ISDIR(st.st_mode)) return {0, plain(DosError::ACCESS_DENIED)};
    if (S_ISREG(st.st_mode)) {
      if (const DosError refused = takeAsDosWould(opened, st, access); refused != DosError::NONE) {
        return {0, plain(refused)};
      }
    } else if (access == Access::WRITE) {
      // A FIFO, a tty or another device named as a path, written for the tool (the listing); one
      // that is also read stays a plain stream.
      auto [hostDevice, error] = HostDevice::adopt(fd.release(), waits);
      if (!hostDevice) return {0, hostError(error, HostOperation::DEVICE, true)};
      return adoptDevice(slot, std::move(hostDevice), access);
    }
    OpenFile file;
    file.fd = std::move(fd);
    file.access = access;
    file.disk = S_ISREG(st.st_mode);
    file.characterDevice = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
    file.device = st.st_dev;
    file.inode = st.st_ino;
    if (file.disk) file.writeBehind.readSizeLimit();
    const dev_t device = file.device;
    const ino_t inode = file.inode;
    const auto placed = place(slot, std::move(file));
    markShared(device, inode);
    return placed;
  }

  DosResult<Handle> adoptDevice(std::size_t slot, std::unique_ptr<HostDevice> hostDevice, Access access) {
    OpenFile file;
    file.access = access;
    file.characterDevice = true;
    file.hostDevice = std::move(hostDevice);
    return place(slot, std::move(file));
  }

  DosResult<Handle> place(std::size_t slot, OpenFile file) {
    files[slot] = std::move(file);
    slotsUsed = std::max(slotsUsed, slot + 1);
    return {static_cast<Handle>(FIRST_FILE_HANDLE + slot), DosError::NONE};
  }

  // The platform's own devices (CON, PRN, AUX, NUL, LPTn, COMn) in any directory that exists,
  // with any extension; they are never created or cut.
  DosResult<Handle> openPlatformDevice(std::string_view fullPath, PlatformDevice named, Access access) {
    const std::size_t start = lastComponentStart(fullPath);
    if (start > 3) {
      const Resolved directory = names.resolve(fullPath.substr(0, start - 1), false);
      if (!directory.ok()) return {0, failResolved(directory, HostOperation::OTHER)};
      // O_DIRECTORY: a file of that name is no directory to hold the device.
      const UniqueFd found(names.open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
      if (found.get() < 0) return {0, plain(DosError::PATH_NOT_FOUND)};
    }
    const auto slot = freeSlot();
    if (!slot) return {0, plain(DosError::TOO_MANY_OPEN_FILES)};
    if (named.kind == DeviceKind::CONSOLE) {
      const auto opened = adoptDevice(*slot, nullptr, access);
      files[*slot]->console = true;
      return opened;
    }
    HostDevice::Opened opened{nullptr, 0};
    switch (named.kind) {
      case DeviceKind::PRINTER: opened = HostDevice::openPrinter(named.unit, waits); break;
      case DeviceKind::SERIAL: opened = HostDevice::openSerialPort(named.unit, waits); break;
      default: {
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC | O_NOCTTY);
        opened = fd < 0 ? HostDevice::Opened{nullptr, errno} : HostDevice::adopt(fd, waits);
        break;
      }
    }
    if (!opened.first) return {0, hostError(opened.second, HostOperation::DEVICE, true)};
    return adoptDevice(*slot, std::move(opened.first), access);
  }

  DosResult<Handle> openHost(std::string_view fullPath, bool forCreate, Access access, int flags,
                             HostOperation operation) {
    const PlatformDevice named = platformDeviceOf(fullPath);
    if (named.kind != DeviceKind::NONE) return openPlatformDevice(fullPath, named, access);
    const Resolved resolved = names.resolve(fullPath, forCreate);
    if (!resolved.ok()) return {0, failResolved(resolved, operation)};
    const auto slot = freeSlot();
    if (!slot) return {0, plain(DosError::TOO_MANY_OPEN_FILES)};
    // Creating cuts an existing file, which must have all it was given before then.
    if (forCreate) writeOutPath(resolved);
    HostOpened opened;
    do {
      opened = forCreate ? createBeneath(resolved) : HostOpened{UniqueFd(names.open(resolved, flags | OPEN_FLAGS, 0)), false};
    } while (opened.fd.get() < 0 && gaveBackForFullDisk(errno));
    // A FIFO without a reader is a device that is not ready.
    if (opened.fd.get() < 0 && errno == ENXIO) return {0, hostError(errno, HostOperation::DEVICE, true)};
    if (opened.fd.get() < 0) {
      // A write-protected disk refuses only writing: the file is still there to be read.
      if (errno == EROFS && !forCreate && access != Access::READ) return {0, plain(DosError::ACCESS_DENIED)};
      return {0, hostError(errno, operation, false)};
    }
    const auto adopted = adopt(*slot, std::move(opened), access);
    // Creating cut the file, and with it what was set aside past its end.
    if (adopted.ok() && forCreate) forgetReservations(*fileOf(adopted.value));
    return adopted;
  }

  // A name that exists is opened as it is, to be looked at before it is cut; a link inside the
  // directory to a name that is not there yet makes that name.
  HostOpened createBeneath(const Resolved& resolved) {
    UniqueFd fd(names.open(resolved, O_RDWR | O_CREAT | O_EXCL | OPEN_FLAGS, 0666));
    if (fd.get() >= 0 || errno != EEXIST) return {std::move(fd), false};
    fd = UniqueFd(names.open(resolved, O_RDWR | OPEN_FLAGS, 0));
    if (fd.get() >= 0 || errno != ENOENT) return {std::move(fd), true};
    return {UniqueFd(names.open(resolved, O_RDWR | O_CREAT | OPEN_FLAGS, 0666)), false};
  }

  // What DOS refuses of a disk file that the host opened (`st` is its status): a read-only file
  // (no write bit, whoever runs kavrin) for writing. An existing disk file being created is cut
  // here, and a disk file waits for the disk again as the host waits.
  static DosError takeAsDosWould(const HostOpened& opened, const struct stat& st, Access access) {
    const int fd = opened.fd.get();
    if (access != Access::READ && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return DosError::ACCESS_DENIED;
    // Linux lets no regular-file call wait on the flag, so a failure here changes nothing.
    (void)setNonBlocking(fd, false);
    if (opened.cut && st.st_size > 0) {
      if (retryInterrupted([&] { return ::ftruncate(fd, 0); }) != 0) return DosError::ACCESS_DENIED;
    }
    return DosError::NONE;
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

  void writeOutPath(const Resolved& resolved) {
    const UniqueFd found(names.open(resolved, O_PATH | O_CLOEXEC, 0));
    struct stat st {};
    if (found.get() >= 0 && ::fstat(found.get(), &st) == 0) writeOutFile(st.st_dev, st.st_ino);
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

  // Sets `shared` on every open handle of the file, after one of them was opened or closed.
  void markShared(dev_t device, ino_t inode) {
    const auto count = std::count_if(files.begin(), files.end(), [&](const auto& slot) {
      return slot && slot->sameFileAs(device, inode);
    });
    for (auto& slot : files) {
      if (slot && slot->sameFileAs(device, inode)) slot->shared = count > 1;
    }
  }

  void forgetReservations(const OpenFile& cut) {
    for (auto& slot : files) {
      if (slot && slot->sameFileAs(cut.device, cut.inode)) slot->writeBehind.forgetReservation();
    }
  }

  // Every write to a disk file asks this, so only the slots ever used are looked at.
  void forgetReadAhead(const OpenFile& written) {
    for (std::size_t i = 0; i < slotsUsed; ++i) {
      auto& slot = files[i];
      if (slot && slot->sameFileAs(written.device, written.inode)) slot->readAheadLength = 0;
    }
  }

  // The record loop's read: all of it inside the read-ahead block, and no gathered bytes of the
  // file anywhere that the host would have to see first.
  static bool readFromBlock(OpenFile& file, char* buffer, std::uint16_t count) {
    if (file.shared || file.writeBehind.holds() || file.position < file.readAheadStart) return false;
    const std::uint64_t offset = file.position - file.readAheadStart;
    if (offset + count > file.readAheadLength) return false;
    std::memcpy(buffer, file.readAhead.get() + offset, count);
    file.position += count;
    return true;
  }

  // Kept out of line, so that the record loop's reads from the block cost no more than the copy.
  [[gnu::noinline]] DosResult<std::uint16_t> readDisk(OpenFile& file, char* buffer, std::uint16_t count) {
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
    // A device name is the device, whatever file of that name the directory holds.
    if (platformDeviceOf(fullPath).kind != DeviceKind::NONE) return {0, plain(DosError::INVALID_FUNCTION)};
    const Resolved resolved = names.resolve(fullPath, false);
    if (!resolved.ok()) return {0, plain(DosError::INVALID_FUNCTION)};
    const std::size_t slash = resolved.relativePath.rfind('/');
    Resolved parent = resolved;
    parent.relativePath = slash == std::string::npos ? std::string() : resolved.relativePath.substr(0, slash);
    const std::string name = resolved.relativePath.substr(slash == std::string::npos ? 0 : slash + 1);
    UniqueFd directory(names.open(parent, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    struct stat st {};
    if (directory.get() < 0 || ::fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      return {0, plain(DosError::INVALID_FUNCTION)};
    }
    // A file that may not be written is refused by the usual open, with its own error.
    if ((st.st_mode & 0222) == 0 || ::faccessat(directory.get(), name.c_str(), W_OK, 0) != 0) {
      return {0, plain(DosError::INVALID_FUNCTION)};
    }
    const auto slot = freeSlot();
    if (!slot) return {0, plain(DosError::TOO_MANY_OPEN_FILES)};
    auto [fd, temporary] = makeTemporary(directory.get());
    if (fd.get() < 0) return {0, plain(DosError::INVALID_FUNCTION)};
    auto adopted = adopt(*slot, HostOpened{std::move(fd), false}, Access::WRITE);
    if (!adopted.ok()) {
      ::unlinkat(directory.get(), temporary.c_str(), 0);
      return adopted;
    }
    OpenFile& file = *fileOf(adopted.value);
    file.replaceDirectory = std::move(directory);
    file.temporaryPath = std::move(temporary);
    file.replacesPath = name;
    return adopted;
  }

  // A new file in `directory` under a name that no DOS name can match (it begins with a dot),
  // unique there; its descriptor (-1 when none could be made) and its name.
  static std::pair<UniqueFd, std::string> makeTemporary(int directory) {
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

  // At the close of a replacement, after its descriptor is closed: in the file's place when it was
  // committed and every byte reached the host, else removed. The host error that kept it out.
  static int settleReplacement(const OpenFile& closed, bool written) {
    const int directory = closed.replaceDirectory.get();
    if (closed.committed && written &&
        ::renameat(directory, closed.temporaryPath.c_str(), directory, closed.replacesPath.c_str()) == 0) {
      return 0;
    }
    const int renameErrno = closed.committed && written ? errno : 0;
    ::unlinkat(directory, closed.temporaryPath.c_str(), 0);
    return renameErrno;
  }

  [[gnu::noinline]] DosResult<std::uint16_t> readStream(OpenFile& file, char* buffer, std::uint16_t count) {
    const ssize_t got = readRetrying(file.fd.get(), buffer, count);
    if (got < 0) return {0, hostError(errno, HostOperation::OTHER, file.characterDevice)};
    return {static_cast<std::uint16_t>(got), DosError::NONE};
  }

  [[gnu::noinline]] DosResult<std::uint16_t> readStandardInput(char* buffer, std::uint16_t count) {
    if (stdinStart == stdinEnd) {
      // A terminal's bytes are the key reader's to take; only a pipe or file is read ahead.
      const bool direct = count >= STDIN_BUFFER_SIZE || ::isatty(STDIN_FILENO) == 1;
      ssize_t got = 0;
      for (;;) {
        // A stop signal or the STOP key ends the wait with nothing read; the caller's break
        // check takes it.
        if (!waitReadable(STDIN_FILENO, waitStop, waits)) return {0, DosError::NONE};
        got = direct ? ::read(STDIN_FILENO, buffer, count) : ::read(STDIN_FILENO, stdinBuffer.data(), stdinBuffer.size());
        if (got >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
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
  [[gnu::noinline]] DosResult<std::uint16_t> writeDisk(OpenFile& file, const char* buffer, std::uint16_t count) {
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
    const int result = retryInterrupted([&] { return ::ftruncate(file.fd.get(), static_cast<off_t>(file.position)); });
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

  [[gnu::noinline]] DosResult<std::uint16_t> writeDevice(OpenFile& file, const char* buffer, std::uint16_t count) {
    if (file.console) {
      writeStandardOutput(buffer, count);
      return {count, DosError::NONE};
    }
    if (file.hostDevice) {
      if (const int error = file.hostDevice->write(buffer, count)) {
        return {0, hostError(error, HostOperation::DEVICE, true)};
      }
      return {count, DosError::NONE};
    }
    const auto [done, error] = writeStream(sigpipe, file.fd.get(), buffer, count, streamWaits);
    if (error != 0 && !isDiskFull(error)) {
      return {static_cast<std::uint16_t>(done), hostError(error, HostOperation::OTHER, file.characterDevice)};
    }
    return {static_cast<std::uint16_t>(done), DosError::NONE};
  }

  [[gnu::noinline]] void writeStandardOutput(const char* buffer, std::size_t count) {
    while (count > 0) {
      const std::size_t n = std::min(count, STDOUT_BUFFER_SIZE - stdoutFill);
      std::memcpy(stdoutBuffer.get() + stdoutFill, buffer, n);
      stdoutFill += n;
      buffer += n;
      count -= n;
      if (stdoutFill == STDOUT_BUFFER_SIZE) flushStandardOutput();
    }
  }

  // The tool never learns of a failed write to standard output: a closed pipe or a full disk
  // behind it loses what is buffered and the run goes on.
  [[gnu::noinline]] void flushStandardOutput() {
    if (stdoutFill == 0) return;
    (void)writeStream(sigpipe, STDOUT_FILENO, stdoutBuffer.get(), stdoutFill, streamWaits);
    stdoutFill = 0;
  }

  [[gnu::noinline]] DosResult<std::uint32_t> seekDisk(OpenFile& file, std::int32_t offset, SeekOrigin origin) {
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

HostDosFiles::HostDosFiles(std::string root) : impl_(std::make_unique<Impl>(root)) {}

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
  return impl_->openHost(fullPath, true, Access::READ_WRITE, O_CREAT | O_RDWR, HostOperation::CREATE);
}

DosResult<std::uint16_t> HostDosFiles::read(Handle handle, char* buffer, std::uint16_t count) {
  // The record loop's read first: a disk file read from its block (no standard handle has a slot).
  if (OpenFile* file = impl_->fileOf(handle);
      file != nullptr && count != 0 && file->access != Access::WRITE && file->disk && Impl::readFromBlock(*file, buffer, count)) {
    return {count, DosError::NONE};
  }
  if (handle == STDIN_HANDLE) return impl_->readStandardInput(buffer, count);
  if (handle == STDOUT_HANDLE || handle == STDERR_HANDLE) return {0, impl_->plain(DosError::ACCESS_DENIED)};
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return {0, impl_->plain(DosError::INVALID_HANDLE)};
  if (file->access == Access::WRITE) return {0, impl_->plain(DosError::ACCESS_DENIED)};
  if (count == 0) return {0, DosError::NONE};
  if (!file->disk) return impl_->readStream(*file, buffer, count);
  return impl_->readDisk(*file, buffer, count);
}

DosResult<std::uint16_t> HostDosFiles::write(Handle handle, const char* buffer, std::uint16_t count) {
  if (handle == STDOUT_HANDLE) {
    Impl& s = *impl_;
    // The progress row's bytes, as a rule: they fit in the buffer as it stands.
    if (count < STDOUT_BUFFER_SIZE - s.stdoutFill) {
      if (count > 0) std::memcpy(s.stdoutBuffer.get() + s.stdoutFill, buffer, count);
      s.stdoutFill += count;
    } else {
      s.writeStandardOutput(buffer, count);
    }
    return {count, DosError::NONE};
  }
  if (handle == STDERR_HANDLE) {
    // Unbuffered, behind what standard output holds, so that the two keep their order.
    impl_->flushStandardOutput();
    // As standard output: a lost write goes unseen.
    (void)writeStream(impl_->sigpipe, STDERR_FILENO, buffer, count, impl_->streamWaits);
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
  // The record loop's seek to where the handle already stands: nothing to write out or check.
  if (origin == SeekOrigin::START && static_cast<std::uint32_t>(offset) == file->position) {
    return {static_cast<std::uint32_t>(offset), DosError::NONE};
  }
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
  impl_->markShared(closing.device, closing.inode);
  if (closing.console) return DosError::NONE;
  if (closing.hostDevice) {
    const int error = closing.hostDevice->close();
    return error != 0 ? impl_->hostError(error, HostOperation::DEVICE, true) : DosError::NONE;
  }
  if (closing.disk) impl_->finishWriting(closing);
  const int failure = closing.writeBehind.takeFailure();
  // A replacement takes the permission bits of the file whose place it is to take.
  struct stat replaced {};
  if (closing.committed && failure == 0 &&
      ::fstatat(closing.replaceDirectory.get(), closing.replacesPath.c_str(), &replaced, 0) == 0) {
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
  const std::uint16_t console = file->console ? DEVICE_CONSOLE_INPUT | DEVICE_CONSOLE_OUTPUT : 0;
  return {static_cast<std::uint16_t>(DEVICE_CHARACTER | console | file->raw), DosError::NONE};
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

DosError HostDosFiles::setSerialSettings(Handle handle, const SerialSettings& settings) {
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return impl_->plain(DosError::INVALID_HANDLE);
  if (!file->hostDevice) return impl_->plain(DosError::INVALID_FUNCTION);
  if (const int error = file->hostDevice->applySerialSettings(settings)) {
    return impl_->hostError(error, HostOperation::DEVICE, true);
  }
  return DosError::NONE;
}

void HostDosFiles::setDeviceWaits(DeviceWaits waits) { impl_->waits = std::move(waits); }

DosError HostDosFiles::extendedError() { return impl_->lastError; }

bool HostDosFiles::sameFile(std::string_view fullPathA, std::string_view fullPathB) {
  if (fullPathA == fullPathB) return true;
  const auto identify = [this](std::string_view fullPath, struct stat& st) {
    const Resolved resolved = impl_->names.resolve(fullPath, false);
    if (!resolved.ok()) return false;
    const UniqueFd found(impl_->names.open(resolved, O_PATH | O_CLOEXEC, 0));
    if (found.get() < 0 || ::fstat(found.get(), &st) != 0) return false;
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

void HostDosFiles::flushBeforeWait() {
  impl_->flushStandardOutput();
  // Bytes gathered for a device do not wait behind a wait for a key either.
  for (auto& slot : impl_->files) {
    if (slot && slot->hostDevice) slot->hostDevice->writeOut();
  }
}

void HostDosFiles::stopWaitsOn(const volatile std::sig_atomic_t* stopSignal) { impl_->waitStop.stopSignal = stopSignal; }

}  // namespace kavrin::platform
