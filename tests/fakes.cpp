#include "fakes.hpp"

#include <algorithm>

#include "platform/machine/device_names.hpp"

namespace kavrin::testing {

using platform::Access;
using platform::SeekOrigin;

// A drive other than A is refused without going through fail, so neither lastError_ nor the
// handler hears of it.
DosResult<std::string> MemoryFiles::currentDirectory(char drive) {
  if (drive != 'A') return {{}, DosError::INVALID_DRIVE};
  return {directory, DosError::NONE};
}

// The error is recorded before the handler runs, and the handler runs before the failing call
// returns.
DosError MemoryFiles::fail(DosError error, bool characterDevice) {
  lastError_ = error;
  if (platform::isCriticalError(error) && handler_ != nullptr) handler_->onCriticalError({error, characterDevice});
  return error;
}

namespace {

// The canonical name of a platform device: PRN is LPT1 and COM1 is AUX, as on the platform.
std::string deviceNameOf(const platform::PlatformDevice& device) {
  switch (device.kind) {
    case platform::DeviceKind::CONSOLE: return "CON";
    case platform::DeviceKind::NUL: return "NUL";
    // These names are the keys of devices: the first printer is found under PRN, the second under
    // LPT2.
    case platform::DeviceKind::PRINTER: return device.unit == 1 ? "PRN" : "LPT" + std::to_string(device.unit);
    case platform::DeviceKind::SERIAL: return "COM" + std::to_string(device.unit);
    case platform::DeviceKind::NONE: break;
  }
  // An empty name means that the path is no device; openFile and createReplacement test for that.
  return {};
}

}  // namespace

DosResult<Handle> MemoryFiles::openDevice(const std::string& name) {
  // CON and NUL come into being on first use. Other devices must already be in the map, or the
  // open fails as a critical error on a character device.
  if (name == "CON" || name == "NUL") devices[name];
  if (devices.count(name) == 0) return {0, fail(DosError::DRIVE_NOT_READY, true)};
  const Handle h = next_++;
  // The device name with an empty path is what marks a handle as a device from here on.
  open_[h] = Open{"", Access::WRITE, 0, name, {}, false};
  log.push_back("open device " + name);
  return {h, DosError::NONE};
}

// accepts is what the device will still take, over all writes. With accepts 3 and count 10, three
// bytes are stored, accepts falls to 0 and the result is 3, together with writeFault if one is
// set. Without one, the short count is the only sign.
DosResult<std::uint16_t> MemoryFiles::writeDevice(Device& device, const char* buffer, std::uint16_t count) {
  const std::size_t n = std::min<std::size_t>(count, device.accepts);
  device.bytes.append(buffer, n);
  device.accepts -= n;
  if (n < count && device.writeFault) return {static_cast<std::uint16_t>(n), fail(*device.writeFault, true)};
  return {static_cast<std::uint16_t>(n), DosError::NONE};
}

// A handle that is unknown or names a file is ignored, and the call still succeeds.
DosError MemoryFiles::setDeviceInformation(Handle handle, std::uint16_t information) {
  const auto it = open_.find(handle);
  if (it != open_.end() && !it->second.device.empty()) devices[it->second.device].information = information;
  return DosError::NONE;
}

DosError MemoryFiles::setPrinterBinary(Handle handle) {
  const auto it = open_.find(handle);
  if (it != open_.end() && !it->second.device.empty()) devices[it->second.device].binary = true;
  return DosError::NONE;
}

DosError MemoryFiles::setSerialSettings(Handle handle, const platform::SerialSettings& settings) {
  const auto it = open_.find(handle);
  // rfind with position 0 is a test for the prefix, so files and other devices are refused.
  if (it == open_.end() || it->second.device.rfind("COM", 0) != 0) return fail(DosError::INVALID_FUNCTION);
  Device& device = devices[it->second.device];
  device.serial = settings;
  // settingsGiven keeps the whole sequence for tests, whereas serial is cleared again on close.
  device.settingsGiven.push_back(settings);
  return DosError::NONE;
}

// Counts temporary replacement files too, so a replacement needs room beside the file it will
// replace.
std::size_t MemoryFiles::used() const {
  std::size_t n = 0;
  for (const auto& [path, file] : files) n += file.bytes.size();
  return n;
}

DosResult<Handle> MemoryFiles::open(std::string_view fullPath, Access access) { return openFile(fullPath, access, false); }

DosResult<Handle> MemoryFiles::openForReading(std::string_view fullPath, Access access) {
  return openFile(fullPath, access, true);
}

// Serves both kinds of open. The call is logged before the checks, so refused opens appear in log
// and opened as well.
DosResult<Handle> MemoryFiles::openFile(std::string_view fullPath, Access access, bool readingOnly) {
  const std::string path(fullPath);
  log.push_back("open " + path + " " + std::to_string(static_cast<int>(access)));
  opened.push_back({path, access});
  const auto slash = path.rfind('\\');
  const std::string parent = path.substr(0, slash);
  // For A:\DIR\F the parent A:\DIR must be a directory entry. For A:\F the parent is just A:, two
  // characters long, and the root needs no entry.
  if (parent.size() > 2 && (!exists(parent) || !files.at(parent).directory)) return {0, fail(DosError::PATH_NOT_FOUND)};
  // Comes after the parent check but before the file lookup, so a device name wins over a stored
  // file of that name.
  const std::string device = deviceNameOf(platform::platformDeviceOf(path));
  if (!device.empty()) return openDevice(device);
  const auto it = files.find(path);
  if (it == files.end()) return {0, fail(DosError::FILE_NOT_FOUND)};
  if (it->second.directory) return {0, fail(DosError::ACCESS_DENIED)};
  // Opening for reading overlooks writeProtected but not readOnly. A write-protected file asked
  // for with READ_WRITE is refused by open, yet opened by openForReading, whose handle is then
  // recorded as READ.
  const bool refused = it->second.readOnly || (it->second.writeProtected && !readingOnly);
  if (refused && access != Access::READ) return {0, fail(DosError::ACCESS_DENIED)};
  const Handle h = next_++;
  open_[h] = Open{path, readingOnly ? Access::READ : access, 0, {}, {}, false};
  return {h, DosError::NONE};
}

DosResult<Handle> MemoryFiles::create(std::string_view fullPath) {
  const std::string path(fullPath);
  log.push_back("create " + path);
  created.push_back(path);
  const auto it = files.find(path);
  // readOnly is tested ahead of writeProtected, so a file with both gives ACCESS_DENIED and not
  // WRITE_PROTECTED.
  if (it != files.end() && (it->second.readOnly || it->second.directory)) return {0, fail(DosError::ACCESS_DENIED)};
  if (it != files.end() && it->second.writeProtected) return {0, fail(DosError::WRITE_PROTECTED)};
  // Only the bytes are cleared, so an existing file keeps its flags; a missing one is made here.
  files[path].bytes.clear();
  const Handle h = next_++;
  open_[h] = Open{path, Access::READ_WRITE, 0, {}, {}, false};
  return {h, DosError::NONE};
}

DosResult<std::uint16_t> MemoryFiles::read(Handle handle, char* buffer, std::uint16_t count) {
  if (handle == platform::STDIN_HANDLE) {
    // With no input set, standard input is at its end at once.
    if (!stdinBytes) return {0, DosError::NONE};
    std::uint16_t n = 0;
    while (n < count && stdinPosition_ < stdinBytes->size()) buffer[n++] = (*stdinBytes)[stdinPosition_++];
    return {n, DosError::NONE};
  }
  const auto it = open_.find(handle);
  if (it == open_.end()) return {0, fail(DosError::INVALID_HANDLE)};
  Open& o = it->second;
  const std::string& bytes = files[o.path].bytes;
  // Stays short at the end of the file, and 0 when a seek went to the end or beyond; neither is an
  // error.
  std::uint16_t n = 0;
  while (n < count && o.position < bytes.size()) buffer[n++] = bytes[o.position++];
  return {n, DosError::NONE};
}

DosResult<std::uint16_t> MemoryFiles::write(Handle handle, const char* buffer, std::uint16_t count) {
  // Standard output takes everything, outside diskCapacity, and stdoutWrites counts the calls and
  // not the bytes.
  if (handle == platform::STDOUT_HANDLE) {
    stdoutBytes.append(buffer, count);
    ++stdoutWrites;
    return {count, DosError::NONE};
  }
  const auto it = open_.find(handle);
  if (it == open_.end()) return {0, fail(DosError::INVALID_HANDLE)};
  Open& o = it->second;
  if (!o.device.empty()) return writeDevice(devices[o.device], buffer, count);
  log.push_back("write " + o.path + " " + std::to_string(count));
  std::string& bytes = files[o.path].bytes;
  // A write of no bytes sets the file's length to the position, as on DOS: a 10-byte file at
  // position 4 is cut to 4 bytes, and at position 12 grows to 12 with zeros.
  if (count == 0) {
    bytes.resize(o.position);
    return {0, DosError::NONE};
  }
  // The comparison keeps the unsigned subtraction from wrapping when the files already exceed the
  // capacity.
  const std::size_t free = diskCapacity > used() ? diskCapacity - used() : 0;
  // Overwriting costs no space. With capacity 100, 98 used, and a 10-byte file at position 7, a
  // write of 8 has 2 free plus 3 to overwrite, so 5 bytes go in and the file ends at 12. A full
  // disk shows as this short count without an error.
  const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(count, free + (bytes.size() > o.position ? bytes.size() - o.position : 0)));
  if (bytes.size() < o.position + n) bytes.resize(o.position + n);
  std::copy_n(buffer, n, bytes.begin() + static_cast<std::ptrdiff_t>(o.position));
  o.position += n;
  return {n, DosError::NONE};
}

