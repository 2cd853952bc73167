// Write-behind for one handle of a disk file: consecutive writes at the end of the file are
// gathered here and reach the host WRITE_BEHIND_SIZE bytes at a time. The tool must still meet
// a full disk in the very write, and at the very byte, that would meet it without the buffer, so
// no byte is taken in before the host has set aside the space for it (fallocate past the end of
// the file, keeping its size). When the host will not (the disk is full, or the file system has
// no such call), the service writes through from then on, so that the disk fills under a
// direct write; a host call that meets a full disk while space is set aside first has all of it
// given back (every gathered byte written out) and is tried again.
//
// A host error met while writing out is kept here and reported by the handle's next write (which
// then takes nothing) or by its close, whichever comes first, also when the write-out was on the
// way to a read, a seek or sameFile, or a call on another handle of the same file. The bytes
// from the failing one on are lost, as the tool was already told they were taken.
//
// When the gathered bytes go out is the file service's to decide (HostDosFiles, before any call
// that lets the host see the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace kavrin::platform {

// The listing comes in blocks of 512 bytes; gathered, they reach the host 128 at a time.
inline constexpr std::size_t WRITE_BEHIND_SIZE = 64 * 1024;

class WriteBehind {
 public:
  bool holds() const { return length_ > 0; }
  std::uint64_t end() const { return start_ + length_; }  // just past the gathered bytes
  bool fits(std::size_t count) const { return length_ + count <= WRITE_BEHIND_SIZE; }

  // Reads the largest file this process may write (RLIMIT_FSIZE), once, when the file is opened.
  void readSizeLimit();

  // Sets aside the host space for `count` bytes at `position` (the end of the file), a MiB at
  // a time, or just those bytes where the disk has no MiB left; false when the host refuses
  // even that, and then nothing more is set aside by this call.
  bool reserve(int fd, std::uint64_t position, std::size_t count);

  // False once a write-out failed: the handle writes through from then on.
  bool enabled() const { return enabled_; }

  // Gathers bytes at `position`: the end of those gathered, or anywhere when there are none.
  void take(std::uint64_t position, const char* data, std::size_t count);

  // True when `count` bytes at `position` join the gathered ones as they stand, with nothing to
  // ask the host: right at their end, with room for them and disk space set aside for them. The
  // listing's blocks after the first come so.
  bool joins(std::uint64_t position, std::size_t count) const {
    return length_ != 0 && count != 0 && position == start_ + length_ && length_ + count <= WRITE_BEHIND_SIZE &&
           position + count <= reservedEnd_;
  }
  // Gathers bytes that `joins` took.
  void join(const char* data, std::size_t count) {
    std::memcpy(buffer_.get() + length_, data, count);
    length_ += count;
  }

  // Gives the gathered bytes to the host; empty afterwards whatever came of it.
  void writeOut(int fd);

  // Gives back the space set aside past the end of the file's data, so that a closed file keeps
  // no more of the disk than its bytes.
  void giveBack(int fd);

  bool reserves() const { return reservedEnd_ != 0; }
  // The file was cut: the host dropped whatever was set aside past its new end.
  void forgetReservation() { reservedEnd_ = 0; }

  // The errno of a failed write-out not yet reported, or 0; cleared.
  int takeFailure() { return std::exchange(failure_, 0); }

 private:
  void fail(int hostErrno);

  std::unique_ptr<char[]> buffer_;
  std::uint64_t start_ = 0;
  std::size_t length_ = 0;
  std::uint64_t reservedEnd_ = 0;  // 0: nothing set aside
  std::uint64_t sizeLimit_ = UINT64_MAX;
  bool enabled_ = true;
  int failure_ = 0;
};

}  // namespace kavrin::platform
