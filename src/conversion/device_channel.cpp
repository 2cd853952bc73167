#include "conversion/device_channel.hpp"

#include <algorithm>
#include <cstring>

#include "console/text_bytes.hpp"
#include "console/text_screen.hpp"
#include "conversion/listing_line.hpp"
#include "conversion/messages.hpp"
#include "platform/machine/machine.hpp"

namespace kavrin::conversion {

using platform::Access;
using platform::DosError;

namespace {

constexpr char END_OF_FILE = 0x1A;

// A printer's line end is CR LF, as the printer's text mode and the plain line put it.
constexpr bool printersEndLinesWithCrLf() {
  return std::all_of(LISTING_DEVICE_NAMES.begin(), LISTING_DEVICE_NAMES.end(), [](const DeviceName& device) {
    return device.device != ListingDevice::PRINTER || device.lineEnd == "\r\n";
  });
}
static_assert(printersEndLinesWithCrLf());

}  // namespace

bool DeviceChannel::openNamed(std::string_view name) {
  device_ = ListingDevice::NONE;
  pathDevice_ = false;
  consoleHandle_ = false;
  plainLines_ = false;
  const DeviceSelection selection = selectDevice(name);
  if (selection.device == nullptr) return false;
  const DeviceName& device = *selection.device;
  Channel& channel = channels_[LISTING_CHANNEL];
  switch (device.device) {
    case ListingDevice::KEYBOARD: raiseFailure(BAD_FILE_MODE);  // it can only be read
    case ListingDevice::PIPE: raiseFailure(FEATURE_REMOVED);
    case ListingDevice::PRINTER: {
      const auto binary = printerBinary(selection.settings);
      if (!binary) raiseFailure(BAD_FILE_NAME);
      openPlatformDevice(device);
      binary_ = *binary;
      // A printer that would take the text in another form (the host's spooler) takes it as it is.
      if (binary_) (void)files_.setPrinterBinary(channel.handle);
      break;
    }
    case ListingDevice::SERIAL: {
      const auto settings = serialSettingsOf(selection.settings);
      if (!settings) raiseFailure(BAD_FILE_NAME);
      openPlatformDevice(device);
      const DosError error = files_.setSerialSettings(channel.handle, *settings);
      if (error != DosError::NONE) {
        release(channel, files_);
        raiseFailure(failureForDosError(error, files_));
      }
      break;
    }
    case ListingDevice::CONSOLE:
      // The console's own cursor takes up where the screen's texts stand.
      if (!screen_.outputRedirected()) screen_.consoleCursorToScreen();
      channel.openOn(0, device.name);
      device_ = device.device;
      // What the screen wrote to standard output before is the screen's: its losses are not the
      // listing's.
      if (consoleOnOutput()) (void)files_.commitFile(platform::STDOUT_HANDLE);
      break;
    case ListingDevice::SCREEN:
    case ListingDevice::NONE: channel.openOn(0, device.name); break;
  }
  device_ = device.device;
  lineEnd_ = device.lineEnd;
  plainLinesWhere();
  return true;
}

void DeviceChannel::plainLinesWhere() {
  plainLines_ = (device_ == ListingDevice::PRINTER && !binary_) || (pathDevice_ && !consoleHandle_);
}

void DeviceChannel::takeOver(std::uint16_t information) {
  pathDevice_ = true;
  // Written raw, byte by byte.
  switchToRaw(channels_[LISTING_CHANNEL].handle, information);
  consoleHandle_ = (information & platform::DEVICE_CONSOLE_OUTPUT) != 0;
  plainLinesWhere();
  if (consoleOnOutput()) (void)files_.commitFile(platform::STDOUT_HANDLE);
}

// Opens the platform's device for writing on channel 2 and switches it to raw mode. DOS knows
// its devices in every directory, so the root of the current drive serves.
void DeviceChannel::openPlatformDevice(const DeviceName& device) {
  std::string path = std::string(1, files_.currentDrive()) + ":\\";
  path += device.platformName;
  const auto opened = files_.open(path, Access::WRITE);
  if (!opened.ok()) raiseFailure(failureForDosError(opened.error, files_));
  channels_[LISTING_CHANNEL].openOn(opened.value, path);
  const auto info = files_.deviceInformation(opened.value);
  if (info.ok()) switchToRaw(opened.value, info.value);
}

// A device that stays cooked takes the same bytes, so a refusal changes nothing for the listing.
void DeviceChannel::switchToRaw(platform::Handle handle, std::uint16_t information) {
  (void)files_.setDeviceInformation(handle, static_cast<std::uint16_t>((information & 0x00FF) | platform::DEVICE_RAW));
}

// Nothing waits in a buffer: each text goes now.
void DeviceChannel::write(std::string_view text) {
  if (plainLineToDevice(text)) return;
  deviceBytes_.clear();
  switch (device_) {
    case ListingDevice::SCREEN:
      screen_.showText(text);
      screen_.showText(lineEnd_);
      return;
    case ListingDevice::CONSOLE:
      toConsole(text);
      toConsole(lineEnd_);
      return;
    case ListingDevice::PRINTER:
      if (binary_) break;
      appendPrinterText(text, deviceBytes_);
      toDevice(deviceBytes_);
      return;
    case ListingDevice::NONE:
      // A character device behind a path name never gets the end-of-file byte; a text without
      // one (as a rule) goes as it is.
      if (text.find(END_OF_FILE) == std::string_view::npos) {
        deviceBytes_.append(text);
      } else {
        std::copy_if(text.begin(), text.end(), std::back_inserter(deviceBytes_), [](char c) { return c != END_OF_FILE; });
      }
      deviceBytes_ += "\r\n";
      if (consoleHandle_) {
        toConsole(deviceBytes_);
      } else {
        toDevice(deviceBytes_);
      }
      return;
    default: break;
  }
  deviceBytes_ = text;
  deviceBytes_ += lineEnd_;
  toDevice(deviceBytes_);
}

// A text of no byte below 20h that ends within the printer's columns (a listing line, as a rule)
// goes with its CR LF as it is, in one write: no end-of-file byte to leave out, no CR to pair, no
// column to break at (a printer in text mode starts every text at its first column).
bool DeviceChannel::plainLineToDevice(std::string_view text) {
  if (!plainLines_ || text.size() > PRINTER_COLUMNS || console::hasControlByte(text)) return false;
  // An empty text may have no bytes behind it at all.
  if (!text.empty()) std::memcpy(plainLine_.data(), text.data(), text.size());
  std::memcpy(plainLine_.data() + text.size(), "\r\n", 2);
  toDevice(std::string_view(plainLine_.data(), text.size() + 2));
  return true;
}

static_assert(LISTING_LINE_SIZE <= PRINTER_COLUMNS, "a listing line fits a printer's line");

// The line moved whole, its trim and CR LF put after the bytes kept, as a disk file's block takes
// it: the same bytes as write() sends.
void DeviceChannel::writeRecordLine(const char* listingLine, std::size_t kept, bool control) {
  const std::string_view line{listingLine, kept};
  if (!plainLines_ || control) {
    write(line);
    return;
  }
  char* const to = plainLine_.data();
  moveListingLine(to, listingLine);
  std::memcpy(to + line.size(), "\r\n", 2);
  writeWhole(to, static_cast<std::uint16_t>(line.size() + 2));
}

void DeviceChannel::toConsole(std::string_view bytes) {
  machine_.directOutput(bytes);
}

void DeviceChannel::toDevice(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), UINT16_MAX));
    writeWhole(bytes.data(), count);
    bytes.remove_prefix(count);
  }
}

