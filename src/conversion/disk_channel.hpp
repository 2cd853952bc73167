// DiskChannel: the listing on a disk file, channel 2. Its lines, each with its CR LF, are gathered
// in a 512-byte buffer that goes to the file a block at a time by a plain write; a file written
// in place is cut before its first block, and a replacement is put in the earlier file's place
// only by the run's own close of a complete listing.
#pragma once

#include <array>
#include <cstring>
#include <string_view>

#include "conversion/file_channels.hpp"
#include "conversion/listing_line.hpp"
#include "platform/dos.hpp"

namespace kavrin::conversion {

inline constexpr std::size_t LISTING_BUFFER_SIZE = 512;

class DiskChannel {
 public:
  DiskChannel(platform::DosFileService& files, FileChannels& channels) : files_(files), channels_(channels) {}

  // Channel 2 now holds a disk file, the buffer empty. `cut`: an earlier file written in place,
  // cut before the first block; `replacing`: a replacement for an earlier file.
  void open(bool cut, bool replacing) {
    fill_ = 0;
    cutPending_ = cut;
    replacing_ = replacing;
  }
  // Inline for the record loop: a record's composed line of LISTING_LINE_SIZE bytes, of which
  // the trim keeps `kept`, is one copy of its whole 78 bytes, the CR LF put after the kept ones;
  // a full buffer is written as a block and what went past it starts the next.
  void writeRecordLine(const char* listingLine, std::size_t kept) {
    moveListingLine(buffer_.data() + fill_, listingLine);
    // The count in a local: a store of the buffer's bytes could otherwise be its own.
    const std::size_t end = fill_ + kept;
    std::memcpy(buffer_.data() + end, "\r\n", 2);
    fill_ = end + 2;
    if (end + 2 >= LISTING_BUFFER_SIZE) [[unlikely]] writeFullBlock();
  }
  // A text and its CR LF.
  void writeText(std::string_view text) {
    if (bufferWhole(text)) return;
    append(text);
    append("\r\n");
  }
  // Writes what the buffer holds and closes channel 2; `complete`: the run's own close after the
  // tail, which puts a replacement in the earlier file's place.
  void close(bool complete);

 private:
  // A line and its CR LF put in the buffer when they fit in it as it stands; false, and nothing
  // put, when they do not.
  bool bufferWhole(std::string_view text) {
    if (fill_ + text.size() + 2 >= LISTING_BUFFER_SIZE) return false;
    if (!text.empty()) std::memcpy(buffer_.data() + fill_, text.data(), text.size());
    fill_ += text.size();
    buffer_[fill_++] = '\r';
    buffer_[fill_++] = '\n';
    return true;
  }
  void append(std::string_view bytes);
  void writeBlock(std::size_t count);
  void writeFullBlock();
  void cutIfPending();

  platform::DosFileService& files_;
  FileChannels& channels_;
  // The block, and room past it for a record's line and its CR LF.
  std::array<char, LISTING_BUFFER_SIZE + LISTING_LINE_SIZE + 2> buffer_{};
  std::size_t fill_ = 0;
  bool cutPending_ = false;
  bool replacing_ = false;
};

}  // namespace kavrin::conversion
