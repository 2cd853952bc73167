#include "conversion/listing_file.hpp"

#include <cstring>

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

void composeListingLine(const FileListRecord& record, std::string& line) {
  // Each piece lands at its fixed place of the 78-byte line.
  line.resize(LISTING_LINE_SIZE);
  char* out = line.data();
  const auto put = [&out](std::string_view piece) {
    std::memcpy(out, piece.data(), piece.size());
    out += piece.size();
  };
  put(record.filename());
  put(COLUMN_SEPARATOR);
  put(record.size());
  put(COLUMN_SEPARATOR);
  put(record.date());
  put(COLUMN_SEPARATOR);
  put(record.call());
  put(COLUMN_SEPARATOR);
  put(record.subject());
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
    if (last != EIGHT_BLANKS) break;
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

  Channel& channel = channels_[LISTING_CHANNEL];
  channel.open = true;
  channel.handle = opened.value;
  channel.fullPath = full.path;
  fill_ = 0;
  replacing_ = replacing;
  tailWritten_ = false;
  const auto info = files_.deviceInformation(opened.value);
  characterDevice_ = info.ok() && (info.value & platform::DEVICE_CHARACTER) != 0;
  if (characterDevice_) {
    // A character device behind a path name is written raw, byte by byte; nothing is cut.
    // A device that stays cooked takes the same bytes, so a refusal changes nothing for the listing.
    (void)files_.setDeviceInformation(opened.value,
                                      static_cast<std::uint16_t>((info.value & 0x00FF) | platform::DEVICE_RAW));
    cutPending_ = false;
  } else {
    // A file written in place is cut before its first block, so none of its old contents stays.
    cutPending_ = existed && !replacing;
  }
}

void ListingFile::writeListingText(std::string_view text) {
  append(text);
  append("\r\n");
}

void ListingFile::append(std::string_view bytes) {
  if (characterDevice_) {
    for (const char c : bytes) {
      if (c == END_OF_FILE) continue;
      const auto written = files_.write(channels_[LISTING_CHANNEL].handle, &c, 1);
      if (!written.ok()) raiseFailure(failureForDosError(written.error, files_));
      if (written.value != 1) raiseFailure(DEVICE_FAULT);
    }
    return;
  }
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

void ListingFile::release() {
  Channel& channel = channels_[LISTING_CHANNEL];
  if (!channel.open) return;
  channel.open = false;
  // Only on the way to raising a failure: that failure is the one reported, and the handle is
  // released whatever the close says.
  (void)files_.close(channel.handle);
}

void ListingFile::closeListing() {
  Channel& channel = channels_[LISTING_CHANNEL];
  if (!channel.open) return;
  try {
    if (!characterDevice_ && (fill_ > 0 || cutPending_)) writeBlock(fill_);
  } catch (const Failure&) {
    release();
    throw;
  }
  if (replacing_ && tailWritten_) {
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
