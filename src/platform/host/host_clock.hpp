// The host's local time as the DOS date and time of day, hundredths from the sub-second clock.
#pragma once

#include "platform/dos.hpp"

namespace kavrin::platform {

class HostClock final : public DosClock {
 public:
  DosDate date() override;
  DosTime time() override;
};

}  // namespace kavrin::platform
