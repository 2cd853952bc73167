// DOS full paths as host paths. "A:\DIR\NAME.EXT" is cut into its components by a forward
// Shift_JIS scan (a trail byte may be 5Ch, the separator), each component is converted to UTF-8
// through CP932 and matched against the host directory's entries ignoring ASCII letter case.
// Drive A: is the host directory given as the root, and nothing is looked up or opened outside
// it: every directory is entered beneath the root, so a planted link cannot lead a name out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/dos.hpp"
#include "platform/host/files/beneath.hpp"
#include "platform/host/cp932.hpp"
#include "platform/host/host_fd.hpp"

namespace kavrin::platform {

// The one drive: the directory kavrin was started in.
inline constexpr char DRIVE = 'A';

// A full path resolved to a host path, or why not. A hostErrno of 0 means the name itself was
// refused and `error` says how.
struct Resolved {
  std::string relativePath;  // below the root, '/'-separated: what openBeneath takes
  DosError error = DosError::NONE;
  int hostErrno = 0;
  bool ok() const { return error == DosError::NONE && hostErrno == 0; }
};

class HostNames {
 public:
  // `root` is the host directory that stands for A:\; it is opened once, here.
  explicit HostNames(const std::string& root);

  // The host path of an existing file, or with `forCreate` also of a last component that does
  // not exist yet (named as it was given).
  Resolved resolve(std::string_view fullPath, bool forCreate);

  // A full path as the host would write it below the root, for a reason given on standard
  // error: "A:\\SUB\\OUT.TXT" is "SUB/OUT.TXT", in UTF-8; a byte without a Unicode form is a "?".
  std::string displayName(std::string_view fullPath);

  // Opens a resolved path beneath the root (see openBeneath): the descriptor, or -1 with errno,
  // EXDEV for a link that leads outside.
  [[nodiscard]] int open(const Resolved& resolved, int flags, mode_t mode) const;

 private:
  // The UTF-8 host name of one Shift_JIS component; nullopt when it has none.
  std::optional<std::string> hostName(std::string_view component);

  UniqueFd rootFd_;
  mutable BeneathOpener beneath_;  // what it learns of the kernel is no state of the names
  // Shift_JIS names to the host's UTF-8, opened for the life of the service. Without CP932 on
  // the host only ASCII names can be stored.
  CodesetConverter toUtf8_{UTF_8, CP932};
};

}  // namespace kavrin::platform
