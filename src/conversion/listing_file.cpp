#include "conversion/listing_file.hpp"

#include <algorithm>
#include <cstring>

#include "console/text_bytes.hpp"
#include "console/text_screen.hpp"
#include "platform/machine/machine.hpp"
#include "conversion/file_list_database.hpp"
#include "conversion/messages.hpp"
#include "conversion/path_name.hpp"

namespace kavrin::conversion {

using platform::Access;
using platform::DosError;

namespace {

constexpr char END_OF_FILE = 0x1A;

}  // namespace

std::string ListingFile::composeStampLine() {
  const platform::DosDateTime now = clock_.dateAndTime();
  std::string line = dateText(now.date);
  line += STAMP_SEPARATOR;
  line += timeText(now.time);
  line += STAMP_SUFFIX;
  return line;
}

void ListingFile::openListing(std::string_view name) {
  closeListing();
  device_ = ListingDevice::NONE;
  characterDevice_ = false;
  consoleHandle_ = false;
  const DeviceSelection selection = selectDevice(name);
  if (selection.device != nullptr) {
    openDevice(selection);
    return;
  }
  FullPath full = fullPathOf(name, driveFactsOf(files_));
  if (!full.ok()) raiseFailure(full.failure);
  const Channel& database = channels_[DATABASE_CHANNEL];
  if (database.open && (full.path == database.fullPath || files_.sameFile(full.path, database.fullPath))) {
    raiseFailure(FILE_ALREADY_OPEN);
  }
  // An earlier listing is replaced only by a complete one: written beside it, and put in its
  // place when it is closed after its tail. Where the platform cannot do that (no file of that
  // name, a device, a file that may not be written), the name is opened as it always was.
  auto opened = files_.createReplacement(full.path);
  const bool replacing = opened.ok();
  bool existed = true;
  if (!replacing) {
    opened = files_.open(full.path, Access::WRITE);
    if (!opened.ok() && opened.error == DosError::FILE_NOT_FOUND) {
      existed = false;
      const auto created = files_.create(full.path);
      if (!created.ok()) raiseFailure(failureForDosError(created.error, files_));
      (void)files_.close(created.value);  // released whatever it says; the open below tells
      opened = files_.open(full.path, Access::WRITE);
    }
    if (!opened.ok()) raiseFailure(failureForDosError(opened.error, files_));
  }

  openChannel(opened.value, full.path);
  // No name, link or rename makes the open database the listing: the file behind the handle
  // counts, whatever it is called now.
  if (database.open && files_.sameOpenFile(opened.value, database.handle)) {
    release();
    raiseFailure(FILE_ALREADY_OPEN);
  }
  replacing_ = replacing;
  const auto info = files_.deviceInformation(opened.value);
  characterDevice_ = info.ok() && (info.value & platform::DEVICE_CHARACTER) != 0;
  if (characterDevice_) {
    // A character device behind a path name is written raw, byte by byte; nothing is cut.
    switchToRaw(opened.value, info.value);
    consoleHandle_ = (info.value & platform::DEVICE_CONSOLE_OUTPUT) != 0;
    cutPending_ = false;
    // What the screen wrote to standard output before is the screen's: its losses are not the
    // listing's.
    if (consoleOnOutput()) (void)files_.commitFile(platform::STDOUT_HANDLE);
  } else {
    // A file written in place is cut before its first block, so none of its old contents stays.
    cutPending_ = existed && !replacing;
  }
}

void ListingFile::openChannel(platform::Handle handle, std::string_view fullPath) {
  Channel& channel = channels_[LISTING_CHANNEL];
  channel.open = true;
  channel.handle = handle;
  channel.fullPath = fullPath;
  fill_ = 0;
  cutPending_ = false;
  replacing_ = false;
  tailWritten_ = false;
}

void ListingFile::openDevice(const DeviceSelection& selection) {
  const DeviceName& device = *selection.device;
  switch (device.device) {
    case ListingDevice::KEYBOARD: raiseFailure(BAD_FILE_MODE);  // it can only be read
    case ListingDevice::PIPE: raiseFailure(FEATURE_REMOVED);
    case ListingDevice::PRINTER: {
      const auto binary = printerBinary(selection.settings);
      if (!binary) raiseFailure(BAD_FILE_NAME);
      openPlatformDevice(device);
      binary_ = *binary;
      // A printer that would take the text in another form (the host's spooler) takes it as it is.
      if (binary_) (void)files_.setPrinterBinary(channels_[LISTING_CHANNEL].handle);
      break;
    }
    case ListingDevice::SERIAL: {
      const auto settings = serialSettingsOf(selection.settings);
      if (!settings) raiseFailure(BAD_FILE_NAME);
      openPlatformDevice(device);
      const DosError error = files_.setSerialSettings(channels_[LISTING_CHANNEL].handle, *settings);
      if (error != DosError::NONE) {
        release();
        raiseFailure(failureForDosError(error, files_));
      }
      break;
    }
    case ListingDevice::CONSOLE:
      // The console's own cursor takes up where the screen's texts stand.
      if (!screen_.outputRedirected()) screen_.consoleCursorToScreen();
      openChannel(0, device.name);
      device_ = device.device;
      if (consoleOnOutput()) (void)files_.commitFile(platform::STDOUT_HANDLE);
      break;
    case ListingDevice::SCREEN:
    case ListingDevice::NONE: openChannel(0, device.name); break;
  }
  device_ = device.device;
  lineEnd_ = device.lineEnd;
  printerColumn_ = 0;
  afterCr_ = false;
}

// Opens the platform's device for writing on channel 2 and switches it to raw mode. DOS knows
// its devices in every directory, so the root of the current drive serves.
void ListingFile::openPlatformDevice(const DeviceName& device) {
  std::string path = std::string(1, files_.currentDrive()) + ":\\";
  path += device.platformName;
  const auto opened = files_.open(path, Access::WRITE);
  if (!opened.ok()) raiseFailure(failureForDosError(opened.error, files_));
  openChannel(opened.value, path);
  const auto info = files_.deviceInformation(opened.value);
  if (info.ok()) switchToRaw(opened.value, info.value);
}

// A device that stays cooked takes the same bytes, so a refusal changes nothing for the listing.
void ListingFile::switchToRaw(platform::Handle handle, std::uint16_t information) {
  (void)files_.setDeviceInformation(handle, static_cast<std::uint16_t>((information & 0x00FF) | platform::DEVICE_RAW));
}

void ListingFile::writeListingText(std::string_view text) {
  if (device_ != ListingDevice::NONE || characterDevice_) {
    writeDeviceText(text);
    return;
  }
  if (bufferWhole(text)) return;
  append(text);
  append("\r\n");
}

// A device gets each text at once, with its own line end: nothing waits in the 512-byte buffer.
void ListingFile::writeDeviceText(std::string_view text) {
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
      printText(text);
      printText(lineEnd_);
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
// column to break at. After it the printer stands at its first column, past the LF.
bool ListingFile::plainLineToDevice(std::string_view text) {
  const bool crLf = lineEnd_.size() == 2 && lineEnd_[0] == '\r' && lineEnd_[1] == '\n';
  const bool printing = device_ == ListingDevice::PRINTER && !binary_ && crLf &&
                        text.size() <= static_cast<std::size_t>(PRINTER_COLUMNS - printerColumn_);
  const bool pathDevice = device_ == ListingDevice::NONE && !consoleHandle_ && text.size() <= PRINTER_COLUMNS;
  if (!(printing || pathDevice) || console::hasControlByte(text)) return false;
  // An empty text may have no bytes behind it at all.
  if (!text.empty()) std::memcpy(plainLine_.data(), text.data(), text.size());
  std::memcpy(plainLine_.data() + text.size(), "\r\n", 2);
  if (printing) {
    printerColumn_ = 0;
    afterCr_ = false;
  }
  toDevice(std::string_view(plainLine_.data(), text.size() + 2));
  return true;
}

// A printer in text mode: every CR is followed by an LF (the LF after it is not sent again), and
// a line that reaches the last column is broken there. The bytes between two line ends go in
// whole runs.
void ListingFile::printText(std::string_view bytes) {
  while (!bytes.empty()) {
    const char c = bytes.front();
    if (c == '\r' || c == '\n') {
      const bool lfSent = afterCr_;
      afterCr_ = c == '\r';
      if (c == '\r') {
        deviceBytes_ += "\r\n";
        printerColumn_ = 0;
      } else if (!lfSent) {
        deviceBytes_ += c;
      }
      bytes.remove_prefix(1);
      continue;
    }
    afterCr_ = false;
    if (printerColumn_ == PRINTER_COLUMNS) {
      deviceBytes_ += "\r\n";
      printerColumn_ = 0;
    }
    // Two scans for one byte each beat one scan for either.
    const std::size_t run = std::min({bytes.find('\r'), bytes.find('\n'), bytes.size(),
                                      static_cast<std::size_t>(PRINTER_COLUMNS - printerColumn_)});
    deviceBytes_.append(bytes.substr(0, run));
    printerColumn_ += static_cast<int>(run);
    bytes.remove_prefix(run);
  }
}

void ListingFile::toConsole(std::string_view bytes) {
  machine_.directOutput(bytes);
}

void ListingFile::toDevice(std::string_view bytes) {
  const platform::Handle handle = channels_[LISTING_CHANNEL].handle;
  while (!bytes.empty()) {
    const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), UINT16_MAX));
    const auto written = files_.write(handle, bytes.data(), count);
    if (!written.ok()) raiseFailure(failureForDosError(written.error, files_));
    if (written.value != count) raiseFailure(DEVICE_FAULT);
    bytes.remove_prefix(count);
  }
}

void ListingFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t room = LISTING_BUFFER_SIZE - fill_;
    const std::size_t n = bytes.size() < room ? bytes.size() : room;
    bytes.copy(buffer_.data() + fill_, n);
    fill_ += n;
    bytes.remove_prefix(n);
    if (fill_ == LISTING_BUFFER_SIZE) writeBlock(LISTING_BUFFER_SIZE);
  }
}

void ListingFile::cutIfPending() {
  if (!cutPending_) return;
  cutPending_ = false;
  const auto cut = files_.write(channels_[LISTING_CHANNEL].handle, buffer_.data(), 0);
  if (!cut.ok()) raiseFailure(failureForDosError(cut.error, files_));
}

// Writes the first `count` buffered bytes. The block is given up before the platform sees it, so a
// failure loses it instead of writing it twice; a full disk closes the file at once.
void ListingFile::writeBlock(std::size_t count) {
  fill_ = 0;
  cutIfPending();
  const auto written = files_.write(channels_[LISTING_CHANNEL].handle, buffer_.data(), static_cast<std::uint16_t>(count));
  if (!written.ok()) raiseFailure(failureForDosError(written.error, files_));
  if (written.value < count) {
    release();
    raiseFailure(DISK_FULL);
  }
}

// A block's worth gathered and more: the block is written as append would have written it, and
// the bytes past it start the next (lost with it when the write fails, as they were never put).
void ListingFile::writeFullBlock() {
  const std::size_t past = fill_ - LISTING_BUFFER_SIZE;
  writeBlock(LISTING_BUFFER_SIZE);
  std::memcpy(buffer_.data(), buffer_.data() + LISTING_BUFFER_SIZE, past);
  fill_ = past;
}

