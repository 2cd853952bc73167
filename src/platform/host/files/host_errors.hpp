// The one place where a host errno becomes a DOS error. Some errnos mean different things by what
// the host was doing: an I/O error while reading a disk file is an unreadable medium, and a full
// disk while creating a file is a directory that cannot take another entry.
#pragma once

#include "platform/dos.hpp"

namespace kavrin::platform {

// What the host was doing when the errno came.
enum class HostOperation : std::uint8_t {
  OTHER,           // opening, resolving a name, seeking, writing, closing, a device
  READ_DISK_FILE,  // reading a file on a disk (not a device, not a pipe)
  CREATE,          // creating a file
  DEVICE,          // opening or writing a printer, a serial port, a FIFO or another device
};

DosError dosErrorForErrno(int hostErrno, HostOperation operation);

}  // namespace kavrin::platform
