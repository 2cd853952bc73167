// The replacement of an earlier listing: the new bytes are written beside the old file and take
// its place by a rename at the close, only once the tool committed them and every byte reached
// the host. It is made only where the result is the old file with new bytes: a regular file with
// one name, the same owner and group, the same permission bits (never setuid, setgid or sticky),
// no extended attribute or ACL that a new file would lack, and a directory that lets the rename
// happen (a sticky one only for a file or directory of ours); everywhere else the file is written
// in place. Where the host can, the new file has no name until the commit (O_TMPFILE), so that no
// ending at all, SIGKILL too, leaves it behind; it is then linked under a name that no DOS name
// can match (it begins with a dot) and renamed at once. Where it cannot, it is made under that
// name from the start, and every ending that kavrin sees removes it, a fatal signal too. Every
// call goes through the directory the file lies in (entered beneath A:), so no link planted
// meanwhile can move the replacement elsewhere.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

#include "platform/host/files/host_names.hpp"
#include "platform/host/host_fd.hpp"

namespace kavrin::platform {

struct Replacement {
  UniqueFd directory;          // where both names lie; -1: no replacement
  std::string temporaryName;   // the new bytes' name while they have one
  std::string replacesName;    // the file whose place they take
  dev_t replacedDevice = 0;    // that file as it was looked at: its place is taken only while the
  ino_t replacedInode = 0;     // name still holds it
  bool committed = false;      // the tool said the bytes are complete
  bool active() const { return directory.get() >= 0; }
};

// A new file to take the place of the one at `resolved`, with that file's owner, group and
// permission bits already set, and its descriptor; a descriptor of -1 where no replacement may be
// made (see above), and the name is then written in place. Nothing is written to the host's files
// before the replacement is decided.
std::pair<UniqueFd, Replacement> makeReplacement(HostNames& names, const Resolved& resolved);

// At the close of a committed replacement, while its descriptor `fd` is still open: a file with
// no name yet is given its temporary name. The host error that kept it from one, or 0.
int nameReplacement(Replacement& replacement, int fd);

// At the close of a replacement, after its descriptor is closed: in the file's place when it was
// committed, every byte reached the host (`written`) and the name still holds the file that was
// looked at; else removed. The host error that kept it out, or 0.
int settleReplacement(Replacement& replacement, bool written);

// A replacement that was never completed goes; the file it was to replace stays.
void discardReplacement(Replacement& replacement);

// For the fatal-signal handler: the temporary name of a replacement, if one has a name now, is
// removed. Safe in a signal handler (one unlinkat on a name kept ready).
void removeTemporaryReplacementFromHandler() noexcept;

}  // namespace kavrin::platform
