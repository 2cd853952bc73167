#include "conversion/listing_device.hpp"

#include <charconv>

namespace kavrin::conversion {

using platform::asciiUpper;
using platform::equalIgnoringAsciiCase;

namespace {

constexpr std::size_t DEVICE_NAME_SIZE = 4;

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::optional<std::uint32_t> numberOf(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "8x" stops early, and a value past 32 bits sets the error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

DeviceSelection selectDevice(std::string_view name) {
  if (name.size() <= DEVICE_NAME_SIZE || name[DEVICE_NAME_SIZE] != ':') return {};
  for (const DeviceName& device : LISTING_DEVICE_NAMES) {
    if (equalIgnoringAsciiCase(name.substr(0, DEVICE_NAME_SIZE), device.name)) {
      return {&device, name.substr(DEVICE_NAME_SIZE + 1)};
    }
  }
  return {};
}

std::optional<bool> printerBinary(std::string_view settings) {
  const std::string_view word = trimBlanks(settings);
  if (word.empty()) return false;
  if (equalIgnoringAsciiCase(word, "BIN")) return true;
  return std::nullopt;
}

std::optional<platform::SerialSettings> serialSettingsOf(std::string_view settings) {
  platform::SerialSettings parsed;
  if (trimBlanks(settings).empty()) return parsed;
  std::array<std::string_view, 4> parts{};
  std::size_t count = 0;
  for (;;) {
    // Checked before the store, so a fifth part, even the empty one after "9600,N,8,1,", is
    // refused.
    if (count == parts.size()) return std::nullopt;
    const std::size_t comma = settings.find(',');
    parts[count++] = trimBlanks(settings.substr(0, comma));
    if (comma == std::string_view::npos) break;
    settings.remove_prefix(comma + 1);
  }
  const auto speed = numberOf(parts[0]);
  bool known = false;
  for (const std::uint32_t s : platform::SERIAL_SPEEDS) known = known || (speed && *speed == s);
  if (!known) return std::nullopt;
  parsed.speed = *speed;
  // Only parts left off the end keep their defaults; an empty one between commas is refused.
  if (count > 1) {
    if (parts[1].size() != 1) return std::nullopt;
    parsed.parity = asciiUpper(parts[1][0]);
    if (parsed.parity != 'N' && parsed.parity != 'E' && parsed.parity != 'O') return std::nullopt;
  }
  if (count > 2) {
    const auto data = numberOf(parts[2]);
    // The range is checked before narrowing, or 264 would pass as 8.
    if (!data || *data < 5 || *data > 8) return std::nullopt;
    parsed.dataBits = static_cast<std::uint8_t>(*data);
  }
  if (count > 3) {
    const auto stop = numberOf(parts[3]);
    if (!stop || (*stop != 1 && *stop != 2)) return std::nullopt;
    parsed.stopBits = static_cast<std::uint8_t>(*stop);
  }
  return parsed;
}

}  // namespace kavrin::conversion
