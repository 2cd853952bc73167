#include "conversion/listing_file.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "console/text_bytes.hpp"
#include "console/text_screen.hpp"
#include "platform/machine/machine.hpp"
#include "conversion/file_list_database.hpp"
#include "conversion/messages.hpp"
#include "conversion/path_name.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::conversion {

using platform::Access;
using platform::DosError;

namespace {

void twoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

constexpr char END_OF_FILE = 0x1A;

}  // namespace

std::string dateText(const platform::DosDate& date) {
  std::string text;
  // The year as it is, four digits: 2100 and later too.
  twoDigits(text, date.year / 100);
  twoDigits(text, date.year % 100);
  text += '-';
  twoDigits(text, date.month);
  text += '-';
  twoDigits(text, date.day);
  return text;
}

std::string timeText(const platform::DosTime& time) {
  int hour = time.hour;
  int minute = time.minute;
  int second = time.second;
  if (time.hundredths >= 50) ++second;
  if (second >= 60) {
    second = 0;
    ++minute;
  }
  if (minute >= 60) {
    minute = 0;
    ++hour;
  }
  std::string text;
  twoDigits(text, hour);
  text += ':';
  twoDigits(text, minute);
  text += ':';
  twoDigits(text, second);
  return text;
}

std::string composeListingLine(const FileListRecord& record) {
  std::string line;
  composeListingLine(record, line);
  return line;
}

namespace {

// The record loop composes a line per record. Each field goes in as whole 16- or 8-byte moves
// that may run past its end into the place of the separator after it; the separator, written
// next, puts those bytes right, and so on along the line. Where a field's moves overshoot, the
// record has bytes to spare behind it (its 256 bytes go on), and the line holds the overshoot.
template <std::size_t WIDTH>
void move(char* to, const char* from) {
  std::memcpy(to, from, WIDTH);
}

// The separator and the byte after it, which the next field then overwrites.
void putSeparator(char* out) {
  static_assert(COLUMN_SEPARATOR.size() == 3);
  constexpr char FOUR[4] = {COLUMN_SEPARATOR[0], COLUMN_SEPARATOR[1], COLUMN_SEPARATOR[2], ' '};
  move<4>(out, FOUR);
}

constexpr std::size_t SIZE_AT = FILENAME.width + 3;
constexpr std::size_t DATE_AT = SIZE_AT + SIZE.width + 3;
constexpr std::size_t CALL_AT = DATE_AT + DATE.width + 3;
constexpr std::size_t SUBJECT_AT = CALL_AT + CALL.width + 3;
static_assert(SUBJECT_AT + SUBJECT.width == LISTING_LINE_SIZE);
// The moves of each field: how far each reaches, and that it stays in the record and the line.
static_assert(FILENAME.width <= 16 && 16 <= SIZE_AT + 1 && FILENAME.offset + 16 <= RECORD_SIZE);
static_assert(SIZE.width <= 8 && SIZE_AT + 8 <= DATE_AT + 1 && SIZE.offset + 8 <= RECORD_SIZE);
static_assert(DATE.width == 8);
static_assert(CALL.width <= 8 && CALL_AT + 8 <= SUBJECT_AT + 1 && CALL.offset + 8 <= RECORD_SIZE);
static_assert(SUBJECT.width > 32 && SUBJECT.width <= 48);

}  // namespace

void composeListingLine(const FileListRecord& record, std::string& line) {
  if (line.size() != LISTING_LINE_SIZE) line.resize(LISTING_LINE_SIZE);
  composeListingLine(record, line.data());
}

void composeListingLine(const FileListRecord& record, char* out) {
  // Each piece lands at its fixed place of the 78-byte line, in this order.
  const char* from = record.view({0, RECORD_SIZE}).data();
  move<16>(out, from + FILENAME.offset);
  putSeparator(out + FILENAME.width);
  move<8>(out + SIZE_AT, from + SIZE.offset);
  putSeparator(out + SIZE_AT + SIZE.width);
  move<8>(out + DATE_AT, from + DATE.offset);
  putSeparator(out + DATE_AT + DATE.width);
  move<8>(out + CALL_AT, from + CALL.offset);
  putSeparator(out + CALL_AT + CALL.width);
  move<16>(out + SUBJECT_AT, from + SUBJECT.offset);
  move<16>(out + SUBJECT_AT + 16, from + SUBJECT.offset + 16);
  move<16>(out + LISTING_LINE_SIZE - 16, from + SUBJECT.offset + SUBJECT.width - 16);
}

std::string_view trimRight(std::string_view text) {
  // Seen from the right, a trail byte can pass for a blank or for half of a full-width blank
  // (メ@ is 83h 81h 40h), so the trim point found from byte values is checked against the
  // characters, which are found scanning forward: a lead byte and the byte after it are one
  // character, whatever that byte is, and only whole blanks and whole full-width blanks go.
  //
  // Most record lines end in a field of blanks: those go eight at a time first.
  constexpr std::uint64_t EIGHT_BLANKS = 0x2020202020202020ULL;
  std::size_t end = text.size();
  while (end >= 8) {
    std::uint64_t last = 0;
    std::memcpy(&last, text.data() + end - 8, 8);
    if (last != EIGHT_BLANKS) {
      // The blanks that end the eight bytes, counted at once: the last byte is the word's top.
      if constexpr (std::endian::native == std::endian::little) {
        end -= static_cast<std::size_t>(std::countl_zero(last ^ EIGHT_BLANKS)) / 8;
      }
      break;
    }
    end -= 8;
  }
  while (end > 0) {
    if (text[end - 1] == ' ') {
      --end;
    } else if (end >= 2 && static_cast<std::uint8_t>(text[end - 2]) == 0x81 && text[end - 1] == 0x40) {
      end -= 2;
    } else {
      break;
    }
  }
  if (end == text.size()) return text;
  // Below 80h the last byte kept is no lead byte: a character ends with it.
  if (end == 0 || static_cast<std::uint8_t>(text[end - 1]) < 0x80) return text.substr(0, end);
  // A character always ends right after a byte that is no lead byte, so the scan starts after the
  // last such byte before `end`; from there on every byte is a lead byte and they pair up.
  std::size_t boundary = end;
  while (boundary > 0 && platform::isLeadByte(static_cast<std::uint8_t>(text[boundary - 1]))) --boundary;
  if ((end - boundary) % 2 == 0) return text.substr(0, end);
  // The byte before `end` is a lead byte that takes the first trimmed byte as its partner: a blank
  // stays as the partner (so the CR LF after the line is never taken for it); the 81h of a
  // full-width blank does too, and its 40h is then an "@" of its own.
  return text.substr(0, end + (text[end] == ' ' ? 1 : 2));
}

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