void ListingFile::release() {
  Channel& channel = channels_[LISTING_CHANNEL];
  if (!channel.open) return;
  channel.open = false;
  // Only on the way to raising a failure: that failure is the one reported, and the handle is
  // released whatever the close says.
  (void)files_.close(channel.handle);
}

bool ListingFile::consoleOnOutput() const {
  return (device_ == ListingDevice::CONSOLE || consoleHandle_) && screen_.outputRedirected();
}

// A commit that fails releases the handle before the failure is raised (the critical-error
// handler raises it from inside the call), so no later close commits it again.
void ListingFile::commit(platform::Handle handle) {
  try {
    const DosError error = files_.commitFile(handle);
    if (error != DosError::NONE) raiseFailure(failureForDosError(error, files_));
  } catch (const Failure&) {
    release();
    throw;
  }
}

void ListingFile::commitHead() {
  if (handleDevice()) commit(channels_[LISTING_CHANNEL].handle);
}

void ListingFile::closeListing(bool complete) {
  Channel& channel = channels_[LISTING_CHANNEL];
  if (!channel.open) return;
  if (device_ == ListingDevice::SCREEN || device_ == ListingDevice::CONSOLE) {
    // Nothing was opened for these: the lines are on the screen already, or in standard output,
    // where a complete listing must have arrived whole.
    channel.open = false;
    if (tailWritten_ && consoleOnOutput()) {
      const DosError error = files_.commitFile(platform::STDOUT_HANDLE);
      if (error != DosError::NONE) raiseFailure(failureForDosError(error, files_));
    }
    return;
  }
  // A complete listing is the whole job for a device: one closed without it was given up on.
  if (tailWritten_ && (handleDevice() || consoleOnOutput())) commit(channel.handle);
  try {
    if (!characterDevice_ && device_ == ListingDevice::NONE && (fill_ > 0 || cutPending_)) writeBlock(fill_);
  } catch (const Failure&) {
    release();
    throw;
  }
  if (replacing_ && tailWritten_ && complete) {
    const DosError committed = files_.commitReplacement(channel.handle);
    if (committed != DosError::NONE) {
      release();
      raiseFailure(failureForDosError(committed, files_));
    }
  }
  channel.open = false;
  const DosError error = files_.close(channel.handle);
  if (error != DosError::NONE) raiseFailure(failureForDosError(error, files_));
}

}  // namespace kavrin::conversion
