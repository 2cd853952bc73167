// The replacement of an earlier listing: the new bytes are written beside the old file under a
// name that no DOS name can match (it begins with a dot) and take its place by a rename at the
// close, only once the tool committed them and every byte reached the host. Every call after the
// file was looked at goes through the directory it lies in (entered beneath A:), so no link
// planted meanwhile can move the replacement elsewhere.
#pragma once

#include <string>
#include <utility>

#include "platform/host/files/host_names.hpp"
#include "platform/host/host_fd.hpp"

namespace kavrin::platform {

struct Replacement {
  UniqueFd directory;          // where both names lie
  std::string temporaryName;   // what the new bytes are written under; empty: no replacement
  std::string replacesName;    // the file whose place they take
  bool committed = false;      // the tool said the bytes are complete
  bool active() const { return !temporaryName.empty(); }
};

// The directory and name of the file at `resolved` when it may be replaced beside itself: a
// regular file with one name that may be written. Renaming over a symbolic link would replace the
// link, and over one of several hard links would part it from the others. A directory of -1 when
// it may not.
std::pair<UniqueFd, std::string> replaceableFile(HostNames& names, const Resolved& resolved);

// A new file in `directory` under a name of its own there; its descriptor (-1 when none could be
// made) and its name.
std::pair<UniqueFd, std::string> makeTemporary(int directory);

// Before the descriptor of a committed replacement is closed: it takes the permission bits of the
// file whose place it is to take.
void takePermissionsOfReplaced(const Replacement& replacement, int fd);

// At the close of a replacement, after its descriptor is closed: in the file's place when it was
// committed and every byte reached the host (`written`), else removed. The host error that kept
// it out, or 0.
int settleReplacement(const Replacement& replacement, bool written);

// A replacement that was never completed goes; the file it was to replace stays.
void discardReplacement(const Replacement& replacement);

}  // namespace kavrin::platform