DosResult<std::uint32_t> MemoryFiles::seek(Handle handle, std::int32_t offset, SeekOrigin origin) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return {0, fail(DosError::INVALID_HANDLE)};
  Open& o = it->second;
  const auto size = static_cast<std::int64_t>(files[o.path].bytes.size());
  std::int64_t base = 0;
  if (origin == SeekOrigin::CURRENT) base = o.position;
  if (origin == SeekOrigin::END) base = size;
  // From START the offset counts as unsigned, so -1 means 4294967295; from the other origins it is
  // signed. The 64-bit sum lets a negative target be seen: position 5 with CURRENT and -8 gives
  // -3, a SEEK_ERROR that leaves the position alone.
  const std::int64_t to = origin == SeekOrigin::START ? static_cast<std::uint32_t>(offset) : base + offset;
  if (to < 0) return {0, fail(DosError::SEEK_ERROR)};
  o.position = static_cast<std::uint32_t>(to);
  return {o.position, DosError::NONE};
}

DosError MemoryFiles::close(Handle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return fail(DosError::INVALID_HANDLE);
  // A copy, because the entry is erased before its fields are last used.
  const Open closed = it->second;
  log.push_back("close " + (closed.device.empty() ? closed.path : closed.device));
  // A serial port gets its earlier settings back.
  if (!closed.device.empty()) devices[closed.device].serial.reset();
  open_.erase(it);
  if (!closed.replaces.empty()) {
    // The file keeps its own flags; only its bytes are the replacement's.
    if (closed.committed) files[closed.replaces].bytes = std::move(files[closed.path].bytes);
    // The temporary goes either way; without a commit its bytes go with it and the target is
    // untouched.
    files.erase(closed.path);
  }
  return DosError::NONE;
}

