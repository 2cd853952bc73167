// The host's local time as the DOS date and time of day, both from one reading of the clock,
// hundredths from its sub-second part.
#pragma once

#include "platform/dos.hpp"

namespace kavrin::platform {

class HostClock final : public DosClock {
 public:
  DosDateTime dateAndTime() override;
};

}  // namespace kavrin::platform
