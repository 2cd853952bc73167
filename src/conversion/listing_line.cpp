#include "conversion/listing_line.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "console/text_bytes.hpp"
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
// The five fields of the line lie together at the record's start (for the control-byte test).
static_assert(FILENAME.offset == 0 && SUBJECT.offset == FILENAME.width && CALL.offset == SUBJECT.offset + SUBJECT.width &&
              DATE.offset == CALL.offset + CALL.width && SIZE.offset == DATE.offset + DATE.width);

}  // namespace

void composeListingLine(const FileListRecord& record, std::string& line) {
  if (line.size() != LISTING_LINE_SIZE) line.resize(LISTING_LINE_SIZE);
  composeListingLine(record, line.data());
}

bool composeListingLine(const FileListRecord& record, char* out) {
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
  // The line's fields are the record's first bytes, one after the other, and the separators hold
  // no control byte: the record's bytes up to the end of SIZE tell, without a look at the line.
  return console::hasControlByte({from, SIZE.offset + SIZE.width});
}

}  // namespace kavrin::conversion