DosResult<Handle> MemoryFiles::createReplacement(std::string_view fullPath) {
  const std::string path(fullPath);
  const auto it = files.find(path);
  // A device name is the device, whatever file of that name the directory holds.
  if (!deviceNameOf(platform::platformDeviceOf(path)).empty()) return {0, DosError::INVALID_FUNCTION};
  // Refusals here bypass fail, so they leave lastError_ and the handler alone.
  if (!replacements || it == files.end() || it->second.directory || it->second.characterDevice || it->second.readOnly) {
    return {0, DosError::INVALID_FUNCTION};
  }
  // Lies in the target's own directory and carries the number of the handle about to be given: for
  // A:\LIST.ARC and handle 5 it is A:\~REPLACE.5.
  const std::string temporary = path.substr(0, path.rfind('\\')) + "\\~REPLACE." + std::to_string(next_);
  log.push_back("replace " + path + " " + temporary);
  files[temporary] = File{};
  const Handle h = next_++;
  open_[h] = Open{temporary, Access::WRITE, 0, {}, path, false};
  return {h, DosError::NONE};
}

DosError MemoryFiles::commitReplacement(Handle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end() || it->second.replaces.empty()) return fail(DosError::INVALID_HANDLE);
  // Only a mark. The bytes move in close, so writes made after the commit still count.
  it->second.committed = true;
  return DosError::NONE;
}

