// DOS full paths as host paths. "A:\DIR\NAME.EXT" is cut into its components by a forward
// Shift_JIS scan (a trail byte may be 5Ch, the separator), each component is converted to UTF-8
// through CP932 and matched against the host directory's entries ignoring ASCII letter case.
// Drive A: is the host directory given as the root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/dos.hpp"
#include "platform/host/cp932.hpp"

namespace kavrin::platform {

// The one drive: the directory kavrin was started in.
inline constexpr char DRIVE = 'A';

// A full path resolved to a host path, or why not. A hostErrno of 0 means the name itself was
// refused and `error` says how.
struct Resolved {
  std::string hostPath;
  DosError error = DosError::NONE;
  int hostErrno = 0;
  bool ok() const { return error == DosError::NONE && hostErrno == 0; }
};

class HostNames {
 public:
  // `root` is the host directory that stands for A:\ (made absolute when it exists).
  explicit HostNames(std::string root);

  // The host path of an existing file, or with `forCreate` also of a last component that does
  // not exist yet (named as it was given).
  Resolved resolve(std::string_view fullPath, bool forCreate);

 private:
  // The UTF-8 host name of one Shift_JIS component; nullopt when it has none.
  std::optional<std::string> hostName(std::string_view component);

  std::string root_;
  // Shift_JIS names to the host's UTF-8, opened for the life of the service. Without CP932 on
  // the host only ASCII names can be stored.
  CodesetConverter toUtf8_{UTF_8, CP932};
};

}  // namespace kavrin::platform
