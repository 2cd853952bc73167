// Inside the DOS file services: the handle table, what each open handle holds, and the calls
// that HostDosFiles makes on them. host_dos_files.cpp holds the table and the public calls,
// disk_io.cpp the reads and writes of disk files (the read-ahead block, write-behind, the full
// disk), standard_streams the standard handles and replacement the listing written beside an
// earlier one.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/files/host_devices.hpp"
#include "platform/host/files/host_dos_files.hpp"
#include "platform/host/files/host_errors.hpp"
#include "platform/host/files/host_names.hpp"
#include "platform/host/files/replacement.hpp"
#include "platform/host/files/standard_streams.hpp"
#include "platform/host/files/write_behind.hpp"
#include "platform/host/host_fault.hpp"
#include "platform/host/host_fd.hpp"
#include "platform/machine/device_names.hpp"

namespace kavrin::platform {

inline constexpr Handle STDERR_HANDLE = 2;
// The standard handles' names in a reason given on standard error.
inline constexpr std::string_view STANDARD_INPUT = "standard input";
inline constexpr std::string_view STANDARD_OUTPUT = "standard output";
// DOS keeps 3 and 4 for the serial and printer devices; files get handles from 5 up.
inline constexpr Handle FIRST_FILE_HANDLE = 5;
inline constexpr std::size_t MAX_OPEN_FILES = 20;
inline constexpr std::size_t READ_AHEAD_SIZE = 64 * 1024;
// A position must fit in DX:AX; a length from the end must also fit in a signed 32-bit file
// length, or a database of 2 GiB and more would be counted with a wrapped length.
inline constexpr std::int64_t POSITION_LIMIT = std::int64_t{1} << 32;
inline constexpr std::int64_t LENGTH_LIMIT = std::int64_t{1} << 31;
// Every host open: no blocking in open itself (a FIFO without its other end), nothing inherited,
// no terminal taken as the controlling one.
inline constexpr int OPEN_FLAGS = O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// A disk full, over quota or past the largest file: the write takes fewer bytes, which is how
// DOS reports a full disk.
inline bool isDiskFull(int hostErrno) { return hostErrno == ENOSPC || hostErrno == EDQUOT || hostErrno == EFBIG; }

inline bool isOutOfSpace(int hostErrno) { return hostErrno == ENOSPC || hostErrno == EDQUOT; }

struct OpenFile {
  UniqueFd fd;
  std::string name;  // the host's name of the file or device, for the reason of a failure
  // A call on the handle failed and the host's reason was noted: what its close meets after
  // that follows from it and leaves the reason as it is.
  bool faulted = false;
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
  // Kept true to the table at every open and close (markShared), so that a write to a file no
  // other handle has open looks at no other slot.
  bool shared = false;
  // A regular file opened for writing that has setuid or setgid: the first write or cut takes
  // them off as the kernel does (see writeDisk).
  bool setIdsToDrop = false;
  // A file written to take another's place (createReplacement); it goes with the handle.
  std::unique_ptr<Replacement> replacement;
  bool sameFileAs(dev_t otherDevice, ino_t otherInode) const { return device == otherDevice && inode == otherInode; }
  // The host file that the tool sees behind the handle: for a replacement, the one it replaces.
  // False for a device, which has none.
  bool identity(dev_t& toDevice, ino_t& toInode) const {
    if (hostDevice || console) return false;
    toDevice = replacement ? replacement->replacedDevice() : device;
    toInode = replacement ? replacement->replacedInode() : inode;
    return true;
  }
};

struct HostDosFiles::Impl {
  HostNames names;
  std::array<std::optional<OpenFile>, MAX_OPEN_FILES> files;
  std::size_t slotsUsed = 0;  // one past the highest slot ever used
  // SIGPIPE stays blocked while the service lasts, instead of around every write to a pipe.
  SigpipeHold sigpipe;
  std::array<std::uint16_t, 3> standardRaw{};
  DosError lastError = DosError::NONE;
  // What the host said at the last call that failed; cleared by an open or a create that
  // succeeds, so that a failure the tool raises of its own (a name its rules refuse) finds no
  // reason of an earlier call that it tried and went past.
  HostFault fault;
  CriticalErrorHandler* handler = nullptr;
  WaitStop waitStop;  // the stop signal that ends a wait on standard input or a stream write
  DeviceWaits waits;  // a device written for the tool
  const HostSettings settings;  // the printers and serial ports behind the device names
  StandardStreams streams{sigpipe, waitStop, waits};
  // Set when the host would not set space aside for gathering, or a disk filled: every handle
  // writes through from then on.
  bool writingThrough = false;
  // The run goes as lines (HostDosFiles::runAsLines): no standard handle is the console.
  bool asLines = false;
  // The lines read from a terminal as standard input, as Shift_JIS, and how far they are taken.
  std::function<std::string(std::string_view)> fromTerminal;
  std::string typed;
  std::size_t typedTaken = 0;
  HostDosFiles::GatheringDevice* gathering = nullptr;  // the service's own, for its write in line

