// ListingFile: the listing, on channel 2. A dated head, one line per record, an empty tail line;
// every line ends with CR LF and goes through a 512-byte write buffer to the disk.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/file_channels.hpp"
#include "platform/dos.hpp"

namespace kavrin::conversion {

class FileListRecord;

inline constexpr std::size_t LISTING_BUFFER_SIZE = 512;
inline constexpr std::size_t LISTING_LINE_SIZE = 78;
inline constexpr std::size_t STAMP_LINE_SIZE = 34;

std::string dateText(const platform::DosDate& date);
// Rounded to the nearest second; the hour is not wrapped, so 23:59:59.50 reads 24:00:00.
std::string timeText(const platform::DosTime& time);
std::string composeListingLine(const FileListRecord& record);
// The same line built into `line`, whose storage the record loop reuses from record to record.
void composeListingLine(const FileListRecord& record, std::string& line);
// Drops trailing blanks (20h) and full-width blanks (81h 40h), nothing else.
std::string_view trimRight(std::string_view text);

class ListingFile {
 public:
  ListingFile(platform::DosFileService& files, platform::DosClock& clock, FileChannels& channels)
      : files_(files), clock_(clock), channels_(channels) {}

  // Opens the (upper-cased, non-empty) output name for output on channel 2.
  void openListing(std::string_view name);
  std::string composeStampLine();
  void writeRecordLine(std::string_view listingLine) { writeListingText(trimRight(listingLine)); }
  void writeListingTail() {
    writeListingText({});
    tailWritten_ = true;
  }
  void writeListingText(std::string_view text);
  // Writes what the buffer holds and closes channel 2; nothing when it is closed.
  void closeListing();

 private:
  void append(std::string_view bytes);
  void writeBlock(std::size_t count);
  void cutIfPending();
  void release();

  platform::DosFileService& files_;
  platform::DosClock& clock_;
  FileChannels& channels_;
  std::array<char, LISTING_BUFFER_SIZE> buffer_{};
  std::size_t fill_ = 0;
  bool cutPending_ = false;
  // An existing listing is replaced only by a complete one: written beside it, and put in its
  // place when it is closed after its tail.
  bool replacing_ = false;
  bool tailWritten_ = false;
  bool characterDevice_ = false;
};

}  // namespace kavrin::conversion
