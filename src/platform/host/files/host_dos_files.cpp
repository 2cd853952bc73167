// The DOS file services over POSIX: the handle table and the public calls.
// Full paths become host paths in HostNames; disk files are read and written in disk_io.cpp, the
// standard handles in StandardStreams, a listing beside an earlier one as a Replacement.
#include "platform/host/files/host_dos_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/files/file_table.hpp"

namespace kavrin::platform {

namespace {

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

HostDosFiles::Impl::~Impl() {
  settleAll();
  streams.flushOutput();
}

void HostDosFiles::Impl::noteFault(std::string_view name, HostFault said, OpenFile* file) {
  if (file != nullptr) file->faulted = true;
  // A link that leads out of drive A: (see openBeneath) is no other device: the system's words
  // for EXDEV would say nothing of it.
  if (said.hostErrno == EXDEV) said = HostFault{{}, {}, 0, "a symbolic link that leads outside this directory"};
  said.name = name;
  fault = std::move(said);
}

DosError HostDosFiles::Impl::failResolved(const Resolved& resolved, HostOperation operation, std::string_view fullPath,
                                          const char* call) {
  const std::string name = names.displayName(fullPath);
  if (resolved.hostErrno != 0) return failed(name, call, resolved.hostErrno, operation, false);
  switch (resolved.error) {
    case DosError::BAD_NAME: return refused(name, "", 0, resolved.error, "a character that the host cannot store in a name");
    case DosError::INVALID_DRIVE: return refused(name, "", 0, resolved.error, "a drive other than A:, the working directory");
    default: return refused(name, call, ENOENT, resolved.error);
  }
}

DosResult<Handle> HostDosFiles::Impl::adopt(std::size_t slot, HostOpened opened, Access access, const std::string& name) {
  UniqueFd& fd = opened.fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return {0, failed(name, "fstat", errno, HostOperation::OTHER, false)};
  // The host lets a directory be opened for reading; DOS does not.
  if (S_ISDIR(st.st_mode)) return {0, refused(name, "open", EISDIR, DosError::ACCESS_DENIED)};
  if (S_ISREG(st.st_mode)) {
    if (const int refusal = takeAsDosWould(opened, st, access); refusal != 0) {
      return {0, refused(name, refusal == EACCES ? "open" : "ftruncate", refusal, DosError::ACCESS_DENIED)};
    }
  } else if (access == Access::WRITE) {
    // A FIFO, a tty or another device named as a path, written for the tool (the listing); one
    // that is also read stays a plain stream.
    auto adopted = HostDevice::adopt(std::move(fd), waits, sigpipe);
    if (!adopted.device) return {0, deviceFailed(name, std::move(adopted.fault), adopted.error)};
    return adoptDevice(slot, std::move(adopted.device), access, name);
  }
  OpenFile file;
  file.name = name;
  file.fd = std::move(fd);
  file.access = access;
  file.disk = S_ISREG(st.st_mode);
  file.setIdsToDrop = file.disk && access != Access::READ && (st.st_mode & (S_ISUID | S_ISGID)) != 0;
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

DosResult<Handle> HostDosFiles::Impl::adoptDevice(std::size_t slot, std::unique_ptr<HostDevice> hostDevice, Access access,
                                                  std::string name) {
  OpenFile file;
  file.name = std::move(name);
  file.access = access;
  file.characterDevice = true;
  file.hostDevice = std::move(hostDevice);
  return place(slot, std::move(file));
}

DosResult<Handle> HostDosFiles::Impl::openPlatformDevice(std::string_view fullPath, PlatformDevice named, Access access) {
  const std::size_t start = lastComponentStart(fullPath);
  // A printer or serial port by the name of its unit, whichever of its names (PRN, AUX) opened it.
  std::string name = names.displayName(fullPath);
  if (named.kind == DeviceKind::PRINTER) name = "LPT" + std::to_string(named.unit);
  if (named.kind == DeviceKind::SERIAL) name = "COM" + std::to_string(named.unit);
  if (start > 3) {
    const std::string_view directoryPath = fullPath.substr(0, start - 1);
    const Resolved directory = names.resolve(directoryPath, false);
    if (!directory.ok()) return {0, failResolved(directory, HostOperation::OTHER, directoryPath, "open")};
    // O_DIRECTORY: a file of that name is no directory to hold the device.
    const UniqueFd found(names.open(directory, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (found.get() < 0) return {0, refused(names.displayName(directoryPath), "open", errno, DosError::PATH_NOT_FOUND)};
  }
  const auto slot = freeSlot();
  if (!slot) return {0, refused(name, "open", EMFILE, DosError::TOO_MANY_OPEN_FILES)};
  fault = {};
  if (named.kind == DeviceKind::CONSOLE) {
    const auto opened = adoptDevice(*slot, nullptr, access, name);
    files[*slot]->console = true;
    return opened;
  }
  HostDevice::Opened opened;
  switch (named.kind) {
    case DeviceKind::PRINTER: opened = HostDevice::openPrinter(named.unit, settings, waits, sigpipe); break;
    case DeviceKind::SERIAL: opened = HostDevice::openSerialPort(named.unit, settings, waits, sigpipe); break;
    default: {
      UniqueFd fd(::open("/dev/null", O_WRONLY | O_CLOEXEC | O_NOCTTY));
      opened = fd.get() < 0 ? HostDevice::Opened{nullptr, errno, {{}, {}, errno, "/dev/null"}} : HostDevice::adopt(std::move(fd), waits, sigpipe);
      break;
    }
  }
  if (!opened.device) return {0, deviceFailed(name, std::move(opened.fault), opened.error)};
  return adoptDevice(*slot, std::move(opened.device), access, name);
}

DosResult<Handle> HostDosFiles::Impl::openHost(std::string_view fullPath, bool forCreate, Access access, int flags, HostOperation operation,
                                                bool readingOnly) {
  const PlatformDevice named = platformDeviceOf(fullPath);
  if (named.kind != DeviceKind::NONE) return openPlatformDevice(fullPath, named, access);
  const char* const call = forCreate ? "create" : "open";
  const Resolved resolved = names.resolve(fullPath, forCreate);
  if (!resolved.ok()) return {0, failResolved(resolved, operation, fullPath, call)};
  const std::string& name = resolved.relativePath;
  const auto slot = freeSlot();
  if (!slot) return {0, refused(name, call, EMFILE, DosError::TOO_MANY_OPEN_FILES)};
  // Creating cuts an existing file, which must have all it was given before then.
  if (forCreate) writeOutPath(resolved);
  HostOpened opened;
  do {
    opened = forCreate ? createBeneath(resolved) : HostOpened{UniqueFd(names.open(resolved, flags | OPEN_FLAGS, 0)), false};
  } while (opened.fd.get() < 0 && gaveBackForFullDisk(errno));
  if (opened.fd.get() < 0) {
    // Opened without blocking, a FIFO that nobody reads gives ENXIO, whose words say nothing of it.
    const int error = errno;
    note(name, error == ENXIO ? "" : call, error == ENXIO ? 0 : error, error == ENXIO ? "a FIFO that nobody reads" : "");
    return {0, hostError(error, operation, false)};
  }
  if (readingOnly && access != Access::READ) {
    // DOS refuses writing to a file without a write bit, whoever runs kavrin, as adopt would.
    struct stat st {};
    if (::fstat(opened.fd.get(), &st) != 0) return {0, failed(name, "fstat", errno, operation, false)};
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return {0, refused(name, call, EACCES, DosError::ACCESS_DENIED)};
    }
  }
  fault = {};
  const auto adopted = adopt(*slot, std::move(opened), readingOnly ? Access::READ : access, name);
  // Creating cut the file, and with it what was set aside past its end.
  if (adopted.ok() && forCreate) forgetReservations(*fileOf(adopted.value));
  return adopted;
}

HostDosFiles::Impl::HostOpened HostDosFiles::Impl::createBeneath(const Resolved& resolved) {
  UniqueFd fd(names.open(resolved, O_RDWR | O_CREAT | O_EXCL | OPEN_FLAGS, 0666));
  if (fd.get() >= 0 || errno != EEXIST) return {std::move(fd), false};
  fd = UniqueFd(names.open(resolved, O_RDWR | OPEN_FLAGS, 0));
  if (fd.get() >= 0 || errno != ENOENT) return {std::move(fd), true};
  return {UniqueFd(names.open(resolved, O_RDWR | O_CREAT | OPEN_FLAGS, 0666)), false};
}

int HostDosFiles::Impl::takeAsDosWould(const HostOpened& opened, const struct stat& st, Access access) {
  const int fd = opened.fd.get();
  if (access != Access::READ && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  // Linux lets no regular-file call wait on the flag, so a failure here changes nothing.
  (void)setNonBlocking(fd, false);
  if (opened.cut && st.st_size > 0) {
    if (retryInterrupted([&] { return ::ftruncate(fd, 0); }) != 0) return errno != 0 ? errno : EIO;
  }
  return 0;
}

void HostDosFiles::Impl::writeOutPath(const Resolved& resolved) {
  const UniqueFd found(names.open(resolved, O_PATH | O_CLOEXEC, 0));
  struct stat st {};
  if (found.get() >= 0 && ::fstat(found.get(), &st) == 0) writeOutFile(st.st_dev, st.st_ino);
}

DosResult<Handle> HostDosFiles::Impl::createReplacement(std::string_view fullPath) {
  // A device name is the device, whatever file of that name the directory holds.
  if (platformDeviceOf(fullPath).kind != DeviceKind::NONE) return {0, plain(DosError::INVALID_FUNCTION)};
  const Resolved resolved = names.resolve(fullPath, false);
  if (!resolved.ok()) return {0, plain(DosError::INVALID_FUNCTION)};
  const auto slot = freeSlot();
  if (!slot) return {0, plain(DosError::TOO_MANY_OPEN_FILES)};
  auto [fd, made] = Replacement::make(names, resolved);
  if (!made) return {0, plain(DosError::INVALID_FUNCTION)};
  auto adopted = adopt(*slot, HostOpened{std::move(fd), false}, Access::WRITE, resolved.relativePath);
  // One that the file service does not take goes here.
  if (!adopted.ok()) return adopted;
  fileOf(adopted.value)->replacement = std::move(made);
  return adopted;
}

DosResult<std::uint16_t> HostDosFiles::Impl::readStream(OpenFile& file, char* buffer, std::uint16_t count) {
  const ssize_t got = readRetrying(file.fd.get(), buffer, count);
  if (got < 0) return {0, failedOn(file, "read", errno, HostOperation::OTHER)};
  return {static_cast<std::uint16_t>(got), DosError::NONE};
}

DosResult<std::uint16_t> HostDosFiles::Impl::readTyped(char* buffer, std::uint16_t count) {
  while (typedTaken == typed.size()) {
    // The prompt is out before anybody types after it.
    streams.flushOutput();
    // A terminal's read gives what its line discipline holds: the line, once Enter is pressed.
    constexpr std::uint16_t LINE_BUFFER_SIZE = 4096;
    char line[LINE_BUFFER_SIZE];
    const StandardStreams::InputRead got = streams.readInput(line, LINE_BUFFER_SIZE);
    if (got.hostErrno != 0) return {0, failed(STANDARD_INPUT, "read", got.hostErrno, HostOperation::OTHER, true)};
    // The end of the input (Ctrl-D), or a stop signal that ended the wait.
    if (got.count == 0) return {0, DosError::NONE};
    typed = fromTerminal(std::string_view(line, got.count));
    typedTaken = 0;
  }
  const std::size_t n = std::min<std::size_t>(count, typed.size() - typedTaken);
  std::memcpy(buffer, typed.data() + typedTaken, n);
  typedTaken += n;
  return {static_cast<std::uint16_t>(n), DosError::NONE};
}

DosResult<std::uint16_t> HostDosFiles::Impl::writeDevice(OpenFile& file, const char* buffer, std::uint16_t count) {
  if (file.console) {
    streams.writeOutput(buffer, count);
    return {count, DosError::NONE};
  }
  if (file.hostDevice) {
    if (const int error = file.hostDevice->write(buffer, count)) {
      return {0, deviceFailed(file.name, file.hostDevice->fault("write", error), error, &file)};
    }
    return {count, DosError::NONE};
  }
  const auto [done, error] = writeStream(sigpipe, file.fd.get(), buffer, count, streams.streamWaits());
  if (error != 0 && !isDiskFull(error)) {
    return {static_cast<std::uint16_t>(done), failedOn(file, "write", error, HostOperation::OTHER)};
  }
  // A full file or disk behind the stream takes fewer bytes, which the tool sees for itself.
  if (error != 0) note(file.name, "write", error, {}, &file);
  return {static_cast<std::uint16_t>(done), DosError::NONE};
}

HostDosFiles::HostDosFiles(std::string root, HostSettings settings)
    : impl_(std::make_unique<Impl>(root, std::move(settings))), standardOutput_(&impl_->streams) {
  impl_->gathering = &gathering_;
}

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
  return impl_->openHost(fullPath, false, access, flags, access == Access::READ ? HostOperation::OPEN : HostOperation::OPEN_TO_WRITE);
}

DosResult<Handle> HostDosFiles::openForReading(std::string_view fullPath, Access access) {
  return impl_->openHost(fullPath, false, access, O_RDONLY, HostOperation::OPEN, true);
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
  if (handle == STDIN_HANDLE) {
    if (impl_->fromTerminal) return impl_->readTyped(buffer, count);
    const StandardStreams::InputRead got = impl_->streams.readInput(buffer, count);
    if (got.hostErrno != 0) return {0, impl_->failed(STANDARD_INPUT, "read", got.hostErrno, HostOperation::OTHER, got.device)};
    return {got.count, DosError::NONE};
  }
  if (handle == STDOUT_HANDLE || handle == STDERR_HANDLE) return {0, impl_->plain(DosError::ACCESS_DENIED)};
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return {0, impl_->plain(DosError::INVALID_HANDLE)};
  if (file->access == Access::WRITE) return {0, impl_->plain(DosError::ACCESS_DENIED)};
  if (count == 0) return {0, DosError::NONE};
  if (!file->disk) return impl_->readStream(*file, buffer, count);
  return impl_->readDisk(*file, buffer, count);
}

DosResult<std::string_view> HostDosFiles::readInPlace(Handle handle, char* scratch, std::uint16_t count) {
  if (OpenFile* file = impl_->fileOf(handle); file != nullptr && count != 0 && file->access != Access::WRITE && file->disk) {
    if (const char* bytes = Impl::takeFromBlock(*file, count)) return {std::string_view(bytes, count), DosError::NONE};
  }
  const DosResult<std::uint16_t> got = read(handle, scratch, count);
  return {std::string_view(scratch, got.value), got.error};
}

std::string_view HostDosFiles::readHeldInPlace(Handle handle, std::uint16_t unit, std::uint16_t count) {
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr || file->access == Access::WRITE || !file->disk) return {};
  return Impl::takeHeldFromBlock(*file, unit, count);
}

// A line to the device that the last write went to joins the bytes gathered there first.
DosResult<std::uint16_t> HostDosFiles::writeOther(Handle handle, const char* buffer, std::uint16_t count) {
  if (handle == gathering_.handle && gathering_.device != nullptr && gathering_.device->gatherShort(buffer, count)) {
    return {count, DosError::NONE};
  }
  // The listing's block at the end of what its handle gathered, the handle alone on its file:
  // it joins them, as writeDisk would take it, without a look at anything else.
  if (OpenFile* file = impl_->fileOf(handle); file != nullptr && file->disk && file->access != Access::READ && !file->shared &&
                                              !file->setIdsToDrop && !impl_->writingThrough && file->writeBehind.joins(file->position, count)) [[likely]] {
    file->readAheadLength = 0;
    file->writeBehind.join(buffer, count);
    file->position += count;
    return {count, DosError::NONE};
  }
  return impl_->writeSlowly(handle, buffer, count);
}

DosResult<std::uint16_t> HostDosFiles::Impl::writeSlowly(Handle handle, const char* buffer, std::uint16_t count) {
  if (handle == STDERR_HANDLE) {
    streams.writeError(buffer, count);
    return {count, DosError::NONE};
  }
  if (handle == STDIN_HANDLE) return {0, plain(DosError::ACCESS_DENIED)};
  OpenFile* file = fileOf(handle);
  if (file == nullptr) return {0, plain(DosError::INVALID_HANDLE)};
  if (file->access == Access::READ) return {0, plain(DosError::ACCESS_DENIED)};
  if (file->disk) return writeDisk(*file, buffer, count);
  if (file->hostDevice) *gathering = {handle, file->hostDevice.get()};
  return writeDevice(*file, buffer, count);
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
  if (handle == STDOUT_HANDLE) impl_->streams.flushOutput();
  if (handle <= STDERR_HANDLE) return DosError::NONE;
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return impl_->plain(DosError::INVALID_HANDLE);
  // Taken out of its slot before anything can fail, so the critical-error handler may leave by
  // throwing (the descriptor is then closed with `closing`) and no later close meets the handle.
  OpenFile closing = std::move(*file);
  impl_->files[static_cast<std::size_t>(handle - FIRST_FILE_HANDLE)].reset();
  if (gathering_.handle == handle) gathering_ = {};
  impl_->markShared(closing.device, closing.inode);
  if (closing.console) return DosError::NONE;
  // After a failed call on the handle, what its close meets follows from that failure, whose
  // reason stands.
  const auto closeFailed = [this, &closing](const char* call, int hostErrno, HostOperation operation) {
    if (closing.faulted) return impl_->hostError(hostErrno, operation, closing.characterDevice);
    return impl_->failedOn(closing, call, hostErrno, operation);
  };
  if (closing.hostDevice) {
    const int error = closing.hostDevice->close();
    if (error == 0) return DosError::NONE;
    if (closing.faulted) return impl_->hostError(error, HostOperation::DEVICE, true);
    return impl_->deviceFailed(closing.name, closing.hostDevice->fault("close", error), error, &closing);
  }
  if (closing.disk) impl_->finishWriting(closing);
  const int failure = closing.writeBehind.takeFailure();
  const Replacement::Closed closed = closing.replacement ? closing.replacement->close(std::move(closing.fd), failure == 0)
                                                         : Replacement::Closed{closing.fd.close(), 0, 0};
  // A write-out that failed lost bytes the tool was told were taken: that comes first.
  if (failure != 0) return closeFailed("write", failure, HostOperation::OTHER);
  if (closed.closeErrno != 0) return closeFailed("close", closed.closeErrno, HostOperation::OTHER);
  if (closed.nameErrno != 0) return closeFailed("linkat", closed.nameErrno, HostOperation::OTHER);
  if (closed.placeErrno != 0) return closeFailed("rename", closed.placeErrno, HostOperation::REPLACE);
  return DosError::NONE;
}

DosResult<std::uint16_t> HostDosFiles::deviceInformation(Handle handle) {
  // Run as lines, a terminal behind a standard handle is a character device but not the console.
  const auto consoleBit = [this](std::uint16_t bit) { return impl_->asLines ? std::uint16_t{0} : bit; };
  if (handle == STDIN_HANDLE) {
    return {standardInformation(STDIN_FILENO, consoleBit(DEVICE_CONSOLE_INPUT), impl_->standardRaw[0]), DosError::NONE};
  }
  if (handle == STDOUT_HANDLE || handle == STDERR_HANDLE) {
    const int fd = handle == STDOUT_HANDLE ? STDOUT_FILENO : STDERR_FILENO;
    return {standardInformation(fd, consoleBit(DEVICE_CONSOLE_OUTPUT), impl_->standardRaw[handle]), DosError::NONE};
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

DosError HostDosFiles::setPrinterBinary(Handle handle) {
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return impl_->plain(DosError::INVALID_HANDLE);
  if (file->hostDevice) file->hostDevice->sendAsTheyAre();
  return DosError::NONE;
}

DosError HostDosFiles::setSerialSettings(Handle handle, const SerialSettings& settings) {
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr) return impl_->plain(DosError::INVALID_HANDLE);
  if (!file->hostDevice) return impl_->plain(DosError::INVALID_FUNCTION);
  if (const int error = file->hostDevice->applySerialSettings(settings)) {
    return impl_->failedOn(*file, "tcsetattr", error, HostOperation::DEVICE);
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

bool HostDosFiles::sameOpenFile(Handle a, Handle b) {
  const OpenFile* fileA = impl_->fileOf(a);
  const OpenFile* fileB = impl_->fileOf(b);
  dev_t deviceA = 0;
  dev_t deviceB = 0;
  ino_t inodeA = 0;
  ino_t inodeB = 0;
  return fileA != nullptr && fileB != nullptr && fileA->identity(deviceA, inodeA) && fileB->identity(deviceB, inodeB) &&
         deviceA == deviceB && inodeA == inodeB;
}

DosResult<Handle> HostDosFiles::createReplacement(std::string_view fullPath) {
  return impl_->createReplacement(fullPath);
}

DosError HostDosFiles::commitReplacement(Handle handle) {
  OpenFile* file = impl_->fileOf(handle);
  if (file == nullptr || !file->replacement) return impl_->plain(DosError::INVALID_HANDLE);
  file->replacement->commit();
  return DosError::NONE;
}

DosError HostDosFiles::commitFile(Handle handle) {
  OpenFile* file = impl_->fileOf(handle);
  // Standard output is the console's device, whatever host file is behind it. Its losses are
  // the caller's to weigh (the screen's texts there are never checked), so they go to no
  // critical-error handler.
  if (handle == STDOUT_HANDLE || (file != nullptr && file->console)) {
    const int error = impl_->streams.commitOutput();
    if (error == 0) return DosError::NONE;
    return impl_->refused(STANDARD_OUTPUT, "write", error, dosErrorForErrno(error, HostOperation::DEVICE));
  }
  if (handle <= STDERR_HANDLE) return DosError::NONE;
  if (file == nullptr) return impl_->plain(DosError::INVALID_HANDLE);
  if (file->hostDevice) {
    const int error = file->hostDevice->commit();
    return error != 0 ? impl_->deviceFailed(file->name, file->hostDevice->fault("write", error), error, file) : DosError::NONE;
  }
  if (file->disk) {
    file->writeBehind.writeOut(file->fd.get());
    if (const int failure = file->writeBehind.takeFailure()) return impl_->failedOn(*file, "write", failure, HostOperation::OTHER);
  }
  return DosError::NONE;
}

const HostFault& HostDosFiles::lastFault() const { return impl_->fault; }

std::string HostDosFiles::hostNameOf(std::string_view dosName) const { return impl_->names.displayName(dosName); }

void HostDosFiles::setCriticalErrorHandler(CriticalErrorHandler* handler) { impl_->handler = handler; }

CriticalErrorHandler* HostDosFiles::criticalErrorHandler() const { return impl_->handler; }

bool HostDosFiles::standardOutputLineOpen() {
  impl_->streams.flushOutput();
  return impl_->streams.outputLineOpen();
}

// Standard output when its bytes go to the terminal as lines (see runAsLines).
bool HostDosFiles::showsAsLines(Handle handle) {
  return handle == STDOUT_HANDLE && impl_->asLines && ::isatty(STDOUT_FILENO) == 1;
}

void HostDosFiles::flushBeforeWait() {
  impl_->streams.flushOutput();
  // Bytes gathered for a device do not wait behind a wait for a key either.
  for (auto& slot : impl_->files) {
    if (slot && slot->hostDevice) slot->hostDevice->writeOut();
  }
}

void HostDosFiles::runAsLines(std::function<std::string_view(std::string_view)> toTerminal,
                              std::function<std::string(std::string_view)> fromTerminal) {
  impl_->asLines = true;
  // A file or pipe behind a standard handle gets and gives the tool's own bytes, as when
  // redirected.
  if (::isatty(STDOUT_FILENO) == 1) impl_->streams.setOutputConversion(std::move(toTerminal));
  if (::isatty(STDIN_FILENO) == 1) impl_->fromTerminal = std::move(fromTerminal);
}

void HostDosFiles::stopWaitsOn(const volatile std::sig_atomic_t* stopSignal) { impl_->waitStop.stopSignal = stopSignal; }

}  // namespace kavrin::platform
