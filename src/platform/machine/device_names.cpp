#include "platform/machine/device_names.hpp"

#include <array>

#include "platform/dos.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::platform {

namespace {

struct ReservedName {
  std::string_view name;
  PlatformDevice device;
};

// The names DOS reserves for its devices, in every directory.
constexpr std::array<ReservedName, 9> RESERVED_DEVICE_NAMES = {{
    {"CON", {DeviceKind::CONSOLE, 0}},
    {"PRN", {DeviceKind::PRINTER, 1}},
    {"LPT1", {DeviceKind::PRINTER, 1}},
    {"LPT2", {DeviceKind::PRINTER, 2}},
    {"LPT3", {DeviceKind::PRINTER, 3}},
    {"AUX", {DeviceKind::SERIAL, 1}},
    {"COM1", {DeviceKind::SERIAL, 1}},
    {"COM2", {DeviceKind::SERIAL, 2}},
    {"NUL", {DeviceKind::NUL, 0}},
}};

}  // namespace

std::size_t lastComponentStart(std::string_view fullPath) {
  // Forward scan: a trail byte may be 5Ch, which is no separator inside its character.
  std::size_t start = 0;
  for (std::size_t i = 0; i < fullPath.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(fullPath[i]);
    if (isLeadByte(b)) {
      // A lead byte at the very end just ends the loop; start stays within the path, so the
      // caller's substr cannot throw.
      ++i;
    } else if (b == '\\' || b == '/' || b == ':') {
      start = i + 1;
    }
  }
  return start;
}

PlatformDevice platformDeviceOf(std::string_view fullPath) {
  std::string_view last = fullPath.substr(lastComponentStart(fullPath));
  last = last.substr(0, last.find('.'));
  for (const auto& entry : RESERVED_DEVICE_NAMES) {
    if (equalIgnoringAsciiCase(last, entry.name)) return entry.device;
  }
  return {};
}

}  // namespace kavrin::platform
