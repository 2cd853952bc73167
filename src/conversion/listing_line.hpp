// The listing's lines as text: a record's line of its five fields, the trim that drops its
// trailing blanks, and the date and time of the stamp line. Pure: bytes in, bytes out.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/text_bytes.hpp"
#include "conversion/file_list_database.hpp"
#include "conversion/messages.hpp"
#include "platform/dos.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::conversion {

inline constexpr std::size_t LISTING_LINE_SIZE = 78;
inline constexpr std::size_t STAMP_LINE_SIZE = 34;

std::string dateText(const platform::DosDate& date);
// Rounded to the nearest second; the hour is not wrapped, so 23:59:59.50 reads 24:00:00.
std::string timeText(const platform::DosTime& time);
std::string composeListingLine(const FileListRecord& record);
// The same line built into `line`, whose storage the record loop reuses from record to record.
void composeListingLine(const FileListRecord& record, std::string& line);
// The same line's LISTING_LINE_SIZE bytes put at `line`; true when one of them is below 20h (a
// control byte, as the progress row looks for), told from the record's bytes that the line takes.
// In line: the record loop composes every line.
inline bool composeListingLine(const FileListRecord& record, char* line);
// Drops trailing blanks (20h) and full-width blanks (81h 40h), nothing else. In line: the record
// loop trims every line.
inline std::string_view trimRight(std::string_view text) {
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

namespace line_places {

// The record loop composes a line per record. Each field goes in as whole 16- or 8-byte moves
// that may run past its end into the place of the separator after it; the separator, written
// next, puts those bytes right, and so on along the line. Where a field's moves overshoot, the
// record has bytes to spare behind it (its 256 bytes go on), and the line holds the overshoot.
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
constexpr std::size_t FIELDS_END = SIZE.offset + SIZE.width;
// CALL and DATE lie in the 16 bytes from CALL on, SIZE in the last 16 of the fields.
static_assert(DATE.offset + DATE.width <= CALL.offset + 16 && SIZE.offset >= FIELDS_END - 16);

// The separator and the byte after it, which the next field then overwrites.
inline void putSeparator(char* out) {
  static_assert(COLUMN_SEPARATOR.size() == 3);
  constexpr char FOUR[4] = {COLUMN_SEPARATOR[0], COLUMN_SEPARATOR[1], COLUMN_SEPARATOR[2], ' '};
  std::memcpy(out, FOUR, 4);
}

}  // namespace line_places

[[gnu::always_inline]] inline bool composeListingLine(const FileListRecord& record, char* out) {
  using namespace line_places;
  // Each piece lands at its fixed place of the 78-byte line, in this order.
  const char* from = record.view({0, RECORD_SIZE}).data();
#if defined(__SSE2__)
  // Every byte the line takes is loaded before the first store, in six 16-byte loads that the
  // control-byte test then looks at too: the line's fields are the record's first bytes, one
  // after the other, and the separators hold no control byte.
  const auto load = [from](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)); };
  const __m128i filename = load(FILENAME.offset);
  const __m128i subjectStart = load(SUBJECT.offset);
  const __m128i subjectMiddle = load(SUBJECT.offset + 16);
  const __m128i subjectEnd = load(SUBJECT.offset + SUBJECT.width - 16);
  const __m128i callOn = load(CALL.offset);          // CALL and DATE
  const __m128i toSize = load(FIELDS_END - 16);      // DATE and SIZE
  const auto store = [out](std::size_t at, __m128i bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), bytes); };
  // The low eight bytes of `bytes`.
  const auto store8 = [out](std::size_t at, __m128i bytes) { _mm_storel_epi64(reinterpret_cast<__m128i*>(out + at), bytes); };
  store(0, filename);
  putSeparator(out + FILENAME.width);
  store8(SIZE_AT, _mm_srli_si128(toSize, SIZE.offset - (FIELDS_END - 16)));
  putSeparator(out + SIZE_AT + SIZE.width);
  store8(DATE_AT, _mm_srli_si128(callOn, DATE.offset - CALL.offset));
  putSeparator(out + DATE_AT + DATE.width);
  store8(CALL_AT, callOn);
  putSeparator(out + CALL_AT + CALL.width);
  store(SUBJECT_AT, subjectStart);
  store(SUBJECT_AT + 16, subjectMiddle);
  store(LISTING_LINE_SIZE - 16, subjectEnd);
  // The smallest byte of each place across the loads, which cover the record's first
  // FIELDS_END bytes; one of them is below 20h when the smaller of it and 1Fh is the byte itself.
  __m128i least = _mm_min_epu8(_mm_min_epu8(filename, subjectStart), _mm_min_epu8(subjectMiddle, subjectEnd));
  least = _mm_min_epu8(least, _mm_min_epu8(callOn, toSize));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(least, _mm_set1_epi8(0x1F)), least)) != 0;
