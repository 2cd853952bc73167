#include "platform/host/files/host_errors.hpp"

#include <array>
#include <cerrno>

namespace kavrin::platform {

namespace {

struct ErrnoEntry {
  int hostErrno;
  bool anyOperation;
  HostOperation operation;  // looked at only when not anyOperation
  DosError error;
  bool characterDevice = false;  // the error is a device's, whatever the caller took the file for
};

constexpr ErrnoEntry any(int hostErrno, DosError error) { return {hostErrno, true, HostOperation::OTHER, error}; }
constexpr ErrnoEntry during(int hostErrno, HostOperation operation, DosError error) {
  return {hostErrno, false, operation, error};
}
constexpr ErrnoEntry deviceDuring(int hostErrno, HostOperation operation, DosError error) {
  return {hostErrno, false, operation, error, true};
}

// The first entry that fits wins, so an entry for one operation stands before the general one.
// Anything not listed is a general failure.
constexpr std::array ERRNO_TABLE = {
    // A link that leads out of drive A: (see openBeneath): the listing may not be written there,
    // and nothing is found there.
    during(EXDEV, HostOperation::CREATE, DosError::ACCESS_DENIED),
    any(EXDEV, DosError::FILE_NOT_FOUND),
    // A name that is a FIFO without a reader (opened without blocking): a device that is not
    // ready, whether it was opened or created.
    deviceDuring(ENXIO, HostOperation::OPEN, DosError::DRIVE_NOT_READY),
    deviceDuring(ENXIO, HostOperation::OPEN_TO_WRITE, DosError::DRIVE_NOT_READY),
    deviceDuring(ENXIO, HostOperation::CREATE, DosError::DRIVE_NOT_READY),
    // A write-protected disk refuses only writing: the file is still there to be read, as a file
    // without its write bit would be.
    during(EROFS, HostOperation::OPEN_TO_WRITE, DosError::ACCESS_DENIED),
    // A printer command that is gone, a port or printer path that is not there, a FIFO without a
    // reader, a full printer file, a line error on a tty; ETIMEDOUT is also a device that took
    // nothing for too long.
    during(EPIPE, HostOperation::DEVICE, DosError::WRITE_FAULT),
    during(ENOENT, HostOperation::DEVICE, DosError::DRIVE_NOT_READY),
    during(ENXIO, HostOperation::DEVICE, DosError::DRIVE_NOT_READY),
    during(ENODEV, HostOperation::DEVICE, DosError::DRIVE_NOT_READY),
    during(ENOSPC, HostOperation::DEVICE, DosError::OUT_OF_PAPER),
    during(EDQUOT, HostOperation::DEVICE, DosError::OUT_OF_PAPER),
    during(EIO, HostOperation::DEVICE, DosError::WRITE_FAULT),
    any(ENOENT, DosError::FILE_NOT_FOUND),
    any(ENOTDIR, DosError::PATH_NOT_FOUND),
    any(ENAMETOOLONG, DosError::PATH_NOT_FOUND),
    any(ELOOP, DosError::PATH_NOT_FOUND),
    any(EACCES, DosError::ACCESS_DENIED),
    any(EPERM, DosError::ACCESS_DENIED),
    any(EISDIR, DosError::ACCESS_DENIED),
    any(EMFILE, DosError::TOO_MANY_OPEN_FILES),
    any(ENFILE, DosError::TOO_MANY_OPEN_FILES),
    any(ENOMEM, DosError::INSUFFICIENT_MEMORY),
    any(EROFS, DosError::WRITE_PROTECTED),
    any(ENXIO, DosError::UNKNOWN_UNIT),
    any(ENODEV, DosError::UNKNOWN_UNIT),
#ifdef ENOMEDIUM
    any(ENOMEDIUM, DosError::DRIVE_NOT_READY),
#endif
    any(EAGAIN, DosError::DRIVE_NOT_READY),
    any(EBUSY, DosError::DRIVE_NOT_READY),
    any(ETIMEDOUT, DosError::DRIVE_NOT_READY),
    any(ETXTBSY, DosError::SHARING_VIOLATION),
    during(EIO, HostOperation::READ_DISK_FILE, DosError::UNKNOWN_MEDIA),
    any(EIO, DosError::GENERAL_FAILURE),
    during(ENOSPC, HostOperation::CREATE, DosError::CANNOT_MAKE),
    during(EDQUOT, HostOperation::CREATE, DosError::CANNOT_MAKE),
    // A name taken meanwhile by another file is not one the listing may take the place of.
    during(EEXIST, HostOperation::REPLACE, DosError::ACCESS_DENIED),
};

}  // namespace

HostFailure hostFailureForErrno(int hostErrno, HostOperation operation) {
  for (const ErrnoEntry& entry : ERRNO_TABLE) {
    if (entry.hostErrno == hostErrno && (entry.anyOperation || entry.operation == operation)) return {entry.error, entry.characterDevice};
  }
  return {DosError::GENERAL_FAILURE, false};
}

}  // namespace kavrin::platform