  Impl(const std::string& root, HostSettings given) : names(root), settings(std::move(given)) {}
  // There is no one left to tell of a failure in writing out. A replacement still open goes with
  // its handle, and the file it was to replace stays.
  ~Impl();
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

  // `characterDevice`: the handle is a device's; the errno may also say that the file is one.
  DosError hostError(int hostErrno, HostOperation operation, bool characterDevice) {
    const HostFailure failure = hostFailureForErrno(hostErrno, operation);
    return critical(failure.error, characterDevice || failure.characterDevice);
  }

  // Notes what the host said (see HostFault), before the DOS error goes back: `file` is the
  // handle it came on, if any.
  void note(std::string_view name, const char* call, int hostErrno, std::string detail = {}, OpenFile* file = nullptr) {
    noteFault(name, HostFault{{}, call, hostErrno, std::move(detail)}, file);
  }
  // The same for what a device said (see HostDevice::fault), under `name`.
  void noteFault(std::string_view name, HostFault said, OpenFile* file = nullptr);
  // A device's fault: noted, and as the DOS error of a character device.
  DosError deviceFailed(std::string_view name, HostFault said, int hostErrno, OpenFile* file = nullptr) {
    noteFault(name, std::move(said), file);
    return hostError(hostErrno, HostOperation::DEVICE, true);
  }

  // A host error of a call: noted, and as the DOS error it is.
  DosError failed(std::string_view name, const char* call, int hostErrno, HostOperation operation, bool characterDevice) {
    note(name, call, hostErrno);
    return hostError(hostErrno, operation, characterDevice);
  }
  DosError failedOn(OpenFile& file, const char* call, int hostErrno, HostOperation operation) {
    note(file.name, call, hostErrno, {}, &file);
    return hostError(hostErrno, operation, file.characterDevice);
  }
  // A DOS error that the file service decided from what it found, noted with the errno that
  // says the same (EISDIR for a directory, EACCES for a file without a write bit).
  DosError refused(std::string_view name, const char* call, int hostErrno, DosError error, std::string detail = {}) {
    note(name, call, hostErrno, std::move(detail));
    return plain(error);
  }

  DosError failResolved(const Resolved& resolved, HostOperation operation, std::string_view fullPath, const char* call);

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

  // Takes a file that the host opened into `slot`, as DOS would take it; `name` is the host's.
  DosResult<Handle> adopt(std::size_t slot, HostOpened opened, Access access, const std::string& name);

  // Standard input from a terminal read as lines: a line at a time, handed out as Shift_JIS.
  DosResult<std::uint16_t> readTyped(char* buffer, std::uint16_t count);

  DosResult<Handle> adoptDevice(std::size_t slot, std::unique_ptr<HostDevice> hostDevice, Access access, std::string name);

  DosResult<Handle> place(std::size_t slot, OpenFile file) {
    files[slot] = std::move(file);
    slotsUsed = std::max(slotsUsed, slot + 1);
    return {static_cast<Handle>(FIRST_FILE_HANDLE + slot), DosError::NONE};
  }

  // The platform's own devices (CON, PRN, AUX, NUL, LPTn, COMn) in any directory that exists,
  // with any extension; they are never created or cut.
  DosResult<Handle> openPlatformDevice(std::string_view fullPath, PlatformDevice named, Access access);

  // `readingOnly`: the host file is opened for reading whatever `access` DOS checks (openForReading).
  DosResult<Handle> openHost(std::string_view fullPath, bool forCreate, Access access, int flags, HostOperation operation,
                             bool readingOnly = false);

  // A name that exists is opened as it is, to be looked at before it is cut; a link inside the
  // directory to a name that is not there yet makes that name.
  HostOpened createBeneath(const Resolved& resolved);

