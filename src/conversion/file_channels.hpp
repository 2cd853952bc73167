// The tool's file channels: channel 1 holds LIST.ARC, channel 2 the listing. Each open channel
// keeps its platform handle and the full path it was opened under, so that no name can open a
// file a second time.
#pragma once

#include <array>
#include <string>

#include "failure.hpp"
#include "platform/dos.hpp"

namespace kavrin::conversion {

inline constexpr int DATABASE_CHANNEL = 1;
inline constexpr int LISTING_CHANNEL = 2;

struct Channel {
  bool open = false;
  platform::Handle handle = 0;
  std::string fullPath;
};

class FileChannels {
 public:
  Channel& operator[](int channel) { return channels_[static_cast<std::size_t>(channel)]; }
  const Channel& operator[](int channel) const { return channels_[static_cast<std::size_t>(channel)]; }

 private:
  std::array<Channel, 3> channels_{};
};

// The failure code for a DOS error of a file operation. An access denial is looked at more
// closely through the extended error: a sharing or lock violation, or a full directory.
FailureCode failureForDosError(platform::DosError error, platform::DosFileService& files);

}  // namespace kavrin::conversion
