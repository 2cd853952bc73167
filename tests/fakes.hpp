// In-memory stand-ins for the platform: a DOS file service with fault injection, a fixed clock,
// and a scripted host that types keys and counts frames and beeps.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos.hpp"
#include "platform/machine/machine.hpp"

namespace kavrin::testing {

using platform::DosError;
using platform::DosResult;
using platform::Handle;

// A flat in-memory disk under drive A:. Paths are full DOS paths, upper case ("A:\LIST.ARC").
class MemoryFiles final : public platform::DosFileService {
 public:
  struct File {
    std::string bytes;
    bool readOnly = false;
    // On a write-protected disk: opening it for writing is refused as the host refuses it
    // (access denied), making it there fails as write-protected.
    bool writeProtected = false;
    bool directory = false;
    bool characterDevice = false;
  };

  std::map<std::string, File> files;
  // The platform's character devices by their canonical names: PRN, LPT2, LPT3, COM1, COM2 (NUL
  // and CON are always there). A device missing here is not ready when it is opened.
  struct Device {
    std::string bytes;                  // what was written to it
    std::optional<DosError> writeFault;  // once `accepts` bytes have gone, every write fails so
    std::size_t accepts = SIZE_MAX;
    std::uint16_t information = 0;       // the raw bit the tool set
    bool binary = false;                 // the tool asked for the bytes as they are
    std::optional<platform::SerialSettings> serial;  // the line settings in force while open
    std::vector<platform::SerialSettings> settingsGiven;
  };
  std::map<std::string, Device> devices;
  std::string directory;                 // current directory of A:, "" for the root
  std::optional<std::string> stdinBytes;  // set: standard input redirected from these bytes
  bool stdoutRedirected = false;
  std::string stdoutBytes;               // what reached standard output
  std::size_t stdoutWrites = 0;          // in how many writes
  std::size_t diskCapacity = SIZE_MAX;   // total bytes all files may hold
  // What the tool asked of the disk, in order, whether it was granted or not: the opens with their
  // access and the creates, as records to test against; every call as a line of text in `log`,
  // for failure messages ("open A:\X 1", "create ...", "write ... n", "close ...").
  struct Opening {
    std::string path;
    platform::Access access;
    bool operator==(const Opening&) const = default;
    friend void PrintTo(const Opening& o, std::ostream* out) {
      *out << o.path << " access " << static_cast<int>(o.access);
    }
  };
  std::vector<Opening> opened;
  std::vector<std::string> created;
  std::vector<std::string> log;

  void put(const std::string& path, std::string bytes) { files[path].bytes = std::move(bytes); }
  bool exists(const std::string& path) const { return files.count(path) != 0; }
  const std::string& bytesOf(const std::string& path) { return files.at(path).bytes; }
  std::size_t openCount() const { return open_.size(); }
  // The log on one line, for failure messages.
  std::string logText() const {
    std::string text;
    for (const auto& entry : log) text += entry + "; ";
    return text;
  }

  [[nodiscard]] char currentDrive() override { return 'A'; }
  [[nodiscard]] DosResult<std::string> currentDirectory(char drive) override;
  [[nodiscard]] bool driveExists(char drive) override { return drive == 'A'; }
  [[nodiscard]] DosResult<Handle> open(std::string_view fullPath, platform::Access access) override;
  // As open, but the file is read alone: a write-protected disk refuses no access then, and the
  // handle takes no writes.
  [[nodiscard]] DosResult<Handle> openForReading(std::string_view fullPath, platform::Access access) override;
  [[nodiscard]] DosResult<Handle> create(std::string_view fullPath) override;
  [[nodiscard]] DosResult<std::uint16_t> read(Handle handle, char* buffer, std::uint16_t count) override;
  [[nodiscard]] DosResult<std::uint16_t> write(Handle handle, const char* buffer, std::uint16_t count) override;
  [[nodiscard]] DosResult<std::uint32_t> seek(Handle handle, std::int32_t offset, platform::SeekOrigin origin) override;
  [[nodiscard]] DosError close(Handle handle) override;
  [[nodiscard]] DosResult<std::uint16_t> deviceInformation(Handle handle) override;
  [[nodiscard]] DosError setDeviceInformation(Handle handle, std::uint16_t information) override;
  [[nodiscard]] DosError setSerialSettings(Handle handle, const platform::SerialSettings& settings) override;
  [[nodiscard]] DosError setPrinterBinary(Handle handle) override;
  [[nodiscard]] DosError extendedError() override { return lastError_; }
  [[nodiscard]] bool sameFile(std::string_view a, std::string_view b) override;
  [[nodiscard]] bool sameOpenFile(Handle a, Handle b) override;
  // Written under "<directory>\~REPLACE.<n>" and moved over the file at the close after a commit.
  [[nodiscard]] DosResult<Handle> createReplacement(std::string_view fullPath) override;
  [[nodiscard]] DosError commitReplacement(Handle handle) override;
  void setCriticalErrorHandler(platform::CriticalErrorHandler* handler) override { handler_ = handler; }
  [[nodiscard]] platform::CriticalErrorHandler* criticalErrorHandler() const override { return handler_; }

