/*
 * Breaks a realtime clock reading into local calendar fields through localtime_r and rebases them
 * for DosDateTime.
 */
#include "platform/host/host_clock.hpp"

#include <ctime>

namespace kavrin::platform {

DosDateTime HostClock::dateAndTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  localtime_r(&ts.tv_sec, &local);
  // A leap second reads as 59.
  const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give 2024 and 1; 987,654,321 ns
  // truncates to 98 hundredths.
  return DosDateTime{
      DosDate{static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon + 1),
              static_cast<std::uint8_t>(local.tm_mday)},
      DosTime{static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min),
              static_cast<std::uint8_t>(second), static_cast<std::uint8_t>(ts.tv_nsec / 10'000'000)}};
}

}  // namespace kavrin::platform
