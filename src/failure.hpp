// The failure mechanism every room shares: an operation that cannot do its work raises a failure
// carrying an 8-bit failure code, and never returns. The frame decides who takes it.
#pragma once

#include <cstdint>

namespace kavrin {

using FailureCode = std::uint8_t;

// Failure codes, named after the texts of the untrapped failure report.
inline constexpr FailureCode ILLEGAL_FUNCTION_CALL = 5;
inline constexpr FailureCode OUT_OF_MEMORY = 7;
inline constexpr FailureCode OUT_OF_STRING_SPACE = 14;
inline constexpr FailureCode DEVICE_TIMEOUT = 24;
inline constexpr FailureCode DEVICE_FAULT = 25;
inline constexpr FailureCode OUT_OF_PAPER = 27;
inline constexpr FailureCode BAD_FILE_NAME_OR_NUMBER = 52;
inline constexpr FailureCode FILE_NOT_FOUND = 53;
inline constexpr FailureCode BAD_FILE_MODE = 54;
inline constexpr FailureCode FILE_ALREADY_OPEN = 55;
inline constexpr FailureCode DEVICE_IO_ERROR = 57;
inline constexpr FailureCode DISK_FULL = 61;
inline constexpr FailureCode INPUT_PAST_END = 62;
inline constexpr FailureCode BAD_RECORD_NUMBER = 63;
inline constexpr FailureCode BAD_FILE_NAME = 64;
inline constexpr FailureCode TOO_MANY_FILES = 67;
inline constexpr FailureCode DEVICE_UNAVAILABLE = 68;
inline constexpr FailureCode PERMISSION_DENIED = 70;
inline constexpr FailureCode DISK_NOT_READY = 71;
inline constexpr FailureCode DISK_MEDIA_ERROR = 72;
inline constexpr FailureCode PATH_FILE_ACCESS_ERROR = 75;
inline constexpr FailureCode PATH_NOT_FOUND = 76;
inline constexpr FailureCode FEATURE_REMOVED = 80;

// Thrown by raiseFailure; caught by the run sequence (a failure route) or the frame.
struct Failure {
  FailureCode code;
};

[[noreturn]] inline void raiseFailure(FailureCode code) { throw Failure{code}; }

// Thrown by endRun once the run is over; main() returns its status.
struct RunEnded {
  std::uint8_t status;
};

}  // namespace kavrin
