#include "platform/host/host_clock.hpp"

#include <ctime>

namespace kavrin::platform {

namespace {
struct Now {
  std::tm local{};
  long hundredths = 0;
};

Now now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  Now n;
  localtime_r(&ts.tv_sec, &n.local);
  n.hundredths = ts.tv_nsec / 10'000'000;
  return n;
}
}  // namespace

DosDate HostClock::date() {
  const Now n = now();
  return DosDate{static_cast<std::uint16_t>(n.local.tm_year + 1900), static_cast<std::uint8_t>(n.local.tm_mon + 1),
                 static_cast<std::uint8_t>(n.local.tm_mday)};
}

DosTime HostClock::time() {
  const Now n = now();
  // A leap second reads as 59.
  const int second = n.local.tm_sec > 59 ? 59 : n.local.tm_sec;
  return DosTime{static_cast<std::uint8_t>(n.local.tm_hour), static_cast<std::uint8_t>(n.local.tm_min),
                 static_cast<std::uint8_t>(second), static_cast<std::uint8_t>(n.hundredths)};
}

}  // namespace kavrin::platform
