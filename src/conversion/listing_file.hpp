// ListingFile: the listing, on channel 2. A dated head, one line per record, an empty tail line.
// The typed name opens a disk file, whose lines end with CR LF and go through DiskChannel's
// 512-byte buffer, or a device, a printer, the screen, the console or a serial port, which gets
// every text at once with its own line end through DeviceChannel.
#pragma once

#include <string>
#include <string_view>

#include "conversion/device_channel.hpp"  // also the screen's and the machine's declarations
#include "conversion/disk_channel.hpp"
#include "conversion/listing_line.hpp"

namespace kavrin::conversion {

class ListingFile final : private ChannelClose {
 public:
  // The screen and the machine's console take the lines of SCRN: and CONS:. Channel 2 is closed
  // by closeListing from now on, also when all files are closed.
  ListingFile(platform::DosFileService& files, platform::DosClock& clock, FileChannels& channels,
              console::TextScreen& screen, platform::Machine& machine)
      : files_(files), clock_(clock), channels_(channels), devices_(files, channels, screen, machine),
        disk_(files, channels) {
    channels_.closeWith(LISTING_CHANNEL, *this);
  }
  ListingFile(const ListingFile&) = delete;  // the channels hold its close
  ListingFile& operator=(const ListingFile&) = delete;

  // Opens the (upper-cased, non-empty) output name for output on channel 2.
  void openListing(std::string_view name);
  std::string composeStampLine();
  // Inline for the record loop: a record's composed line of LISTING_LINE_SIZE bytes, trimmed to
  // the `kept` bytes that trimRight leaves of it, with its line end; `control` as the
  // composition told it.
  void writeRecordLine(const char* listingLine, std::size_t kept, bool control) {
    if (devices_.holds()) [[unlikely]] {
      devices_.writeRecordLine(listingLine, kept, control);
      return;
    }
    disk_.writeRecordLine(listingLine, kept);
  }
  void writeListingTail() {
    writeListingText({});
    tailWritten_ = true;
  }
  void writeListingText(std::string_view text) {
    if (devices_.holds()) {
      devices_.write(text);
    } else {
      disk_.writeText(text);
    }
  }
  // The head's bytes reach a device now, so that a device that fails in the head fails while the
  // head's route is armed; a disk file's head stays in the buffer.
  void commitHead() {
    if (devices_.holds()) devices_.commitHead();
  }
  // Writes what the buffer holds and closes channel 2; nothing when it is closed. Only the run's
  // own close after the tail (`complete`) puts a replacement in the earlier file's place: any
  // other close, an ending's, leaves the earlier file as it was.
  void closeListing(bool complete = false);

 private:
  void closeChannel(bool complete) override { closeListing(complete); }

  platform::DosFileService& files_;
  platform::DosClock& clock_;
  FileChannels& channels_;
  DeviceChannel devices_;
  DiskChannel disk_;
  bool tailWritten_ = false;
};

}  // namespace kavrin::conversion
