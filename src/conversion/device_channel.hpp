// DeviceChannel: the listing on a device, channel 2. A typed device name (LPT1:, COM1:, SCRN:,
// CONS: and the rest) is opened here from its name to its settings, and a character device that
// a path name opened is taken over; every text then reaches the device at once, with the
// device's line end: a printer, a serial port or a device behind a path name through its handle,
// the screen through its texts, the console through the machine's console output.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/file_channels.hpp"
#include "conversion/listing_device.hpp"
#include "conversion/printer_text.hpp"
#include "platform/dos.hpp"

namespace kavrin::console {
class TextScreen;
}

namespace kavrin::platform {
class Machine;
}

namespace kavrin::conversion {

class DeviceChannel {
 public:
  DeviceChannel(platform::DosFileService& files, FileChannels& channels, console::TextScreen& screen,
                platform::Machine& machine)
      : files_(files), channels_(channels), screen_(screen), machine_(machine) {}

  // Opens the device that the typed name selects on channel 2; false, and nothing opened, when
  // the name selects none (the path rules apply). Settings that do not parse fail the open.
  bool openNamed(std::string_view name);
  // Channel 2 is open on a character device behind a path name (`information`: its device
  // information word): the listing goes to it raw, through the console if it is the console.
  void takeOver(std::uint16_t information);
  // True while channel 2 holds one of these devices.
  bool holds() const { return device_ != ListingDevice::NONE || pathDevice_; }

  // A text and the device's line end, sent now.
  void write(std::string_view text);
  // A record's composed line of LISTING_LINE_SIZE bytes, of which the trim keeps `kept`, and
  // the device's line end, sent now; `control`: the line holds a byte below 20h, as its
  // composition told (the trim takes only blanks).
  void writeRecordLine(const char* listingLine, std::size_t kept, bool control);
  // The head's bytes reach the device now, so that a device that fails in the head fails while
  // the head's route is armed.
  void commitHead();
  // Closes channel 2. `tailWritten`: the listing is complete, and reaches the device whole first.
  void close(bool tailWritten);

 private:
  void openPlatformDevice(const DeviceName& device);
  void switchToRaw(platform::Handle handle, std::uint16_t information);
  bool plainLineToDevice(std::string_view text);
  void plainLinesWhere();
  void toConsole(std::string_view bytes);
  void toDevice(std::string_view bytes);
  void writeWhole(const char* bytes, std::uint16_t count);
  [[noreturn]] void writeFailed(platform::DosError error);
  // A printer, a serial port or a device behind a path name other than the console: written
  // through its handle.
  bool handleDevice() const {
    return device_ == ListingDevice::PRINTER || device_ == ListingDevice::SERIAL || (pathDevice_ && !consoleHandle_);
  }
  // The console's lines, when standard output is redirected, are the listing's bytes there.
  bool consoleOnOutput() const;
  void commit(platform::Handle handle);

  platform::DosFileService& files_;
  FileChannels& channels_;
  console::TextScreen& screen_;
  platform::Machine& machine_;
  ListingDevice device_ = ListingDevice::NONE;  // NONE also for a device behind a path name
  bool pathDevice_ = false;
  // A console handle behind a path name (CON): its bytes go through the console.
  bool consoleHandle_ = false;
  std::string_view lineEnd_;
  bool binary_ = false;
  // A printer in text mode, or a device behind a path name other than the console: a text of no
  // control byte within the printer's columns goes as it is with its CR LF.
  bool plainLines_ = false;
  std::string deviceBytes_;  // one text as the device gets it, reused from line to line
  // A plain line and its CR LF, as a printer in text mode or a device behind a path name gets it.
  std::array<char, PRINTER_COLUMNS + 2> plainLine_{};
};

}  // namespace kavrin::conversion