  bool replacements = true;  // false: the platform cannot write a file beside another

  // Other names of one file (a hard link): sameFile treats them as one.
  std::vector<std::pair<std::string, std::string>> aliases;

 private:
  struct Open {
    std::string path;
    platform::Access access;
    std::uint32_t position = 0;
    std::string device;  // set for a platform device
    std::string replaces;  // a replacement: the file whose place it takes
    bool committed = false;
  };
  DosError fail(DosError error, bool characterDevice = false);
  DosResult<Handle> openFile(std::string_view fullPath, platform::Access access, bool readingOnly);
  DosResult<Handle> openDevice(const std::string& name);
  DosResult<std::uint16_t> writeDevice(Device& device, const char* buffer, std::uint16_t count);
  std::size_t used() const;

  std::map<Handle, Open> open_;
  Handle next_ = 5;
  std::size_t stdinPosition_ = 0;
  DosError lastError_ = DosError::NONE;
  platform::CriticalErrorHandler* handler_ = nullptr;
};

// A decorator that makes chosen operations of another file service fail, as a bad disk would:
// critical errors go to the critical-error handler installed on it, as the platform's do.
class FaultyFiles final : public platform::DosFileService {
 public:
  explicit FaultyFiles(platform::DosFileService& inner) : inner_(inner) {}

  std::string faultPath;                  // the file the faults below apply to
  std::optional<DosError> openFault;
  std::optional<platform::Access> openFaultAccess;  // set: only opens with this access fail
  std::optional<DosError> readFault;      // for reads from `readFaultFromOffset` on
  std::string readFaultPath;              // the file read faults apply to, when not `faultPath`
  std::uint32_t readFaultFromOffset = 0;
  // Set: each read of the read faults' file also reads this many bytes ahead (none from a read
  // fault's offset on), which readHeldInPlace then hands over, as the host's read-ahead block is.
  std::optional<std::uint16_t> readAhead;
  int heldReads = 0;  // the reads that readHeldInPlace answered with bytes
  std::optional<DosError> writeFault;     // for writes of one byte or more
  std::optional<DosError> closeFault;     // reported after the handle is released
  std::optional<std::size_t> writeBudget;  // bytes that writes to `faultPath` may still add
  // Called before every read with the file's path and the read's offset (a signal's moment).
  std::function<void(const std::string& path, std::uint32_t offset)> beforeRead;
  // Called after every close that succeeded, with the file's path (a signal's moment).
  std::function<void(const std::string& path)> afterClose;

