// Opening a host path without leaving a directory: drive A: is the working directory, and no
// link planted in it may lead a name outside. The kernel does the resolution where it can
// (openat2 with RESOLVE_BENEATH and RESOLVE_NO_MAGICLINKS); a kernel without openat2, or a
// sandbox that refuses it (ENOSYS or EPERM, found once and remembered by the opener), gets a walk
// of our own, one component at a time with O_NOFOLLOW, that reads each link and follows it only
// while it stays below the directory. Either way a link that stays inside works as the host
// would take it, an absolute link or one that climbs above the directory fails with EXDEV.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace kavrin::platform {

// Opens `relative` ('/'-separated, below the directory `directoryFd`) as openat would, but only
// beneath that directory. The descriptor, or -1 with errno (EXDEV: the path leaves).
[[nodiscard]] int openBeneath(int directoryFd, std::string_view relative, int flags, mode_t mode);

// The walk that stands in where the kernel has no openat2; the same contract.
[[nodiscard]] int openBeneathByWalk(int directoryFd, std::string_view relative, int flags, mode_t mode);

// openBeneath that remembers a kernel without openat2, or one that refuses it: from then on it
// walks at once.
class BeneathOpener {
 public:
  [[nodiscard]] int open(int directoryFd, std::string_view relative, int flags, mode_t mode);

 private:
  bool walkOnly_ = false;
};

}  // namespace kavrin::platform
