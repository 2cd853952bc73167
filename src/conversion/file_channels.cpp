#include "conversion/file_channels.hpp"

namespace kavrin::conversion {

using platform::DosError;

namespace {

struct ErrorFailure {
  DosError error;
  FailureCode failure;
};

// The length is fixed: a row beyond 18 does not compile, and a removed one leaves a zeroed entry
// that lookUp still compares.
constexpr std::array<ErrorFailure, 18> ERROR_FAILURES = {{
    {DosError::BAD_NAME, BAD_FILE_NAME},
    {DosError::FILE_NOT_FOUND, FILE_NOT_FOUND},
    {DosError::PATH_NOT_FOUND, PATH_NOT_FOUND},
    {DosError::TOO_MANY_OPEN_FILES, TOO_MANY_FILES},
    {DosError::ACCESS_DENIED, PATH_FILE_ACCESS_ERROR},
    {DosError::INVALID_HANDLE, BAD_FILE_NAME_OR_NUMBER},
    {DosError::INSUFFICIENT_MEMORY, OUT_OF_MEMORY},
    {DosError::INVALID_ACCESS, BAD_FILE_MODE},
    {DosError::INVALID_DRIVE, DEVICE_UNAVAILABLE},
    {DosError::WRITE_PROTECTED, PERMISSION_DENIED},
    {DosError::UNKNOWN_UNIT, DEVICE_UNAVAILABLE},
    {DosError::DRIVE_NOT_READY, DISK_NOT_READY},
    {DosError::UNKNOWN_MEDIA, DISK_MEDIA_ERROR},
    {DosError::OUT_OF_PAPER, OUT_OF_PAPER},
    {DosError::WRITE_FAULT, DEVICE_FAULT},
    {DosError::SHARING_VIOLATION, PERMISSION_DENIED},
    {DosError::LOCK_VIOLATION, PERMISSION_DENIED},
    {DosError::CANNOT_MAKE, TOO_MANY_FILES},
}};

FailureCode lookUp(DosError error) {
  for (const auto& entry : ERROR_FAILURES) {
    if (entry.error == error) return entry.failure;
  }
  // Errors without a row end here, even DosError::NONE, so callers test for success first.
  return DEVICE_IO_ERROR;
}

}  // namespace

void closeOrFail(Channel& channel, platform::DosFileService& files) {
  if (!channel.open) return;
  channel.open = false;
  const DosError error = files.close(channel.handle);
  if (error != DosError::NONE) raiseFailure(failureForDosError(error, files));
}

void release(Channel& channel, platform::DosFileService& files) {
  if (!channel.open) return;
  channel.open = false;
  (void)files.close(channel.handle);
}

FailureCode failureForDosError(DosError error, platform::DosFileService& files) {
  if (error == DosError::ACCESS_DENIED) {
    // DOS keeps this detail for the latest failure, so call before any other file operation.
    const DosError detail = files.extendedError();
    // With CANNOT_MAKE the result is TOO_MANY_FILES; any other detail leaves the denial as
    // PATH_FILE_ACCESS_ERROR.
    if (detail == DosError::SHARING_VIOLATION || detail == DosError::LOCK_VIOLATION || detail == DosError::CANNOT_MAKE) {
      return lookUp(detail);
    }
  }
  return lookUp(error);
}

}  // namespace kavrin::conversion
