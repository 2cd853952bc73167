// ListingFile: the listing, on channel 2. A dated head, one line per record, an empty tail line;
// every line ends with CR LF and goes through a 512-byte write buffer to the disk. A device name
// sends the lines to a printer, the screen, the console or a serial port instead, every byte at
// once, with the device's line end.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "conversion/file_channels.hpp"
#include "conversion/listing_device.hpp"
#include "conversion/listing_line.hpp"
#include "platform/dos.hpp"

namespace kavrin::console {
class TextScreen;
}

namespace kavrin::platform {
class Machine;
}

namespace kavrin::conversion {

inline constexpr std::size_t LISTING_BUFFER_SIZE = 512;
// A printer in text mode breaks a line that reaches this column.
inline constexpr int PRINTER_COLUMNS = 80;

class ListingFile final : private ChannelClose {
 public:
  // The screen and the machine's console take the lines of SCRN: and CONS:. Channel 2 is closed
  // by closeListing from now on, also when all files are closed.
  ListingFile(platform::DosFileService& files, platform::DosClock& clock, FileChannels& channels,
              console::TextScreen& screen, platform::Machine& machine)
      : files_(files), clock_(clock), channels_(channels), screen_(screen), machine_(machine) {
    channels_.closeWith(LISTING_CHANNEL, *this);
  }
  ListingFile(const ListingFile&) = delete;  // the channels hold its close
  ListingFile& operator=(const ListingFile&) = delete;

  // Opens the (upper-cased, non-empty) output name for output on channel 2.
  void openListing(std::string_view name);
  std::string composeStampLine();
  // Inline for the record loop: a record's line for a disk file is one copy of its whole 78
  // bytes, the CR LF put after the bytes the trim keeps; a full buffer is written as a block and
  // what went past it starts the next.
  void writeRecordLine(std::string_view listingLine) {
    const std::string_view line = trimRight(listingLine);
    if (device_ != ListingDevice::NONE || characterDevice_ || listingLine.size() != LISTING_LINE_SIZE) {
      writeListingText(line);
      return;
    }
    // Five 16-byte moves, the last overlapping the one before it: no call, no string instruction.
    char* const to = buffer_.data() + fill_;
    const char* const from = listingLine.data();
    std::memcpy(to, from, 16);
    std::memcpy(to + 16, from + 16, 16);
    std::memcpy(to + 32, from + 32, 16);
    std::memcpy(to + 48, from + 48, 16);
    std::memcpy(to + LISTING_LINE_SIZE - 16, from + LISTING_LINE_SIZE - 16, 16);
    fill_ += line.size();
    buffer_[fill_++] = '\r';
    buffer_[fill_++] = '\n';
    if (fill_ >= LISTING_BUFFER_SIZE) [[unlikely]] writeFullBlock();
  }
  void writeListingTail() {
    writeListingText({});
    tailWritten_ = true;
  }
  void writeListingText(std::string_view text);
  // The head's bytes reach a device now, so that a device that fails in the head fails while the
  // head's route is armed; a disk file's head stays in the buffer.
  void commitHead();
  // Writes what the buffer holds and closes channel 2; nothing when it is closed. Only the run's
  // own close after the tail (`complete`) puts a replacement in the earlier file's place: any
  // other close, an ending's, leaves the earlier file as it was.
  void closeListing(bool complete = false);
  // The device channel 2 holds (NONE for a file, also one behind a path name).
  ListingDevice device() const { return device_; }

 private:
  void closeChannel(bool complete) override { closeListing(complete); }
  void openDevice(const DeviceSelection& selection);
  void openPlatformDevice(const DeviceName& device);
  void openChannel(platform::Handle handle, std::string_view fullPath);
  void switchToRaw(platform::Handle handle, std::uint16_t information);
  void writeDeviceText(std::string_view text);
  bool plainLineToDevice(std::string_view text);
  void printText(std::string_view bytes);
  void toConsole(std::string_view bytes);
  void toDevice(std::string_view bytes);
  // A printer, a serial port or a device behind a path name other than the console: written
  // through its handle.
  bool handleDevice() const {
    return device_ == ListingDevice::PRINTER || device_ == ListingDevice::SERIAL ||
           (device_ == ListingDevice::NONE && characterDevice_ && !consoleHandle_);
  }
  // The console's lines, when standard output is redirected, are the listing's bytes there.
  bool consoleOnOutput() const;
  void commit(platform::Handle handle);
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
  void release();

  platform::DosFileService& files_;
  platform::DosClock& clock_;
  FileChannels& channels_;
  console::TextScreen& screen_;
  platform::Machine& machine_;
  // The block, and room past it for a record's line and its CR LF.
  std::array<char, LISTING_BUFFER_SIZE + LISTING_LINE_SIZE + 2> buffer_{};
  std::size_t fill_ = 0;
  bool cutPending_ = false;
  // An existing listing is replaced only by a complete one: written beside it, and put in its
  // place when it is closed after its tail.
  bool replacing_ = false;
  bool tailWritten_ = false;
  bool characterDevice_ = false;
  // A console handle behind a path name (CON): its bytes go through the console.
  bool consoleHandle_ = false;
  ListingDevice device_ = ListingDevice::NONE;
  std::string_view lineEnd_;
  bool binary_ = false;
  int printerColumn_ = 0;
  bool afterCr_ = false;  // a printer in text mode sent CR LF for the last CR
  std::string deviceBytes_;  // one text as the device gets it, reused from line to line
  // A plain line and its CR LF, as a printer in text mode or a device behind a path name gets it.
  std::array<char, PRINTER_COLUMNS + 2> plainLine_{};
};

}  // namespace kavrin::conversion
