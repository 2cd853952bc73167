// The tool's file channels: channel 1 holds LIST.ARC, channel 2 the listing. Each open channel
// keeps its platform handle and the full path it was opened under, so that no name can open a
// file a second time, and each channel the close of whoever opens files on it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "platform/dos.hpp"

namespace kavrin::conversion {

inline constexpr int DATABASE_CHANNEL = 1;
inline constexpr int LISTING_CHANNEL = 2;

struct Channel {
  bool open = false;
  platform::Handle handle = 0;
  std::string fullPath;

  void openOn(platform::Handle opened, std::string_view path) {
    open = true;
    handle = opened;
    fullPath = path;
  }
};

// How a channel's file is closed by its owner, who may have bytes to write first.
class ChannelClose {
 public:
  // Closes the channel's file, if open. `complete`: the run's own close after the listing's tail.
  virtual void closeChannel(bool complete) = 0;

 protected:
  ~ChannelClose() = default;
};

class FileChannels {
 public:
  static constexpr int COUNT = 3;  // channel 0 is never opened

  Channel& operator[](int channel) { return channels_[static_cast<std::size_t>(channel)]; }
  const Channel& operator[](int channel) const { return channels_[static_cast<std::size_t>(channel)]; }
  // `close` closes what is opened on `channel` from now on; it outlives these channels' use.
  void closeWith(int channel, ChannelClose& close) { closes_[static_cast<std::size_t>(channel)] = &close; }
  // The close registered for `channel`; nullptr when nobody opens files on it.
  ChannelClose* closeOf(int channel) const { return closes_[static_cast<std::size_t>(channel)]; }

 private:
  std::array<Channel, COUNT> channels_{};
  std::array<ChannelClose*, COUNT> closes_{};
};

// Closes an open channel's handle; the close's DOS error is raised as its failure.
void closeOrFail(Channel& channel, platform::DosFileService& files);
// Releases an open channel's handle, whatever its close says: only on the way to raising a
// failure, which is the one reported.
void release(Channel& channel, platform::DosFileService& files);

// The failure code for a DOS error of a file operation. An access denial is looked at more
// closely through the extended error: a sharing or lock violation, or a full directory.
FailureCode failureForDosError(platform::DosError error, platform::DosFileService& files);

}  // namespace kavrin::conversion
