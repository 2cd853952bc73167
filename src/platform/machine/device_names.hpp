// The platform's own character devices and the names DOS knows them by. DOS looks a full path's
// last component up among its devices before it looks at the disk: in any directory that exists,
// and with any extension, so that "SUB\PRN" and "NUL.TXT" are the devices PRN and NUL.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrin::platform {

enum class DeviceKind : std::uint8_t { NONE, CONSOLE, PRINTER, SERIAL, NUL };

struct PlatformDevice {
  DeviceKind kind = DeviceKind::NONE;
  int unit = 0;  // printer 1-3, serial port 1-2
  bool operator==(const PlatformDevice&) const = default;
};

// Where the last component of a full path starts: after its last "\\", "/" or drive colon.
std::size_t lastComponentStart(std::string_view fullPath);

// The device that a full path ("A:\DIR\NAME.EXT") names by its last component, or NONE.
PlatformDevice platformDeviceOf(std::string_view fullPath);

}  // namespace kavrin::platform
