// A whole kavrin in-process whose listing goes to a device of each kind: a printer (text mode or
// BIN), a serial port with its settings, the screen, the console (on the screen or on redirected
// standard output), the platform's own device names, and names that are no device. The device
// is there or not ready, and may fail after some bytes. However the run ends, the database is
// untouched, no file is made, the exit status is one of the table's, and the device got the
// listing's head in its own line ends (or as much of it as got out). When the run ends well a
// device got the whole listing, the line of each record in its order, in the form that device
// takes text: a printer's text mode (a CR always with its LF, a line broken at the last column),
// a serial port or a printer in BIN as it is, a device behind a path name without the
// end-of-file byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>

#include "whole_run.hpp"

namespace {

using kavrin::fuzz::require;
using kavrin::platform::DosError;

// How a device takes the listing's texts.
enum class Form : std::uint8_t { AS_IS, PRINTED, NO_END_OF_FILE };

struct Target {
  std::string_view typed;
  std::string_view device;   // the platform device the bytes reach; "" for the screen
  std::string_view lineEnd;  // "" : no device at all, the name is refused
  Form form = Form::AS_IS;
};
constexpr auto PRINTED = Form::PRINTED;
constexpr auto BY_PATH = Form::NO_END_OF_FILE;  // a device named as a file
constexpr std::array<Target, 19> TARGETS = {{
    {"LPT1:", "PRN", "\r\n", PRINTED},  {"lpt1: bin ", "PRN", "\r\n"},     {"LPT2:", "LPT2", "\r\n", PRINTED},
    {"Lpt3:BIN", "LPT3", "\r\n"},       {"COM1:", "COM1", "\r"},           {"com1:19200,e,7", "COM1", "\r"},
    {"COM2: 1200 , o , 5 , 2 ", "COM2", "\r"}, {"SCRN:", "", "\r"},        {"CONS:", "", "\r\n"},
    {"NUL", "NUL", "\r\n", BY_PATH},       {"PRN", "PRN", "\r\n", BY_PATH},      {"aux", "COM1", "\r\n", BY_PATH},
    {"SUB\\LPT2", "LPT2", "\r\n", BY_PATH}, {"prn.txt", "PRN", "\r\n", BY_PATH}, {"CON", "", "\r\n"},
    {"LPT4:", "", ""},                  {"KYBD:", "", ""},                 {"PIPE:", "", ""},
    {"COM1:9601", "", ""},
}};
constexpr std::array<std::string_view, 5> DEVICES = {"PRN", "LPT2", "LPT3", "COM1", "COM2"};

// What a printer in text mode is sent for `bytes`: a CR goes with an LF (an LF right after it is
// not sent again), and a byte that would stand past the last column starts a new line first.
std::string printed(std::string_view bytes) {
  constexpr int COLUMNS = 80;
  std::string out;
  int column = 0;
  bool afterCr = false;
  for (const char c : bytes) {
    if (c == '\r') {
      out += "\r\n";
      column = 0;
    } else if (c == '\n') {
      if (!afterCr) out += c;
    } else {
      if (column == COLUMNS) {
        out += "\r\n";
        column = 0;
      }
      out += c;
      ++column;
    }
    afterCr = c == '\r';
  }
  return out;
}

// The bytes the target's device gets for the whole listing of `database`.
std::string deviceListingOf(const std::string& database, const Target& target) {
  std::string bytes;
  for (std::string text : kavrin::fuzz::listingTextsOf(database)) {
    if (target.form == Form::NO_END_OF_FILE) std::erase(text, '\x1A');
    bytes += text;
    bytes += target.lineEnd;
  }
  return target.form == Form::PRINTED ? printed(bytes) : bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  kavrin::testing::Tool tool;
  const std::string database = kavrin::fuzz::databaseOf(in);
  tool.files.put(kavrin::fuzz::DATABASE, database);
  tool.files.files["A:\\SUB"].directory = true;
  tool.files.stdoutRedirected = in.ConsumeBool();
  const Target target = TARGETS[in.ConsumeIntegralInRange<std::size_t>(0, TARGETS.size() - 1)];
  // Each device is there or not ready; the one the listing goes to may fail after some bytes.
  for (const std::string_view device : DEVICES) {
    if (in.ConsumeIntegralInRange(0, 5) != 0) tool.files.devices[std::string(device)];
  }
  bool faulty = false;
  if (!target.device.empty() && tool.files.devices.count(std::string(target.device)) != 0 && in.ConsumeIntegralInRange(0, 3) == 0) {
    auto& device = tool.files.devices[std::string(target.device)];
    device.writeFault = in.ConsumeBool() ? DosError::OUT_OF_PAPER : DosError::WRITE_FAULT;
    device.accepts = in.ConsumeIntegralInRange<std::size_t>(0, 400);
    faulty = true;
  }
  kavrin::fuzz::typeAtThePrompt(in, tool.host, std::string(target.typed), false, false);
  const auto files = tool.files.files;

  const int status = tool.run();
  kavrin::fuzz::requireDocumentedStatus(status);
  kavrin::fuzz::requireDatabaseUntouched(tool.files, database, true);
  require(tool.files.files.size() == files.size(), "a run to a device makes no file");
  for (const auto& [name, device] : tool.files.devices) {
    const bool ours = name == target.device;
    require(ours || device.bytes.empty(), "only the named device gets bytes");
    if (ours) kavrin::fuzz::requireListingHead(device.bytes, target.lineEnd, "the device gets the listing's head in its line ends");
  }
  // Without records the run ends before it asks for a name.
  if (database.size() < 256) return 0;
  if (target.lineEnd.empty()) {
    require(status == 1, "a name that is no device is refused");
    return 0;
  }
  const bool present = target.device.empty() || target.device == "NUL" || tool.files.devices.count(std::string(target.device)) != 0;
  if (!present) require(status == 1, "a device that is not ready ends the run with its message");
  // Nothing in the way: the whole listing reached the device (its head standard output, for the
  // console).
  if (status == 0 && present && !faulty) {
    if (!target.device.empty()) {
      require(tool.files.devices[std::string(target.device)].bytes == deviceListingOf(database, target),
              "a run that ends well sends the device the line of each record in its order");
    } else if (target.typed == "CONS:" && tool.files.stdoutRedirected) {
      require(tool.files.stdoutBytes.find(kavrin::testing::LISTING_HEAD) != std::string::npos,
              "the console's listing reaches redirected standard output");
    }
  }
  return 0;
}
