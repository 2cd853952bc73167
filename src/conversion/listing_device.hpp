// The devices a typed name can send the listing to instead of a file: a name of five bytes or
// more whose fifth byte is ":" and whose first four, upper-cased, are a device name below. The
// bytes after the colon are the device's settings.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/dos.hpp"

namespace kavrin::conversion {

enum class ListingDevice : std::uint8_t { NONE, PRINTER, SCREEN, CONSOLE, SERIAL, KEYBOARD, PIPE };

struct DeviceName {
  std::string_view name;
  ListingDevice device;
  std::string_view platformName;  // the platform device that is opened, if any
  std::string_view lineEnd;
};

// The tool's own device names, typed with a colon after them (not DOS's reserved names, which
// name the platform devices that some of them open).
inline constexpr std::array<DeviceName, 9> LISTING_DEVICE_NAMES = {{
    {"LPT1", ListingDevice::PRINTER, "PRN", "\r\n"},
    {"LPT2", ListingDevice::PRINTER, "LPT2", "\r\n"},
    {"LPT3", ListingDevice::PRINTER, "LPT3", "\r\n"},
    {"SCRN", ListingDevice::SCREEN, "", "\r"},
    {"CONS", ListingDevice::CONSOLE, "", "\r\n"},
    {"COM1", ListingDevice::SERIAL, "COM1", "\r"},
    {"COM2", ListingDevice::SERIAL, "COM2", "\r"},
    {"KYBD", ListingDevice::KEYBOARD, "", ""},
    {"PIPE", ListingDevice::PIPE, "", ""},
}};

struct DeviceSelection {
  const DeviceName* device = nullptr;  // nullptr: no device name, the path rules apply
  std::string_view settings;
};

DeviceSelection selectDevice(std::string_view name);

// A printer's settings: false for text mode, true for BIN; nothing when they are invalid.
std::optional<bool> printerBinary(std::string_view settings);

// A serial port's settings "speed[,parity[,data[,stop]]]", blanks allowed around each part;
// empty settings are 9600,N,8,1. Nothing when they do not parse.
std::optional<platform::SerialSettings> serialSettingsOf(std::string_view settings);

}  // namespace kavrin::conversion
