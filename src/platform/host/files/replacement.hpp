// The replacement of an earlier listing: the new bytes are written beside the old file and take
// its place by a rename at the close, only once the tool committed them and every byte reached
// the host. It is made only where the result is the old file with new bytes: a regular file with
// one name, the same owner and group, the same permission bits (never setuid, setgid or sticky),
// no extended attribute or ACL that a new file would lack, a new file that keeps none either (the
// access ACL that a directory's default ACL gives it is removed), and a directory that lets the
// rename happen (a sticky one only for a file or directory of ours); everywhere else the file is
// written in place. Where the host can, the new file has no name until the commit (O_TMPFILE), so that no
// ending at all, SIGKILL too, leaves it behind; it is then linked under a name that no DOS name
// can match (it begins with a dot) and renamed at once. Where it cannot, it is made under that
// name from the start, and every ending that kavrin sees removes it, a fatal signal too. Every
// call goes through the directory the file lies in (entered beneath A:), so no link planted
// meanwhile can move the replacement elsewhere.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "platform/host/files/host_names.hpp"
#include "platform/host/host_fd.hpp"

namespace kavrin::platform {

// One replacement, from its making to its end. Its states:
//   unnamed  the new file has no name (O_TMPFILE): it goes with its last descriptor;
//   named    the new file has its temporary name, which the fatal-signal handler knows too;
//   settled  the new file is in the old one's place, or gone: nothing is left to do.
// It goes from unnamed to named only at a committed close, and from either to settled only at the
// close. Whatever is not settled when the object goes is discarded: a temporary name is removed,
// and the file it was to replace stays as it was.
class Replacement {
 public:
  // A new file to take the place of the one at `resolved`, with that file's owner, group and
  // permission bits already set, and its descriptor; nothing where no replacement may be made
  // (see above), and the name is then written in place. Nothing is written to the host's files
  // before the replacement is decided.
  static std::pair<UniqueFd, std::unique_ptr<Replacement>> make(HostNames& names, const Resolved& resolved);

  ~Replacement() { discard(); }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The tool said the bytes are complete: the close puts them in place.
  void commit() { committed_ = true; }

  // The file whose place it takes, as it was looked at: its place is taken only while its name
  // still holds it.
  dev_t replacedDevice() const { return replacedDevice_; }
  ino_t replacedInode() const { return replacedInode_; }

  // The host errors of a close: of the new file's descriptor, of giving it its temporary name,
  // and of taking the old file's place (looked up as HostOperation::REPLACE); 0 where none.
  struct Closed {
    int closeErrno = 0;
    int nameErrno = 0;
    int placeErrno = 0;
  };
  // The close of the new file, whose descriptor `fd` is handed in: a committed one is named (while
  // its descriptor is still open), its descriptor is closed, and it takes the old file's place
  // when every byte reached the host (`written`), nothing failed on the way and the name still
  // holds the file that was looked at; otherwise it is removed. Settled either way.
  Closed close(UniqueFd fd, bool written);

 private:
  enum class State : std::uint8_t { UNNAMED, NAMED, SETTLED };

  Replacement(UniqueFd directory, std::string replacesName) : directory_(std::move(directory)), replacesName_(std::move(replacesName)) {}
  // The new file in the directory, with no name where the host has such files, else under a
  // temporary name.
  UniqueFd makeFile();
  // Tries temporary names until `make(name)` makes one (true): named then, and 0; else the errno
  // of the try that failed otherwise than by a name already taken.
  template <typename Make>
  int underNewName(Make make);
  int takePlace();
  void discard();
  std::string randomName();

  UniqueFd directory_;         // where both names lie
  std::string replacesName_;   // the file whose place it takes
  std::string temporaryName_;  // the new bytes' name while they have one (named)
  dev_t replacedDevice_ = 0;
  ino_t replacedInode_ = 0;
  State state_ = State::UNNAMED;
  bool committed_ = false;
  std::random_device random_;  // the temporary names
};

}  // namespace kavrin::platform