// One DOS write that has to take every byte; the failure is raised out of line.
void DeviceChannel::writeWhole(const char* bytes, std::uint16_t count) {
  const auto written = files_.write(channels_[LISTING_CHANNEL].handle, bytes, count);
  if (!written.ok() || written.value != count) [[unlikely]] writeFailed(written.error);
}

void DeviceChannel::writeFailed(DosError error) {
  if (error != DosError::NONE) raiseFailure(failureForDosError(error, files_));
  raiseFailure(DEVICE_FAULT);
}

bool DeviceChannel::consoleOnOutput() const {
  return (device_ == ListingDevice::CONSOLE || consoleHandle_) && screen_.outputRedirected();
}

// A commit that fails releases the handle before the failure is raised (the critical-error
// handler raises it from inside the call), so no later close commits it again.
void DeviceChannel::commit(platform::Handle handle) {
  try {
    const DosError error = files_.commitFile(handle);
    if (error != DosError::NONE) raiseFailure(failureForDosError(error, files_));
  } catch (const Failure&) {
    release(channels_[LISTING_CHANNEL], files_);
    throw;
  }
}

void DeviceChannel::commitHead() {
  if (handleDevice()) commit(channels_[LISTING_CHANNEL].handle);
}

void DeviceChannel::close(bool tailWritten) {
  Channel& channel = channels_[LISTING_CHANNEL];
  if (device_ == ListingDevice::SCREEN || device_ == ListingDevice::CONSOLE) {
    // Nothing was opened for these: the lines are on the screen already, or in standard output,
    // where a complete listing must have arrived whole.
    channel.open = false;
    if (tailWritten && consoleOnOutput()) {
      const DosError error = files_.commitFile(platform::STDOUT_HANDLE);
      if (error != DosError::NONE) raiseFailure(failureForDosError(error, files_));
    }
    return;
  }
  // A complete listing is the whole job for a device: one closed without it was given up on.
  if (tailWritten && (handleDevice() || consoleOnOutput())) commit(channel.handle);
  closeOrFail(channel, files_);
}

}  // namespace kavrin::conversion