DosResult<std::uint16_t> MemoryFiles::deviceInformation(Handle handle) {
  if (handle == platform::STDIN_HANDLE) {
    // A redirected standard stream answers 0, like a plain file.
    return {stdinBytes ? std::uint16_t{0x0000} : std::uint16_t{0x0081}, DosError::NONE};
  }
  if (handle == platform::STDOUT_HANDLE) {
    return {stdoutRedirected ? std::uint16_t{0x0000} : std::uint16_t{0x0082}, DosError::NONE};
  }
  const auto it = open_.find(handle);
  if (it == open_.end()) return {0, fail(DosError::INVALID_HANDLE)};
  if (!it->second.device.empty()) {
    const std::uint16_t console = it->second.device == "CON" ? 0x0003 : 0x0000;
    // Of the information set earlier only bit 0x20 is reported back: CON with that bit set gives
    // 0x80, 0x03 and 0x20 together, 0xA3.
    return {static_cast<std::uint16_t>(0x0080 | console | (devices[it->second.device].information & 0x0020)), DosError::NONE};
  }
  return {files[it->second.path].characterDevice ? std::uint16_t{0x0080} : std::uint16_t{0x0000}, DosError::NONE};
}

bool MemoryFiles::sameOpenFile(Handle a, Handle b) {
  const auto itA = open_.find(a);
  const auto itB = open_.find(b);
  // Devices never count as the same file, not even a handle compared with itself.
  if (itA == open_.end() || itB == open_.end() || !itA->second.device.empty() || !itB->second.device.empty()) return false;
  // A replacement stands for its target, so a handle reading a file and the replacement for that
  // file are the same.
  const auto fileOf = [](const Open& o) { return o.replaces.empty() ? o.path : o.replaces; };
  return sameFile(fileOf(itA->second), fileOf(itB->second));
}

bool MemoryFiles::sameFile(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Pairs hold in either order but do not chain: x with y and y with z do not make x the same as
  // z.
  for (const auto& [x, y] : aliases) {
    if ((x == a && y == b) || (x == b && y == a)) return true;
  }
  return false;
}

// The path must match as it was spelled at the open. Handles not opened through this object, such
// as the standard ones, are never faulty.
bool FaultyFiles::faulty(Handle handle) const {
  const auto it = paths_.find(handle);
  return it != paths_.end() && it->second == faultPath;
}

bool FaultyFiles::characterDevice(Handle handle) {
  const auto info = inner_.deviceInformation(handle);
  return info.ok() && (info.value & platform::DEVICE_CHARACTER) != 0;
}

