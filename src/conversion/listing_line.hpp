// The listing's lines as text: a record's line of its five fields, the trim that drops its
// trailing blanks, and the date and time of the stamp line. Pure: bytes in, bytes out.
#pragma once

#include <cstddef>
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

}  // namespace kavrin::conversion
