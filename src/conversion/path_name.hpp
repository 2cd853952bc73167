// The naming rules of an output name: from the typed name (and the drive and directory facts of
// the platform) to the full path "A:\DIR\NAME.EXT", or the failure that the name gets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "failure.hpp"

namespace kavrin::conversion {

inline constexpr std::size_t FULL_PATH_LIMIT = 129;

struct DriveFacts {
  char currentDrive = 'A';
  std::function<bool(char drive)> driveExists;
  // The drive's current directory from the root, without drive or leading "\".
  std::function<std::string(char drive)> currentDirectory;
};

struct FullPath {
  std::string path;         // set when the name is valid
  FailureCode failure = 0;  // otherwise the failure code
  bool ok() const { return failure == 0; }
};

FullPath fullPathOf(std::string_view name, const DriveFacts& facts);

}  // namespace kavrin::conversion
