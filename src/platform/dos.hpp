// The MS-DOS services the tool calls, in DOS terms: handles, DOS error codes, 32-bit positions.
// One interface per service group; platform/host implements them over POSIX, tests fake them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kavrin::platform {

// DOS error codes (function 59h numbering). 19 to 31 are the critical errors that interrupt 24h
// is asked about; 32 and 33 are too on DOS 3 and later.
enum class DosError : std::uint16_t {
  NONE = 0,
  INVALID_FUNCTION = 1,
  FILE_NOT_FOUND = 2,
  PATH_NOT_FOUND = 3,
  TOO_MANY_OPEN_FILES = 4,
  ACCESS_DENIED = 5,
  INVALID_HANDLE = 6,
  INSUFFICIENT_MEMORY = 8,
  INVALID_ACCESS = 12,
  INVALID_DRIVE = 15,
  WRITE_PROTECTED = 19,
  UNKNOWN_UNIT = 20,
  DRIVE_NOT_READY = 21,
  CRC_ERROR = 23,
  SEEK_ERROR = 25,
  UNKNOWN_MEDIA = 26,
  SECTOR_NOT_FOUND = 27,
  OUT_OF_PAPER = 28,
  WRITE_FAULT = 29,
  READ_FAULT = 30,
  GENERAL_FAILURE = 31,
  SHARING_VIOLATION = 32,
  LOCK_VIOLATION = 33,
  FILE_EXISTS = 80,
  CANNOT_MAKE = 82,  // directory full
  FAIL_ON_INT24 = 83,
  // Not a DOS code: the host cannot store the name (a double-byte character without a Unicode form).
  BAD_NAME = 0x7B,
};

inline constexpr bool isCriticalError(DosError e) {
  const auto v = static_cast<std::uint16_t>(e);
  return v >= 19 && v <= 33;
}

using Handle = std::uint16_t;
inline constexpr Handle STDIN_HANDLE = 0;
inline constexpr Handle STDOUT_HANDLE = 1;

template <class T>
struct DosResult {
  T value{};
  DosError error = DosError::NONE;
  [[nodiscard]] bool ok() const { return error == DosError::NONE; }
};

enum class Access : std::uint8_t { READ = 0, WRITE = 1, READ_WRITE = 2 };
enum class SeekOrigin : std::uint8_t { START = 0, CURRENT = 1, END = 2 };

// DOS names, device names and their settings ignore the case of ASCII letters; a byte beyond 7Fh
// is left as it is.
inline constexpr char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline constexpr bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

// Device information word (function 4400h).
inline constexpr std::uint16_t DEVICE_CONSOLE_INPUT = 0x0001;
inline constexpr std::uint16_t DEVICE_CONSOLE_OUTPUT = 0x0002;
inline constexpr std::uint16_t DEVICE_RAW = 0x0020;
inline constexpr std::uint16_t DEVICE_CHARACTER = 0x0080;

