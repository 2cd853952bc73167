#include "conversion/listing_line.hpp"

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

void composeListingLine(const FileListRecord& record, std::string& line) {
  if (line.size() != LISTING_LINE_SIZE) line.resize(LISTING_LINE_SIZE);
  composeListingLine(record, line.data());
}

}  // namespace kavrin::conversion
