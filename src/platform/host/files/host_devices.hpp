// The host side of the DOS character devices the listing can go to. A printer n is what the
// environment variable KAVRIN_LPTn names: a host path (a regular file created when missing and
// appended to, or a FIFO or device) or "|command", a shell command that gets the bytes on its
// standard input, both given the bytes as they are; with nothing set, printer 1 is the spooler's
// lp when lp is on PATH (a job of text converted to UTF-8 on its way, a job in the listing's
// binary mode as a raw job, `lp -o raw`) and every other printer is not ready. A serial port n
// is the tty that KAVRIN_COMn names (/dev/ttyS0 and /dev/ttyS1 otherwise), raw, without
// modem-control waits, its earlier settings put back at the close. Any host file that is not a
// regular one and is opened for writing (a FIFO, a tty, /dev/null) is a character device as well.
//
// A device is never waited on blindly: it is written without blocking, a device that takes no
// byte for the timeout is not ready, and the break check ends a wait at once. A printer that is a
// regular file never makes a write wait: it is written as a disk file is, without a look at
// whether it can take bytes, the disk space set aside ahead of the bytes a MiB at a time (and
// given back past the end at the close), so that a full disk is still met by the write that
// meets it. After the first
// write, whose bytes go out at once so that a device that fails from the start fails there, the
// bytes are gathered for a little while (at most 50 ms) in blocks of 64 KiB: a write that the
// block has no room for fills it, the block goes out whole, and the rest of the write starts the
// next one (a printer file's blocks end on its own 64 KiB boundaries). A fault met in writing
// them out is reported by the write that sent them, or else by the next write, the commit or the
// close, never lost.
//
// A printer command runs in a process group of its own, its standard output on /dev/null and its
// standard error on kavrin's unless that is the terminal kavrin draws on: there it goes to a pipe
// that every wait and write of the device reads (so the command never blocks on it), keeping only
// its last line, which the reason for a failure of the command gives. It is seen through to
// its end only when the tool committed everything it wrote: the close then waits until the
// command has taken every byte and ended, the timeout counted from the last byte it took. Any
// other end of it — a fault, a wait that the timeout or a break ended, a close of a job the tool
// did not commit, a device never closed (the run gave up on it) — ends the whole group (SIGTERM,
// then SIGKILL after a short grace) before the fault is reported, so no command prints for a run
// that failed.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/dos.hpp"
#include "platform/host/cp932.hpp"
#include "platform/host/files/write_behind.hpp"
#include "platform/host/host_fault.hpp"
#include "platform/host/host_fd.hpp"
#include "platform/host/host_settings.hpp"

namespace kavrin::platform {

// `line` with the speed, parity, data bits and stop bits of the settings; nothing for a speed or
// size that termios has no code for.
std::optional<termios> lineSettings(termios line, const SerialSettings& settings);

// A tty written as a device, held raw: the bytes go out as they are, with no modem-control waits
// and no flow control, since a port without a partner cannot hold a write. The settings it had
// come back when the holder goes, or at restore(), once. The holder does not own the descriptor,
// which has to outlive it.
class RawLine {
 public:
  RawLine() = default;
  ~RawLine() { restore(); }
  RawLine(const RawLine&) = delete;
  RawLine& operator=(const RawLine&) = delete;

  // Makes `fd` raw where it is a tty whose settings can be read: 0, and active() tells whether it
  // was one; else the errno of the change that failed.
  int take(int fd);
  bool active() const { return fd_ >= 0; }
  // The settings found by take(), back on the tty; later calls do nothing.
  void restore();

 private:
  int fd_ = -1;
  termios saved_{};
};

class HostDevice {
 public:
  // The device, or the errno that kept it from opening and what the host said (its name left
  // for the caller to give).
  struct Opened {
    std::unique_ptr<HostDevice> device;
    int error = 0;
    HostFault fault;
  };

  // Printer 1 to 3 and serial port 1 and 2, as `settings` name them. Each device is written under
  // `held`, the file services' hold of SIGPIPE, which outlasts it.
  static Opened openPrinter(int unit, const HostSettings& settings, const DeviceWaits& waits, SigpipeHold& held);
  static Opened openSerialPort(int unit, const HostSettings& settings, const DeviceWaits& waits, SigpipeHold& held);
  // Takes over an open descriptor of a non-regular host file; a tty is switched to raw mode.
  static Opened adopt(UniqueFd fd, const DeviceWaits& waits, SigpipeHold& held);

  // A device that was never closed is one the run gave up on, and nothing waits for it here: the
  // bytes gathered or still queued for it are dropped, a printer command is ended (with its short
  // grace), and a tty gets its settings back.
  ~HostDevice();
  HostDevice(const HostDevice&) = delete;
  HostDevice& operator=(const HostDevice&) = delete;

