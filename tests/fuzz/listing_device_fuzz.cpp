// Device names fed any typed name and any listing text: a name is a device only by its fifth byte
// and first four letters; settings that parse are within the port's ranges and read back the same
// when written out again; a printer in text mode sends every text's bytes, a CR always with an LF
// after it and no run of more than 80 bytes between two line ends.
#include <fuzzer/FuzzedDataProvider.h>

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
  const std::string text = in.ConsumeRemainingBytesAsString();
  kavrin::testing::Tool tool;
  tool.files.devices["PRN"];
  tool.listing.openListing("LPT1:");
  tool.listing.writeListingText(text);
  tool.listing.closeListing();
  checkPrinted(text, tool.files.devices["PRN"].bytes);
  return 0;
}
