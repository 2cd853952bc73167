// The standard streams as the file services give them to the tool: standard output gathered in
// a 64 KiB buffer and written out in the order the tool wrote it, standard error unbuffered behind
// it, standard input from a pipe or file read ahead a block at a time (a terminal's bytes are the
// key reader's and are read only as asked). A write to a standard stream, or to a pipe or FIFO
// that is also read, waits for its reader until a stop signal comes; the STOP key ends no such
// wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/files/write_behind.hpp"
#include "platform/host/host_fd.hpp"

namespace kavrin::platform {

class StandardStreams {
 public:
  static constexpr std::size_t OUTPUT_BUFFER_SIZE = 64 * 1024;

  // `sigpipe` is held for the streams' whole life; `waitStop` ends their waits; `keyWaits` is
  // the service asked while standard input is awaited (it shows the screen and takes the STOP key).
  StandardStreams(SigpipeHold& sigpipe, const WaitStop& waitStop, const DeviceWaits& keyWaits);
  // Gives back the disk space set aside past standard output's end.
  ~StandardStreams();
  StandardStreams(const StandardStreams&) = delete;
  StandardStreams& operator=(const StandardStreams&) = delete;

  // Takes all of [buffer, buffer + count) for standard output.
  void writeOutput(const char* buffer, std::size_t count) {
    // The progress row's bytes, as a rule: they fit in the buffer as it stands.
    if (count < OUTPUT_BUFFER_SIZE - outputFill_) {
      // Counted first, so that the copy is the last thing done.
      char* const to = output_.get() + outputFill_;
      outputFill_ += count;
      copyShort(to, buffer, count);
      return;
    }
    writeOutputFilling(buffer, count);
  }

  // A write to standard output never fails: a closed pipe or a full disk behind it loses what is
  // buffered and the run goes on. The first such loss is kept for commitOutput.
  void flushOutput();
  // Standard output's bytes on their way out pass through `convert` (empty: they go as they are):
  // a terminal that reads the run as lines gets them in its own codeset. It gives the bytes to
  // write, and may keep the start of a character back for its next call.
  void setOutputConversion(std::function<std::string_view(std::string_view)> convert) {
    convertOutput_ = std::move(convert);
  }
  // Writes out what is buffered: 0 when everything written since the last commit reached
  // standard output, else the errno of the first write that lost bytes. When the listing goes
  // there, that is the listing's fate.
  int commitOutput() {
    flushOutput();
    return std::exchange(outputFailure_, 0);
  }
  // A regular file behind standard output gets its disk space set aside ahead of the bytes, a MiB
  // at a time, as a disk file's gathered bytes do: this gives back what is set aside past its end
  // and sets no more aside (the disk filled for another file).
  void stopReserving();
  bool reserves() const { return outputSpace_.reserves(); }
  // Whether the last byte written out to standard output left its line open (false before any).
  bool outputLineOpen() const { return outputLineOpen_; }

  // Unbuffered, behind what standard output holds, so that the two keep their order; as standard
  // output, a lost write goes unseen.
  void writeError(const char* buffer, std::size_t count);

  // What a read of standard input gave: the count, or the host error that stopped it (with
  // whether standard input is a device or FIFO).
  struct InputRead {
    std::uint16_t count = 0;
    int hostErrno = 0;
    bool device = false;
  };
  // Up to `count` bytes of standard input; nothing when a stop signal or the STOP key ended the
  // wait (the caller's break check takes it) and at the end of the input.
  InputRead readInput(char* buffer, std::uint16_t count);

  // The waits of a write to a pipe or FIFO that is also read: a stop signal ends them.
  const DeviceWaits& streamWaits() const { return streamWaits_; }

 private:
  // A progress row's 78 or 80 bytes in 16-byte moves, the last overlapping the one before it:
  // left to itself the compiler copies a row of a known length with a string instruction, which
  // steps a byte or four at a time.
  static void copyShort(char* to, const char* from, std::size_t count) {
    constexpr std::size_t CHUNK = 16;
    if (count < CHUNK || count > 8 * CHUNK) {
      std::memcpy(to, from, count);
      return;
    }
    for (std::size_t k = 0; k + CHUNK < count; k += CHUNK) std::memcpy(to + k, from + k, CHUNK);
    std::memcpy(to + count - CHUNK, from + count - CHUNK, CHUNK);
  }
  // Out of line: the progress row's write stays a test and a copy.
  [[gnu::noinline]] void writeOutputFilling(const char* buffer, std::size_t count);
  // The waits of a write to standard output: none where it never waits.
  const DeviceWaits& outputWaits();
  // Sets space aside for `count` bytes about to be written to a regular file behind standard
  // output, where the host will.
  void reserveOutput(std::size_t count);

  SigpipeHold& sigpipe_;
  const WaitStop& waitStop_;
  const DeviceWaits& keyWaits_;
  const DeviceWaits streamWaits_;
  std::unique_ptr<char[]> output_;
  std::size_t outputFill_ = 0;
  int outputFailure_ = 0;  // the first lost write since the last commit
  bool outputLineOpen_ = false;
  std::optional<bool> outputNeverWaits_;  // whether standard output never waits, once looked at
  // A regular file behind standard output: its space set aside until the host refuses (only the
  // reservation of the write-behind serves; it gathers nothing here), and whether its writes go to
  // the file's end wherever its position stands.
  bool outputReserving_ = false;
  bool outputMayReserve_ = true;  // false once stopReserving was called
  bool outputAppends_ = false;
  WriteBehind outputSpace_;
  std::vector<char> input_;
  std::size_t inputStart_ = 0;
  std::size_t inputEnd_ = 0;
  std::function<std::string_view(std::string_view)> convertOutput_;  // see setOutputConversion
};

}  // namespace kavrin::platform