DosError FaultyFiles::fail(DosError error, bool onCharacterDevice) {
  last_ = error;
  if (platform::isCriticalError(error) && handler_ != nullptr) handler_->onCriticalError({error, onCharacterDevice});
  return error;
}

DosResult<Handle> FaultyFiles::opening(std::string_view fullPath, platform::Access access, bool readingOnly) {
  last_ = DosError::NONE;
  // Without openFaultAccess the fault hits every access; with it, only that one. The inner layer
  // is not asked, so it logs nothing.
  if (openFault && fullPath == faultPath && (!openFaultAccess || *openFaultAccess == access)) return {0, fail(*openFault, false)};
  auto opened = readingOnly ? inner_.openForReading(fullPath, access) : inner_.open(fullPath, access);
  if (opened.ok()) {
    paths_[opened.value] = std::string(fullPath);
    // Starts at zero afresh, since the inner layer may give out a number again.
    positions_[opened.value] = 0;
  }
  return opened;
}

DosResult<Handle> FaultyFiles::open(std::string_view fullPath, platform::Access access) { return opening(fullPath, access, false); }

DosResult<Handle> FaultyFiles::openForReading(std::string_view fullPath, platform::Access access) {
  return opening(fullPath, access, true);
}

DosResult<Handle> FaultyFiles::create(std::string_view fullPath) {
  last_ = DosError::NONE;
  auto created = inner_.create(fullPath);
  if (created.ok()) {
    paths_[created.value] = std::string(fullPath);
    positions_[created.value] = 0;
  }
  return created;
}

DosResult<Handle> FaultyFiles::createReplacement(std::string_view fullPath) {
  last_ = DosError::NONE;
  // A replacement counts as a WRITE open when openFaultAccess is set.
  if (openFault && fullPath == faultPath && (!openFaultAccess || *openFaultAccess == platform::Access::WRITE)) {
    return {0, fail(*openFault, false)};
  }
  auto created = inner_.createReplacement(fullPath);
  if (created.ok()) {
    paths_[created.value] = std::string(fullPath);
    positions_[created.value] = 0;
    committed_[created.value] = false;
  }
  return created;
}

DosError FaultyFiles::commitReplacement(Handle handle) {
  // The commit is held here and passed on only in close, so that a close fault can still prevent
  // it.
  const auto it = committed_.find(handle);
  if (it == committed_.end()) return inner_.commitReplacement(handle);
  it->second = true;
  return DosError::NONE;
}

void FaultyFiles::dropReadAhead(Handle handle) {
  if (handle != aheadHandle_ || ahead_.empty()) return;
  // Back to where the reads handed over left the file.
  if (aheadTaken_ < ahead_.size()) (void)inner_.seek(handle, static_cast<std::int32_t>(positions_[handle]), platform::SeekOrigin::START);
  ahead_.clear();
  aheadTaken_ = 0;
}

std::string_view FaultyFiles::readHeldInPlace(Handle handle, std::uint16_t unit, std::uint16_t count) {
  if (handle != aheadHandle_ || unit == 0) return {};
  std::size_t n = std::min<std::size_t>(count, ahead_.size() - aheadTaken_);
  n -= n % unit;
  if (n == 0) return {};
  const std::string_view held(ahead_.data() + aheadTaken_, n);
  aheadTaken_ += n;
  positions_[handle] += static_cast<std::uint32_t>(n);
  ++heldReads;
  return held;
}

