// The host's signals while kavrin runs. A stop from outside (SIGINT, SIGTERM, SIGHUP) only sets
// the break request, so the run ends at its next break check with every destructor run and the
// terminal given back; SIGTERM and SIGHUP also mark that nobody is left to answer the key prompt,
// and the first stop signal is kept for the exit status.
// The stops are not restarted: a blocking host call that one interrupts comes back to the break
// check. SIGWINCH marks a resize that the terminal acts on at its next frame. SIGPIPE is ignored,
// so a closed pipe on standard output is a failed write, not the end of the process; SIGXFSZ too,
// so a file-size limit is met as the full disk it is. Those handlers set flags and nothing else.
//
// Job control and the signals that would end the process where they stand cannot wait for the
// main flow: their handlers give the terminal back themselves (one write and one tcsetattr, both
// safe in a handler). SIGTSTP then stops the process as its default would; SIGCONT takes the
// terminal again and marks a full repaint. Every other signal whose default ends the process
// ends it with that signal once the terminal is given back, so the parent sees the true cause;
// one that was ignored when kavrin started stays ignored. The previous dispositions come back in
// the destructor.
#pragma once

#include <array>
#include <atomic>
#include <csignal>
#include <string_view>

namespace kavrin::platform {

class RawMode;

// The terminal as the handlers give it back and take it again, while raw mode is in force.
struct HeldTerminal {
  int fd;
  RawMode* rawMode;
  std::string_view enter;  // sent when the terminal is taken again
  std::string_view leave;  // sent before it is given back
  // Where the shell goes on after a stop or a fatal signal: the terminal row below everything
  // shown (past `rows`: that many line feeds at the last row), kept current by each frame.
  const std::atomic<int>* shellRow;
  const std::atomic<int>* rows;
};

class SignalGuard {
 public:
  // Installs the handlers; `breakRequest` is the one byte that the main flow's break check reads.
  explicit SignalGuard(volatile std::sig_atomic_t& breakRequest);
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // True once SIGTERM or SIGHUP came: the run was stopped from outside and no key will come.
  bool stoppedFromOutside() const { return stopFromOutside_ != 0; }
  // The first of SIGINT, SIGTERM and SIGHUP that came, or 0; it stays.
  const volatile std::sig_atomic_t& stopSignal() const { return stopSignal_; }
  // True when the terminal changed its size since the last call.
  bool takeResize();
  // True when a resize or a continue after a stop waits to be taken; the flags stay.
  bool resizePending() const { return resized_ != 0; }
  bool continuedPending() const { return continued_ != 0; }
  // The signals whose handlers set a flag that a wait must not sleep through.
  static sigset_t flagSignals();
  // True when the process went on after a stop since the last call: the terminal shows
  // whatever the shell left there.
  bool takeContinued();
  // The terminal that the handlers give back (nullptr: none). Set once raw mode is in force and
  // cleared before it is given back for good.
  void hold(const HeldTerminal* terminal) { held_.store(terminal); }

  // What the handler reaches through the guard in force; set before any handler is installed.
  struct Flags {
    volatile std::sig_atomic_t* breakRequest;
    volatile std::sig_atomic_t* stopFromOutside;
    volatile std::sig_atomic_t* resized;
    volatile std::sig_atomic_t* continued;
    volatile std::sig_atomic_t* stopSignal;
    std::atomic<const HeldTerminal*>* held;
    const struct sigaction* previous;  // by signal number, for the signals that end the process
  };

 private:
  static constexpr std::array<int, 8> SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGPIPE, SIGXFSZ, SIGTSTP, SIGCONT};

  void installFatal();

  volatile std::sig_atomic_t stopFromOutside_ = 0;
  volatile std::sig_atomic_t resized_ = 0;
  volatile std::sig_atomic_t continued_ = 0;
  volatile std::sig_atomic_t stopSignal_ = 0;
  std::atomic<const HeldTerminal*> held_{nullptr};
  static_assert(std::atomic<const HeldTerminal*>::is_always_lock_free);
  std::array<struct sigaction, NSIG> fatalPrevious_{};
  std::array<bool, NSIG> fatalInstalled_{};
  Flags flags_;
  const Flags* previousFlags_ = nullptr;
  std::array<struct sigaction, SIGNALS.size()> previous_{};
};

}  // namespace kavrin::platform