// The line speeds a serial port can be set to: the POSIX standard rates from 110 on.
inline constexpr std::array<std::uint32_t, 15> SERIAL_SPEEDS = {110,  134,  150,   200,   300,   600,   1200,  1800,
                                                                2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The line settings of a serial port (the RS-232C BIOS, interrupt 19h).
struct SerialSettings {
  std::uint32_t speed = 9600;
  char parity = 'N';  // N, E or O
  std::uint8_t dataBits = 8;
  std::uint8_t stopBits = 1;
  bool operator==(const SerialSettings&) const = default;
};

// What interrupt 24h is told about a disk or device error.
struct CriticalError {
  DosError error;
  bool characterDevice;
};

// The critical-error handler (interrupt 24h). It may leave by throwing; when it returns, the
// platform call fails with the error as a plain result.
class CriticalErrorHandler {
 public:
  virtual ~CriticalErrorHandler() = default;
  virtual void onCriticalError(const CriticalError& error) = 0;
};

// MS-DOS file services (interrupt 21h). Errors are results; a critical error first goes to the
// installed critical-error handler, which may not return. The calls at the end are the host's
// extensions, not DOS functions.
class DosFileService {
 public:
  virtual ~DosFileService() = default;
  // 19h: the current drive letter, upper case.
  [[nodiscard]] virtual char currentDrive() = 0;
  // 47h: the drive's current directory from the root, without drive or leading "\" ("" at the root).
  [[nodiscard]] virtual DosResult<std::string> currentDirectory(char drive) = 0;
  // 36h: false when the drive is refused (does not exist).
  [[nodiscard]] virtual bool driveExists(char drive) = 0;
  // 3Dh: open an existing file or device by full path ("A:\DIR\NAME.EXT"), compatibility sharing.
  [[nodiscard]] virtual DosResult<Handle> open(std::string_view fullPath, Access access) = 0;
  // 3Ch: create or truncate a file with normal attributes, opened for reading and writing.
  [[nodiscard]] virtual DosResult<Handle> create(std::string_view fullPath) = 0;
  // 3Fh: the count actually read; fewer at the end of the file, 0 past it.
  [[nodiscard]] virtual DosResult<std::uint16_t> read(Handle handle, char* buffer, std::uint16_t count) = 0;
  // 40h: the count actually written; fewer when the disk is full. A count of 0 cuts the file at
  // its position.
  [[nodiscard]] virtual DosResult<std::uint16_t> write(Handle handle, const char* buffer, std::uint16_t count) = 0;
  // 42h: the new position from the start.
  [[nodiscard]] virtual DosResult<std::uint32_t> seek(Handle handle, std::int32_t offset, SeekOrigin origin) = 0;
  // 3Eh: the handle is released whatever the result.
  [[nodiscard]] virtual DosError close(Handle handle) = 0;
  // 4400h / 4401h.
  [[nodiscard]] virtual DosResult<std::uint16_t> deviceInformation(Handle handle) = 0;
  [[nodiscard]] virtual DosError setDeviceInformation(Handle handle, std::uint16_t information) = 0;
  // 68h: what was written on `handle` (on standard output: since its last commit) reaches its file
  // or device now, else the error that kept it back. A printer closed with bytes written after its
  // last commit is a job given up. Nothing to do where nothing is held back.
  [[nodiscard]] virtual DosError commitFile(Handle /*handle*/) { return DosError::NONE; }
  // 59h: the last error's detail.
  [[nodiscard]] virtual DosError extendedError() = 0;
  // 25h for interrupt 24h: nullptr puts the platform's own (which fails the call) back.
  virtual void setCriticalErrorHandler(CriticalErrorHandler* handler) = 0;
  [[nodiscard]] virtual CriticalErrorHandler* criticalErrorHandler() const = 0;

  // The host's extensions. None is a DOS function; each serves what the tool does on a host (a
  // call that exists only for speed is listed here too, and only with a bench figure that shows
  // it pays).

  // 3Dh for a file the tool only reads: `access` is refused as open refuses it, but the file is
  // opened for reading alone, so nobody sees it written. The handle takes no writes.
  [[nodiscard]] virtual DosResult<Handle> openForReading(std::string_view fullPath, Access access) = 0;
  // For speed: 3Fh with the bytes handed back as a view, good until the next read, write or close;
  // of the service's own copy where it holds them, else read into `scratch` (room for `count`).
  [[nodiscard]] virtual DosResult<std::string_view> readInPlace(Handle handle, char* scratch, std::uint16_t count) {
    const DosResult<std::uint16_t> got = read(handle, scratch, count);
    return {std::string_view(scratch, got.value), got.error};
  }
  // For speed: 3Fh of as many whole `unit`-byte pieces as the service already holds at the
  // handle's position, `count` bytes at most, without asking the host: the bytes as they were at
  // the call, handed back as a view of the service's own copy, good until the next read on the
  // handle or its close. Nothing where it holds none, and then nothing has moved: the caller
  // reads as usual, and meets there whatever fault the host has for it. The record loop takes
  // the records of one read-ahead block in one call: 275 user instructions a record against 345
  // read by readInPlace one by one (HACKING.md, what limits the redirected run).
  [[nodiscard]] virtual std::string_view readHeldInPlace(Handle /*handle*/, std::uint16_t /*unit*/, std::uint16_t /*count*/) {
    return {};
  }
  // True when two full paths lead to one file: the same path, or on the host the same device and
  // inode (hard and symbolic links, case-insensitive file systems).
  [[nodiscard]] virtual bool sameFile(std::string_view fullPathA, std::string_view fullPathB) = 0;
  // True when two open handles lead to one file, whatever its names now (a replacement stands for
  // the file it replaces); false for a device or a handle not open.
  [[nodiscard]] virtual bool sameOpenFile(Handle a, Handle b) = 0;
  // A new empty file beside the existing disk file `fullPath`, put in its place (owner, group and
  // mode kept) by a close after commitReplacement that succeeds; any other close removes it.
  // INVALID_FUNCTION where none can be made (no such file, not writable): open the name as usual.
  [[nodiscard]] virtual DosResult<Handle> createReplacement(std::string_view fullPath) = 0;
  // The replacement open on `handle` is complete: its close puts it in place.
  [[nodiscard]] virtual DosError commitReplacement(Handle handle) = 0;
  // The serial port behind an open serial device handle takes these line settings until the
  // handle is closed, when its earlier settings come back.
  [[nodiscard]] virtual DosError setSerialSettings(Handle /*handle*/, const SerialSettings& /*settings*/) {
    return DosError::INVALID_FUNCTION;
  }
  // The printer behind an open printer device handle gets the bytes as they are (the listing's
  // binary mode; the raw bit cannot say so), asked before anything is written to it.
  [[nodiscard]] virtual DosError setPrinterBinary(Handle /*handle*/) { return DosError::NONE; }
  // True when `handle` is a terminal that shows the run as lines, read by a person as it comes,
  // where the console starts each progress-row line on a line of its own. No DOS device is one.
  [[nodiscard]] virtual bool showsAsLines(Handle /*handle*/) { return false; }
};

// True when the handle is the console: a character device that is the console's input or output.
// Anything else (a file, a pipe, another device, a refused query) counts as redirected.
inline bool isConsoleHandle(DosFileService& files, Handle handle) {
  const auto info = files.deviceInformation(handle);
  return info.ok() && (info.value & DEVICE_CHARACTER) != 0 &&
         (info.value & (DEVICE_CONSOLE_INPUT | DEVICE_CONSOLE_OUTPUT)) != 0;
}

struct DosDate {
  std::uint16_t year;
  std::uint8_t month;
  std::uint8_t day;
};

struct DosTime {
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t hundredths;
};

struct DosDateTime {
  DosDate date;
  DosTime time;
};

// 2Ah and 2Ch: the date and the time of day, both from one reading of the clock, so that a
// reading just before midnight never pairs one day's date with the next day's time.
class DosClock {
 public:
  virtual ~DosClock() = default;
  [[nodiscard]] virtual DosDateTime dateAndTime() = 0;
};

}  // namespace kavrin::platform
