// Device names fed any typed name and any listing text: a name is a device only by its fifth byte
// and first four letters; settings that parse are within the port's ranges and read back the same
// when written out again; a printer in text mode sends every text's bytes, a CR always with an LF
// after it and no run of more than 80 bytes between two line ends. Names spelled from the device
// names (any case, with settings) are each the device they name, and settings written by the
// port's rules parse to what they say.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>

#include "conversion/listing_device.hpp"
#include "conversion/listing_file.hpp"
#include "fuzz_checks.hpp"
#include "tool.hpp"

namespace {

using kavrin::fuzz::require;
namespace conversion = kavrin::conversion;

void checkSelection(const std::string& name) {
  const conversion::DeviceSelection selection = conversion::selectDevice(name);
  if (selection.device == nullptr) return;
  require(name.size() >= 5 && name[4] == ':', "a device name has its colon as the fifth byte");
  require(selection.settings == std::string_view(name).substr(5), "the settings are the bytes after the colon");
  if (const auto parsed = conversion::serialSettingsOf(selection.settings)) {
    require(parsed->parity == 'N' || parsed->parity == 'E' || parsed->parity == 'O', "parity N, E or O");
    require(parsed->dataBits >= 5 && parsed->dataBits <= 8, "five to eight data bits");
    require(parsed->stopBits == 1 || parsed->stopBits == 2, "one or two stop bits");
    const std::string again = std::to_string(parsed->speed) + "," + parsed->parity + "," +
                              std::to_string(parsed->dataBits) + "," + std::to_string(parsed->stopBits);
    require(conversion::serialSettingsOf(again) == parsed, "settings read back as they were written");
  }
}

// Four letters that name a device, or come close to one, and the device they name.
struct Stem {
  std::string_view letters;
  kavrin::conversion::ListingDevice device;
};
constexpr std::array<Stem, 14> STEMS = {{
    {"LPT1", conversion::ListingDevice::PRINTER}, {"LPT2", conversion::ListingDevice::PRINTER},
    {"LPT3", conversion::ListingDevice::PRINTER}, {"COM1", conversion::ListingDevice::SERIAL},
    {"COM2", conversion::ListingDevice::SERIAL},  {"SCRN", conversion::ListingDevice::SCREEN},
    {"CONS", conversion::ListingDevice::CONSOLE}, {"KYBD", conversion::ListingDevice::KEYBOARD},
    {"PIPE", conversion::ListingDevice::PIPE},    {"LPT4", conversion::ListingDevice::NONE},
    {"COM3", conversion::ListingDevice::NONE},    {"ABCD", conversion::ListingDevice::NONE},
    {"LPT", conversion::ListingDevice::NONE},     {"PRN", conversion::ListingDevice::NONE},
}};
// The port's speeds: the POSIX rates from 110 to 115200.
constexpr std::array<std::uint32_t, 15> SPEEDS = {110,  134,  150,  200,   300,   600,   1200,  1800,
                                                  2400, 4800, 9600, 19200, 38400, 57600, 115200};

std::string blanks(FuzzedDataProvider& in) { return std::string(in.ConsumeIntegralInRange<std::size_t>(0, 2), ' '); }

// A device name spelled from a stem in any case, its colon and settings: the device is the stem's,
// whatever the case and the settings.
void checkSpelledName(FuzzedDataProvider& in) {
  const Stem stem = STEMS[in.ConsumeIntegralInRange<std::size_t>(0, STEMS.size() - 1)];
  std::string name;
  for (const char c : stem.letters) name += in.ConsumeBool() && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  name += ':';
  name += in.ConsumeRandomLengthString(12);
  const conversion::DeviceSelection selection = conversion::selectDevice(name);
  const conversion::ListingDevice named = selection.device == nullptr ? conversion::ListingDevice::NONE : selection.device->device;
  require(named == stem.device, "a spelled device name is the device it names");
  if (selection.device != nullptr) require(selection.device->name == stem.letters, "the device of the name's own letters");
}

// Settings written by the rules, "speed[,parity[,data[,stop]]]" with blanks around each part,
// parse to what they say, the parts left out at 9600,N,8,1.
void checkSpelledSettings(FuzzedDataProvider& in) {
  kavrin::platform::SerialSettings expected;
  std::string settings;
  const int parts = in.ConsumeIntegralInRange(0, 4);
  if (parts >= 1) {
    expected.speed = SPEEDS[in.ConsumeIntegralInRange<std::size_t>(0, SPEEDS.size() - 1)];
    settings += blanks(in) + std::to_string(expected.speed) + blanks(in);
  }
  if (parts >= 2) {
    const char parity = "NEOneo"[in.ConsumeIntegralInRange(0, 5)];
    expected.parity = parity >= 'a' ? static_cast<char>(parity - 'a' + 'A') : parity;
    settings += "," + blanks(in) + parity + blanks(in);
  }
  if (parts >= 3) {
    expected.dataBits = static_cast<std::uint8_t>(in.ConsumeIntegralInRange(5, 8));
    settings += "," + blanks(in) + std::to_string(expected.dataBits) + blanks(in);
  }
  if (parts >= 4) {
    expected.stopBits = static_cast<std::uint8_t>(in.ConsumeIntegralInRange(1, 2));
    settings += "," + blanks(in) + std::to_string(expected.stopBits) + blanks(in);
  }
  require(conversion::serialSettingsOf(settings) == expected, "valid serial settings parse to what they say");
  const std::string name = "COM1:" + settings;  // the selection's settings point into it
  const conversion::DeviceSelection selection = conversion::selectDevice(name);
  require(selection.device != nullptr && selection.device->device == conversion::ListingDevice::SERIAL &&
              selection.settings == settings,
          "COM1: with valid settings is the serial port with those settings");
}

// The bytes without the CR LF pairs a printer in text mode adds, as they were given.
void checkPrinted(const std::string& text, const std::string& printed) {
  std::string given;
  std::size_t run = 0;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    const char c = printed[i];
    if (c == '\r') {
      require(i + 1 < printed.size() && printed[i + 1] == '\n', "every CR has an LF after it");
      run = 0;
      continue;
    }
    if (c != '\n') require(++run <= static_cast<std::size_t>(conversion::PRINTER_COLUMNS), "no line runs past 80 columns");
  }
  // Every byte of the text is there, in its order.
  std::size_t at = 0;
  for (const char c : text + "\r\n") {
    if (c == '\n' && at > 0 && printed[at - 1] == '\n') continue;  // the LF that followed a CR
    while (at < printed.size() && printed[at] != c) {
      require(printed[at] == '\r' || printed[at] == '\n', "only line ends are added");
      ++at;
    }
    require(at < printed.size(), "every byte of the text is printed");
    ++at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  checkSelection(in.ConsumeRandomLengthString(64));
  checkSpelledName(in);
  checkSpelledSettings(in);
  const std::string text = in.ConsumeRemainingBytesAsString();
  kavrin::testing::Tool tool;
  tool.files.devices["PRN"];
  tool.listing.openListing("LPT1:");
  tool.listing.writeListingText(text);
  tool.listing.closeListing();
  checkPrinted(text, tool.files.devices["PRN"].bytes);
  return 0;
}