  // 0 when the bytes were taken, else the errno of the fault: this write's own or one met in
  // writing out bytes gathered before (the bytes of this write are then lost as well).
  int write(const char* data, std::size_t count) {
    if (gatherShort(data, count)) [[likely]] return 0;
    return writeGathering(data, count);
  }
  // In line for the listing's lines: bytes that write() would only add to the gathered ones join
  // them (no write-out due, no fault to report, nothing to convert): true. False, and nothing
  // done, for every other write, which write() then makes the long way.
  bool gatherShort(const char* data, std::size_t count) {
    if (count > shortRoom_ || (--linesToLook_ <= 0 && lookAtTheClock())) return false;
    std::memcpy(gathered_.get() + gatheredCount_, data, count);
    gatheredCount_ += count;
    shortRoom_ -= count;
    committed_ = false;
    return true;
  }
  // Gives the gathered bytes to the host; a fault is kept for the next write or the close.
  void writeOut();
  // Everything written so far goes to the device now, and is the whole of the job unless more
  // is written: 0, or the errno of the fault that kept it from the device.
  int commit();
  // The listing's binary mode, before its first write: the default printer's job goes as a raw
  // job and unconverted. Every other device gets the bytes as they are anyway.
  void sendAsTheyAre();
  // The line settings of a serial port, by termios; ENOTTY for any other device.
  int applySerialSettings(const SerialSettings& settings);
  // Writes out what is gathered, waits for the bytes still queued for a tty or a printer command
  // to go out, gives a tty its settings back and closes. A printer command whose job was committed
  // is waited for until it has taken every byte and ended; one that was not is ended. The errno of
  // the first fault not reported yet (a command that failed is a broken pipe, one that took
  // nothing for the timeout not ready), or 0.
  int close();
  // What the host said of a fault `error` met by `call` on the device (its name left for the
  // caller to give): a printer command's end and its last line, a device that took nothing.
  HostFault fault(const char* call, int error) const;

 private:
  HostDevice(UniqueFd fd, const DeviceWaits& waits, SigpipeHold& held) : fd_(std::move(fd)), waits_(waits), held_(held) {}
  static Opened openSpooler(const DeviceWaits& waits, SigpipeHold& held);
  static Opened spawnCommand(const std::string& command, const DeviceWaits& waits, SigpipeHold& held);
  // Starts the printer command with the device's bytes on its standard input: 0 or the errno.
  int startCommand(const std::string& command);
  // Reads what the command wrote to its standard error pipe so far, keeping the last line.
  void readErrors();
  // How the command ended (nullptr: it stopped reading and runs on), with `unread` bytes of the
  // job left in its pipe, and its last line.
  void describeCommandEnd(const siginfo_t* ended, std::size_t unread = 0);
  // The same for a command that stopped reading: given a moment to end, so that its end is told.
  void describeStoppedCommand(std::size_t unread);
  int writeGathering(const char* data, std::size_t count);
  void gather(const char* data, std::size_t count);
  void startBlock();
  int writeAll(const char* data, std::size_t count);
  int writeToFile(const char* data, std::size_t count);
  int drain();
  int waitForCommand();
  void endCommand();
  int fail(int hostErrno);
  int reportKept();
  // Whether the bytes gathered first have waited their 50 ms. The exact clock costs a look at the
  // processor's time counter, too much for every line; the coarse one, which lags it by at most
  // its lag, says when the exact clock can be over the mark at all, and until then it is not read.
  bool gatheringOver() const {
    timespec ts{};
    ::clock_gettime(coarseClock_, &ts);
    if (std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec < lookAtClockFrom_) [[likely]] return false;
    return gatheredLongEnough();
  }
  bool gatheredLongEnough() const;
  // gatherShort's look at whether the block has waited its 50 ms: true when it has. Else the lines
  // that came since the last look tell how many more may come before the next one.
  bool lookAtTheClock();

  UniqueFd fd_;
  RawLine line_;  // a tty's settings, given back before the descriptor closes
  const DeviceWaits& waits_;
  SigpipeHold& held_;
  pid_t command_ = -1;  // the printer command, also its process group
  std::string commandText_;  // as set, for the reason of its failure
  // The reading end of the command's standard error, where that is captured, and the waits of
  // a write that read it meanwhile.
  UniqueFd errors_;
  DeviceWaits readingErrors_;
  std::string lastErrorLine_;
  std::string errorLine_;  // the line being read
  // What the errno of the first fault does not say, and the errno to give with it (0: none).
  std::string detail_;
  int detailErrno_ = 0;
  std::string pendingCommand_;  // the spooler's command, started by the first write
  std::unique_ptr<Utf8FromShiftJis> toUtf8_;  // the default printer's text, on its way to UTF-8
  std::string converted_;
  bool committed_ = false;  // nothing written since the last commit
  bool wroteOnce_ = false;
  int failure_ = 0;       // the first fault met: nothing more is written or waited for
  int kept_ = 0;          // a fault met in writing out, not reported yet
  std::unique_ptr<char[]> gathered_;  // 64 KiB once the first bytes are gathered
  std::size_t gatheredCount_ = 0;
  std::size_t blockSize_ = 0;  // of the block being gathered: 64 KiB at most
  // The room left in the gathering for gatherShort: none but while bytes are gathered, no fault
  // has been met or kept and the bytes go as they are.
  std::size_t shortRoom_ = 0;
  std::int64_t gatheredSince_ = 0;
  clockid_t coarseClock_ = CLOCK_MONOTONIC;  // read for every gathered write
  std::int64_t lookAtClockFrom_ = 0;          // by the coarse clock: the exact one is read from here on
  // gatherShort reads the clock at this many lines from its last look (1: at the next line),
  // which was at `lastLook_` by the coarse clock, `linesLooked_` lines after the one before.
  int linesToLook_ = 1;
  int linesLooked_ = 1;
  std::int64_t lastLook_ = 0;
  std::int64_t lastTaken_ = 0;  // when the device was last seen taking bytes
  // A printer that is a regular file: where its end is, and the disk space set aside past it
  // (only the reservation of the write-behind serves; it gathers nothing here).
  bool regularFile_ = false;
  bool reserving_ = true;  // until the host refuses to set space aside
  std::uint64_t fileEnd_ = 0;
  WriteBehind space_;
};

}  // namespace kavrin::platform
