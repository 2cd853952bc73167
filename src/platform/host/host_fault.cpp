#include "platform/host/host_fault.hpp"

#include <cstring>
#include <string_view>

namespace kavrin::platform {

std::string describeFault(const HostFault& fault, std::uint32_t record) {
  std::string line;
  const auto add = [&line](std::string_view piece) {
    if (piece.empty()) return;
    if (!line.empty()) line += ": ";
    line += piece;
  };
  add(fault.name);
  add(record != 0 ? "record " + std::to_string(record) : fault.call);
  add(fault.detail);
  if (fault.hostErrno != 0) add(std::strerror(fault.hostErrno));
  return oneLine(line);
}

std::string oneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return line;
}

}  // namespace kavrin::platform
