// The host's signals while kavrin runs. A stop from outside (SIGINT, SIGTERM, SIGHUP) only sets
// the break request, so the run ends at its next break check with every destructor run and the
// terminal given back; SIGTERM and SIGHUP also mark that nobody is left to answer the key prompt,
// and the first stop signal is kept for the exit status. SIGWINCH marks a resize that the
// terminal acts on at its next frame. SIGPIPE is ignored, so a closed pipe on standard output is
// a failed write, not the end of the process. The handlers set flags and nothing else; the
// previous dispositions come back in the destructor.
#pragma once

#include <array>
#include <csignal>

namespace kavrin::platform {

class SignalGuard {
 public:
  // Installs the handlers; `breakRequest` is the one byte that the main flow's break check reads.
  explicit SignalGuard(volatile std::sig_atomic_t& breakRequest);
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  // True once SIGTERM or SIGHUP came: the run was stopped from outside and no key will come.
  bool stoppedFromOutside() const { return stopFromOutside_ != 0; }
  // The first of SIGINT, SIGTERM and SIGHUP that came, or 0.
  int stopSignal() const { return stopSignal_; }
  // True when the terminal changed its size since the last call.
  bool takeResize();
  // True when a resize waits to be taken; the flag stays.
  bool resizePending() const { return resized_ != 0; }
  // The signals whose handlers set a flag that a wait must not sleep through.
  static sigset_t flagSignals();

  // What the handler reaches through the guard in force; set before any handler is installed.
  struct Flags {
    volatile std::sig_atomic_t* breakRequest;
    volatile std::sig_atomic_t* stopFromOutside;
    volatile std::sig_atomic_t* resized;
    volatile std::sig_atomic_t* stopSignal;
  };

 private:
  static constexpr std::array<int, 5> SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGPIPE};

  volatile std::sig_atomic_t stopFromOutside_ = 0;
  volatile std::sig_atomic_t resized_ = 0;
  volatile std::sig_atomic_t stopSignal_ = 0;
  Flags flags_;
  const Flags* previousFlags_ = nullptr;
  std::array<struct sigaction, SIGNALS.size()> previous_{};
};

}  // namespace kavrin::platform