  [[nodiscard]] char currentDrive() override { return inner_.currentDrive(); }
  [[nodiscard]] DosResult<std::string> currentDirectory(char drive) override { return inner_.currentDirectory(drive); }
  [[nodiscard]] bool driveExists(char drive) override { return inner_.driveExists(drive); }
  [[nodiscard]] DosResult<Handle> open(std::string_view fullPath, platform::Access access) override;
  [[nodiscard]] DosResult<Handle> openForReading(std::string_view fullPath, platform::Access access) override;
  [[nodiscard]] DosResult<Handle> create(std::string_view fullPath) override;
  [[nodiscard]] DosResult<std::uint16_t> read(Handle handle, char* buffer, std::uint16_t count) override;
  [[nodiscard]] std::string_view readHeldInPlace(Handle handle, std::uint16_t unit, std::uint16_t count) override;
  [[nodiscard]] DosResult<std::uint16_t> write(Handle handle, const char* buffer, std::uint16_t count) override;
  [[nodiscard]] DosResult<std::uint32_t> seek(Handle handle, std::int32_t offset, platform::SeekOrigin origin) override;
  // A close fault is met before the replacement is put in place, as on the host: a replacement
  // whose close fails is removed, and the file it was to replace stays.
  [[nodiscard]] DosError close(Handle handle) override;
  [[nodiscard]] DosResult<std::uint16_t> deviceInformation(Handle handle) override { return inner_.deviceInformation(handle); }
  [[nodiscard]] DosError setDeviceInformation(Handle handle, std::uint16_t info) override { return inner_.setDeviceInformation(handle, info); }
  [[nodiscard]] DosError setSerialSettings(Handle handle, const platform::SerialSettings& settings) override {
    return inner_.setSerialSettings(handle, settings);
  }
  [[nodiscard]] DosError setPrinterBinary(Handle handle) override { return inner_.setPrinterBinary(handle); }
  [[nodiscard]] DosError extendedError() override { return last_ != DosError::NONE ? last_ : inner_.extendedError(); }
  [[nodiscard]] bool sameFile(std::string_view a, std::string_view b) override { return inner_.sameFile(a, b); }
  [[nodiscard]] bool sameOpenFile(Handle a, Handle b) override { return inner_.sameOpenFile(a, b); }
  // The faults of `faultPath` apply to its replacement as well.
  [[nodiscard]] DosResult<Handle> createReplacement(std::string_view fullPath) override;
  // Handed on at the close, once the close is known to succeed.
  [[nodiscard]] DosError commitReplacement(Handle handle) override;
  void setCriticalErrorHandler(platform::CriticalErrorHandler* handler) override { handler_ = handler; }
  [[nodiscard]] platform::CriticalErrorHandler* criticalErrorHandler() const override { return handler_; }

 private:
  DosError fail(DosError error, bool onCharacterDevice);
  DosResult<Handle> opening(std::string_view fullPath, platform::Access access, bool readingOnly);
  bool characterDevice(Handle handle);
  bool faulty(Handle handle) const;

  platform::DosFileService& inner_;
  platform::CriticalErrorHandler* handler_ = nullptr;
  std::map<Handle, std::string> paths_;
  std::map<Handle, std::uint32_t> positions_;
  std::map<Handle, bool> committed_;  // replacements made here: committed by the tool
  DosError last_ = DosError::NONE;
  // The bytes read ahead (see readAhead) on aheadHandle_, of which aheadTaken_ are handed over:
  // the inner service's position stands past all of them.
  void dropReadAhead(Handle handle);
  Handle aheadHandle_ = 0;
  std::string ahead_;
  std::size_t aheadTaken_ = 0;
};

class FixedClock final : public platform::DosClock {
 public:
  platform::DosDate today{1993, 1, 2};
  platform::DosTime now{3, 4, 5, 20};
  platform::DosDateTime dateAndTime() override { return {today, now}; }
};

// Types scripted keys. `onPoll` runs at every poll and may press keys by what the run has done.
class ScriptedHost final : public platform::MachineHost {
 public:
  std::deque<platform::KeyEvent> keys;  // pressed one per poll, in order
  std::function<void(platform::Keyboard&)> onPoll;
  bool gone = false;  // no keys can come any more once the script is empty
  platform::BreakCause cause = platform::BreakCause::KEY;  // what a break request stands for
  int presents = 0;
  int bells = 0;
  int polls = 0;
  std::function<void()> onBell;  // runs at every bell, after the count

  void present(bool) override { ++presents; }
  void pollKeys(platform::Keyboard& keyboard, int waitMilliseconds) override;
  bool keyboardGone() override { return gone || (keys.empty() && !onPoll && waitedEmpty_ > 1000); }
  void bell() override {
    ++bells;
    if (onBell) onBell();
  }
  platform::BreakCause breakCause() override { return cause; }

  void type(std::string_view text);
  void press(std::uint8_t scan, bool shift = false, bool ctrl = false) {
    keys.push_back(platform::KeyEvent::key(scan, shift, ctrl));
  }

 private:
  int waitedEmpty_ = 0;
};

}  // namespace kavrin::testing