#else
  std::memcpy(out, from + FILENAME.offset, 16);
  putSeparator(out + FILENAME.width);
  std::memcpy(out + SIZE_AT, from + SIZE.offset, 8);
  putSeparator(out + SIZE_AT + SIZE.width);
  std::memcpy(out + DATE_AT, from + DATE.offset, 8);
  putSeparator(out + DATE_AT + DATE.width);
  std::memcpy(out + CALL_AT, from + CALL.offset, 8);
  putSeparator(out + CALL_AT + CALL.width);
  std::memcpy(out + SUBJECT_AT, from + SUBJECT.offset, 16);
  std::memcpy(out + SUBJECT_AT + 16, from + SUBJECT.offset + 16, 16);
  std::memcpy(out + LISTING_LINE_SIZE - 16, from + SUBJECT.offset + SUBJECT.width - 16, 16);
  return console::hasControlByte({from, FIELDS_END});
#endif
}

namespace line_places {

constexpr std::uint64_t EIGHT_BLANKS = 0x2020202020202020ULL;

// The blanks that end the eight bytes loaded as `word`, at least one of which is no blank.
inline std::size_t blanksEnding(std::uint64_t word) {
  // The last byte is the word's top on a little-endian machine.
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<std::size_t>(std::countl_zero(word ^ EIGHT_BLANKS)) / 8;
  } else {
    return static_cast<std::size_t>(std::countr_zero(word ^ EIGHT_BLANKS)) / 8;
  }
}

// How many of the first `end` bytes at `text` are left with the blanks that end them dropped.
// Eight at a time; `END` fixed, so that the words unroll into plain loads and tests.
template <std::size_t END>
std::size_t withoutBlanks(const char* text) {
  if constexpr (END < 8) {
    std::size_t end = END;
    while (end > 0 && text[end - 1] == ' ') --end;
    return end;
  } else {
    std::uint64_t word = 0;
    std::memcpy(&word, text + END - 8, 8);
    if (word != EIGHT_BLANKS) return END - blanksEnding(word);
    return withoutBlanks<END - 8>(text);
  }
}
inline std::size_t withoutBlanks(const char* text, std::size_t end) {
  for (; end >= 8; end -= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + end - 8, 8);
    if (word != EIGHT_BLANKS) return end - blanksEnding(word);
  }
  while (end > 0 && text[end - 1] == ' ') --end;
  return end;
}

}  // namespace line_places

// The size that trimRight leaves of the record's composed line, told from the record's subject
// alone, which ends the line: the separator before the subject ends in a blank after its colon,
// so a trim stops at the colon at the latest, and no double-byte character reaches back over
// it. In line: the record loop trims every line.
[[gnu::always_inline]] inline std::size_t trimmedLineSize(const FileListRecord& record) {
  using namespace line_places;
  static_assert(COLUMN_SEPARATOR.back() == ' ' && COLUMN_SEPARATOR[COLUMN_SEPARATOR.size() - 2] != ' ');
  const char* const subject = record.view(SUBJECT).data();
  // Most subjects end in blanks; a full-width blank before them takes the blanks before it along.
  std::size_t end = withoutBlanks<SUBJECT.width>(subject);
  while (end >= 2 && static_cast<std::uint8_t>(subject[end - 2]) == 0x81 && subject[end - 1] == 0x40) [[unlikely]] {
    end = withoutBlanks(subject, end - 2);
  }
  // A subject of nothing but blanks: the separator's last blank goes too.
  if (end == 0) [[unlikely]] return SUBJECT_AT - 1;
  // Nothing trimmed (a lead byte that ends the line stays as it is), or no lead byte kept last.
  if (end == SUBJECT.width || static_cast<std::uint8_t>(subject[end - 1]) < 0x80) return SUBJECT_AT + end;
  // The pairing of double-byte characters, as trimRight finds it: the lead bytes before `end`
  // back to the last byte that is none (the separator's blank at the latest) pair up.
  std::size_t boundary = end;
  while (boundary > 0 && platform::isLeadByte(static_cast<std::uint8_t>(subject[boundary - 1]))) --boundary;
  if ((end - boundary) % 2 == 0) return SUBJECT_AT + end;
  return SUBJECT_AT + end + (subject[end] == ' ' ? 1 : 2);
}

// A listing line's LISTING_LINE_SIZE bytes moved to `to` in five 16-byte moves, the last
// overlapping the one before it: no call, no string instruction.
inline void moveListingLine(char* to, const char* from) {
  std::memcpy(to, from, 16);
  std::memcpy(to + 16, from + 16, 16);
  std::memcpy(to + 32, from + 32, 16);
  std::memcpy(to + 48, from + 48, 16);
  std::memcpy(to + LISTING_LINE_SIZE - 16, from + LISTING_LINE_SIZE - 16, 16);
}

}  // namespace kavrin::conversion
