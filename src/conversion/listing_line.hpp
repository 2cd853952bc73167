// The listing's lines as text: a record's line of its five fields, the trim that drops its
// trailing blanks, and the date and time of the stamp line. Pure: bytes in, bytes out.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/dos.hpp"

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
// The same line's LISTING_LINE_SIZE bytes put at `line`.
void composeListingLine(const FileListRecord& record, char* line);
// Drops trailing blanks (20h) and full-width blanks (81h 40h), nothing else.
std::string_view trimRight(std::string_view text);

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
