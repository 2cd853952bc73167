// The DOS file services over the host's files. Drive A: is the working directory kavrin was
// started in; each component of a full path is matched against the directory's entries ignoring
// ASCII letter case; names are stored as UTF-8 (Shift_JIS converted through CP932); host errors
// become DOS errors through one table, and the critical ones go to the critical-error handler.
// Writes at the end of a disk file are gathered and given to the host in large blocks, with the
// disk space set aside first, so a full disk still cuts short the very write it would without;
// a host error in giving gathered bytes to the host is reported by that handle's next write or by
// its close, whichever comes first.
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos.hpp"
#include "platform/host/files/host_devices.hpp"
#include "platform/host/files/standard_streams.hpp"
#include "platform/host/host_fault.hpp"
#include "platform/host/host_settings.hpp"

namespace kavrin::platform {

class HostDosFiles final : public DosFileService {
 public:
  // `root` is the host directory that stands for A:\ (the working directory); `settings` name
  // the printers and serial ports (nothing set: no printer, the default ports).
  explicit HostDosFiles(std::string root = ".", HostSettings settings = {});
  ~HostDosFiles() override;  // closes what is still open and writes out standard output
  HostDosFiles(const HostDosFiles&) = delete;
  HostDosFiles& operator=(const HostDosFiles&) = delete;

  [[nodiscard]] char currentDrive() override;
  [[nodiscard]] DosResult<std::string> currentDirectory(char drive) override;
  [[nodiscard]] bool driveExists(char drive) override;
  [[nodiscard]] DosResult<Handle> open(std::string_view fullPath, Access access) override;
  [[nodiscard]] DosResult<Handle> openForReading(std::string_view fullPath, Access access) override;
  [[nodiscard]] DosResult<Handle> create(std::string_view fullPath) override;
  [[nodiscard]] DosResult<std::uint16_t> read(Handle handle, char* buffer, std::uint16_t count) override;
  // A disk file's bytes inside its read-ahead block are handed back where they lie.
  [[nodiscard]] DosResult<std::string_view> readInPlace(Handle handle, char* scratch, std::uint16_t count) override;
  // The whole pieces inside the read-ahead block, where no gathered bytes of the file are held.
  [[nodiscard]] std::string_view readHeldInPlace(Handle handle, std::uint16_t unit, std::uint16_t count) override;
  // The progress row's write first, in line where it is called (always: the compiler would
  // otherwise weigh it against the rest): standard output's buffer takes it.
  [[nodiscard, gnu::always_inline]] DosResult<std::uint16_t> write(Handle handle, const char* buffer, std::uint16_t count) override {
    if (handle == STDOUT_HANDLE) {
      standardOutput_->writeOutput(buffer, count);
      return {count, DosError::NONE};
    }
    return writeOther(handle, buffer, count);
  }
  [[nodiscard]] DosResult<std::uint32_t> seek(Handle handle, std::int32_t offset, SeekOrigin origin) override;
  [[nodiscard]] DosError close(Handle handle) override;
  [[nodiscard]] DosResult<std::uint16_t> deviceInformation(Handle handle) override;
  [[nodiscard]] DosError setDeviceInformation(Handle handle, std::uint16_t information) override;
  [[nodiscard]] bool showsAsLines(Handle handle) override;
  [[nodiscard]] DosError setPrinterBinary(Handle handle) override;
  [[nodiscard]] DosError extendedError() override;
  [[nodiscard]] bool sameFile(std::string_view fullPathA, std::string_view fullPathB) override;
  [[nodiscard]] bool sameOpenFile(Handle a, Handle b) override;
  [[nodiscard]] DosError setSerialSettings(Handle handle, const SerialSettings& settings) override;
  // Written beside the file under a name beginning with a dot; renamed over it at the close.
  [[nodiscard]] DosResult<Handle> createReplacement(std::string_view fullPath) override;
  [[nodiscard]] DosError commitReplacement(Handle handle) override;
  // A device's gathered bytes, or standard output's buffer, written out; a printer command's job
  // made whole (see HostDevice).
  [[nodiscard]] DosError commitFile(Handle handle) override;
  void setCriticalErrorHandler(CriticalErrorHandler* handler) override;
  [[nodiscard]] CriticalErrorHandler* criticalErrorHandler() const override;

  // What the host said at the last call that failed (the name, the call, the errno and what it
  // does not tell); nothing known after an open or a create that succeeded since.
  const HostFault& lastFault() const;
  // A DOS name or full path as the host writes it (see HostNames::displayName).
  std::string hostNameOf(std::string_view dosName) const;

  // Writes out what is buffered for standard output (handle 1), and what is gathered for a
  // device. Called before every wait for a key and at the end.
  void flushBeforeWait();
  // Writes out what is buffered for standard output; true when the last byte it got there left
  // its line open (a progress line of redirected output, say).
  bool standardOutputLineOpen();
  // A wait on standard input, a pipe, a FIFO or a device ends once `*stopSignal` (the first stop
  // signal that came) is set: a read then gives nothing, a write what was taken. nullptr before
  // the flag goes.
  void stopWaitsOn(const volatile std::sig_atomic_t* stopSignal);
  // How long a device write may wait for a device that takes nothing, and the break check that
  // ends such a wait.
  void setDeviceWaits(DeviceWaits waits);

  // The run as lines on a terminal that cannot draw the screen: the standard handles count as
  // redirected whatever is behind them (a terminal is a character device that is not the
  // console), and where standard output or input is a terminal, its bytes pass through
  // `toTerminal` on their way out (see StandardStreams::setOutputConversion) or the lines read
  // from it through `fromTerminal`, which gives their Shift_JIS bytes. Set before the screen is.
  void runAsLines(std::function<std::string_view(std::string_view)> toTerminal,
                  std::function<std::string(std::string_view)> fromTerminal);

 private:
  struct Impl;
  // Every other write, out of line.
  [[gnu::noinline]] DosResult<std::uint16_t> writeOther(Handle handle, const char* buffer, std::uint16_t count);

  // The device handle that the last write the long way went to (none: nullptr), kept until its
  // close.
  struct GatheringDevice {
    Handle handle = 0;
    HostDevice* device = nullptr;
  };

  std::unique_ptr<Impl> impl_;
  StandardStreams* const standardOutput_;  // the streams the services hold
  GatheringDevice gathering_;
};

}  // namespace kavrin::platform