  // What DOS refuses of a disk file that the host opened (`st` is its status): a read-only file
  // (no write bit, whoever runs kavrin) for writing. An existing disk file being created is cut
  // here, and a disk file waits for the disk again as the host waits. 0, or the errno that says
  // why DOS refuses it (EACCES for the write bit, the cut's own).
  static int takeAsDosWould(const HostOpened& opened, const struct stat& st, Access access);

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

  void writeOutPath(const Resolved& resolved);

  // Puts the disks as they would be without write-behind: every gathered byte written out and
  // the space set aside past each file's data given back. All are written out before any is cut
  // to its length, so that one handle's cut cannot take the space set aside for another's bytes.
  void settleAll();

  // After a host call met a full disk: true when space set aside for gathering was given back,
  // so that the call is worth trying again. Every handle writes through from then on.
  bool gaveBackForFullDisk(int hostErrno);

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
  // Where the `count` bytes lie in the block, the handle's position moved past them; nullptr
  // when the host has to be asked.
  static const char* takeFromBlock(OpenFile& file, std::uint16_t count) {
    if (file.shared || file.writeBehind.holds() || file.position < file.readAheadStart) return nullptr;
    const std::uint64_t offset = file.position - file.readAheadStart;
    if (offset + count > file.readAheadLength) return nullptr;
    file.position += count;
    return file.readAhead.get() + offset;
  }
  // The whole `unit`-byte pieces of the block from the handle's position on, `count` bytes at
  // most, under the same conditions; the position moved past them.
  static std::string_view takeHeldFromBlock(OpenFile& file, std::uint16_t unit, std::uint16_t count) {
    if (file.shared || file.writeBehind.holds() || file.position < file.readAheadStart || unit == 0) return {};
    const std::uint64_t offset = file.position - file.readAheadStart;
    if (offset >= file.readAheadLength) return {};
    std::size_t n = std::min<std::size_t>(count, file.readAheadLength - static_cast<std::size_t>(offset));
    n -= n % unit;
    file.position += n;
    return {file.readAhead.get() + offset, n};
  }
  static bool readFromBlock(OpenFile& file, char* buffer, std::uint16_t count) {
    const char* const bytes = takeFromBlock(file, count);
    if (bytes == nullptr) return false;
    std::memcpy(buffer, bytes, count);
    return true;
  }

  // Kept out of line, so that the record loop's reads from the block cost no more than the copy.
  [[gnu::noinline]] DosResult<std::uint16_t> readDisk(OpenFile& file, char* buffer, std::uint16_t count);

  // The last of a closing handle's bytes reach the host and the space set aside past them is
  // given back. The file's other handles are written out first, as the cut to its length would
  // take what was set aside for them too.
  void finishWriting(OpenFile& closing);

  // A new file beside the one at `fullPath`, to take its place at the close (see Replacement).
  DosResult<Handle> createReplacement(std::string_view fullPath);

  // A write that is not to standard output: out of line, so that the progress row's write costs
  // only its own test.
  [[gnu::noinline]] DosResult<std::uint16_t> writeSlowly(Handle handle, const char* buffer, std::uint16_t count);

  [[gnu::noinline]] DosResult<std::uint16_t> readStream(OpenFile& file, char* buffer, std::uint16_t count);

  // A write at the end of the file is gathered (see WriteBehind); any other, and a cut, first
  // writes out what this handle gathered and then goes to the host as it comes.
  [[gnu::noinline]] DosResult<std::uint16_t> writeDisk(OpenFile& file, const char* buffer, std::uint16_t count);

  // True when `count` bytes at the handle's position may be gathered, with room for them in the
  // buffer and space set aside for them on the disk. False also when making room failed (the
  // failure is kept) or the host would not set space aside (the handle then writes through).
  bool gathers(OpenFile& file, std::size_t count);

  static bool atEndOfFile(const OpenFile& file) {
    struct stat st {};
    return ::fstat(file.fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == file.position;
  }

  DosResult<std::uint16_t> cutDisk(OpenFile& file);

  DosResult<std::uint16_t> writeThrough(OpenFile& file, const char* buffer, std::uint16_t count);

  [[gnu::noinline]] DosResult<std::uint16_t> writeDevice(OpenFile& file, const char* buffer, std::uint16_t count);

  [[gnu::noinline]] DosResult<std::uint32_t> seekDisk(OpenFile& file, std::int32_t offset, SeekOrigin origin);
};

}  // namespace kavrin::platform
