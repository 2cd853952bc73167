#include "conversion/listing_line.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "conversion/file_list_database.hpp"
#include "conversion/messages.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::conversion {

namespace {

void twoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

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

}  // namespace kavrin::conversion
