// The listing's lines as text: a record's line of its five fields, the trim that drops its
// trailing blanks, and the date and time of the stamp line. Pure: bytes in, bytes out.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dos.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::conversion {

class FileListRecord;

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
bool composeListingLine(const FileListRecord& record, char* line);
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
