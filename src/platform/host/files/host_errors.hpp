// The one place where a host errno becomes a DOS error. Some errnos mean different things by what
// the host was doing: an I/O error while reading a disk file is an unreadable medium, a full
// disk while creating a file is a directory that cannot take another entry, and a read-only file
// system refuses an open for writing as a file that may not be written.
#pragma once

#include "platform/dos.hpp"

namespace kavrin::platform {

// What the host was doing when the errno came.
enum class HostOperation : std::uint8_t {
  OTHER,           // resolving a name, seeking, writing, closing
  READ_DISK_FILE,  // reading a file on a disk (not a device, not a pipe)
  OPEN,            // opening a file by its name, for reading
  OPEN_TO_WRITE,   // opening a file by its name, for writing or for both
  CREATE,          // creating a file
  REPLACE,         // putting a listing written beside an earlier file in that file's place
  DEVICE,          // opening or writing a printer, a serial port, a FIFO or another device
};

// What an errno tells the tool: the DOS error, and whether it is a character device's error
// whatever the host was doing (a FIFO without a reader, met by an open of its name).
struct HostFailure {
  DosError error;
  bool characterDevice;
};

HostFailure hostFailureForErrno(int hostErrno, HostOperation operation);

inline DosError dosErrorForErrno(int hostErrno, HostOperation operation) {
  return hostFailureForErrno(hostErrno, operation).error;
}

}  // namespace kavrin::platform