DosResult<std::uint16_t> FaultyFiles::read(Handle handle, char* buffer, std::uint16_t count) {
  dropReadAhead(handle);
  const auto it = paths_.find(handle);
  const std::string& readPath = readFaultPath.empty() ? faultPath : readFaultPath;
  const bool bad = it != paths_.end() && it->second == readPath && positions_[handle] >= readFaultFromOffset;
  if (beforeRead && it != paths_.end()) beforeRead(it->second, positions_[handle]);
  if (readFault && bad) return {0, fail(*readFault, characterDevice(handle))};
  auto got = inner_.read(handle, buffer, count);
  if (got.ok()) positions_[handle] += got.value;
  if (got.ok() && readAhead && it != paths_.end() && it->second == readPath) {
    std::size_t ahead = *readAhead;
    if (readFault) ahead = positions_[handle] >= readFaultFromOffset ? 0 : std::min<std::size_t>(ahead, readFaultFromOffset - positions_[handle]);
    ahead_.resize(ahead);
    const auto more = inner_.read(handle, ahead_.data(), static_cast<std::uint16_t>(ahead));
    ahead_.resize(more.ok() ? more.value : 0);
    aheadHandle_ = handle;
    aheadTaken_ = 0;
  }
  return got;
}

DosResult<std::uint16_t> FaultyFiles::write(Handle handle, const char* buffer, std::uint16_t count) {
  // A write of no bytes sets the length and passes even when writeFault is set.
  if (count > 0 && writeFault && faulty(handle)) return {0, fail(*writeFault, characterDevice(handle))};
  std::uint16_t allowed = count;
  if (writeBudget && faulty(handle)) {
    // The budget is shared by all writes to faultPath: with 10 left, writes of 6 and 6 become 6
    // and 4, the second a short count.
    allowed = static_cast<std::uint16_t>(std::min<std::size_t>(count, *writeBudget));
    *writeBudget -= allowed;
  }
  auto written = inner_.write(handle, buffer, allowed);
  if (written.ok()) positions_[handle] += written.value;
  return written;
}

DosResult<std::uint32_t> FaultyFiles::seek(Handle handle, std::int32_t offset, platform::SeekOrigin origin) {
  dropReadAhead(handle);
  auto moved = inner_.seek(handle, offset, origin);
  if (moved.ok()) positions_[handle] = moved.value;
  return moved;
}

DosError FaultyFiles::close(Handle handle) {
  const bool fault = closeFault && faulty(handle);
  const bool onCharacterDevice = characterDevice(handle);
  const auto path = paths_.find(handle);
  const std::string closedPath = path != paths_.end() ? path->second : std::string();
  if (handle == aheadHandle_) {
    ahead_.clear();
    aheadHandle_ = 0;
  }
  paths_.erase(handle);
  positions_.erase(handle);
  const auto replacement = committed_.find(handle);
  const bool commit = replacement != committed_.end() && replacement->second && !fault;
  if (replacement != committed_.end()) committed_.erase(replacement);
  if (commit) {
    if (const DosError refused = inner_.commitReplacement(handle); refused != DosError::NONE) {
      (void)inner_.close(handle);
      return refused;
    }
  }
  const DosError error = inner_.close(handle);
  if (fault) return fail(*closeFault, onCharacterDevice);
  if (error == DosError::NONE && afterClose) afterClose(closedPath);
  return error;
}

void ScriptedHost::pollKeys(platform::Keyboard& keyboard, int waitMilliseconds) {
  ++polls;
  // Runs first, so keys it queues can be delivered in this same poll.
  if (onPoll) onPoll(keyboard);
  if (!keys.empty()) {
    keyboard.press(keys.front());
    keys.pop_front();
    // waitedEmpty_ counts waiting polls that found no key since the last queued one; polls with a
    // wait of 0 leave it unchanged.
    waitedEmpty_ = 0;
  } else if (waitMilliseconds != 0) {
    ++waitedEmpty_;
  }
}

void ScriptedHost::type(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    // The ranges of Shift_JIS lead bytes. A lead byte and the next byte form one key event, so
    // "a\x93\xFA" gives two events, while a lead byte at the very end goes alone.
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    const std::size_t n = lead && i + 1 < text.size() ? 2 : 1;
    keys.push_back(platform::KeyEvent::character(std::string(text.substr(i, n))));
    i += n - 1;
  }
}

}  // namespace kavrin::testing
