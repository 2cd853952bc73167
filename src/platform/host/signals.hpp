// The host's signals while kavrin runs: they serve the whole process. A stop from outside
// (SIGINT, SIGTERM, SIGHUP; one ignored when kavrin started stays ignored) only sets the break
// request, so the run ends at its next break check with every destructor run and the terminal
// given back; SIGTERM and SIGHUP also mark that nobody is left to answer the key prompt, and the
// first stop signal is kept for the exit status.
// The stops are not restarted: a blocking host call that one interrupts comes back to the break
// check. SIGWINCH marks a resize that the terminal acts on at its next frame. SIGPIPE is ignored,
// so a closed pipe on standard output is a failed write, not the end of the process; SIGXFSZ too,
// so a file-size limit is met as the full disk it is. Those handlers set flags and nothing else.
//
// Job control and the signals that would end the process where they stand cannot wait for the
// main flow: what each room holds that must not be left so (the terminal in raw mode, a temporary
// listing under a name of its own) the room hands back itself, by a hook it registers here while
// it holds it. SIGTSTP gives back what is held and then stops the process as its default would;
// SIGCONT takes it again. Every other signal whose default ends the process ends it with that
// signal once the hooks ran, so the parent sees the true cause; one that was ignored when kavrin
// started stays ignored. Those handlers are set when the guard comes if a hook is in force, else
// when the first hook is added: without a hook they would change nothing. The previous
// dispositions come back in the destructor.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>

namespace kavrin::platform {

// A room's part in the handlers: each call, where there is one, is safe in a signal handler and
// gets `context`. `leave` runs before the process stops or ends by a signal, `resume` when it
// goes on after a stop (or is sent SIGCONT), `end` before it ends by a signal, ahead of every
// hook's `leave`.
struct SignalHook {
  void (*leave)(const void* context);
  void (*resume)(const void* context);
  void (*end)(const void* context);
  const void* context;
};

// A hook in force from here until removeSignalHook, whichever guard is in force (or none: a fatal
// signal that comes after the last guard went still runs them); added again, it is
// still there once. At most SIGNAL_HOOK_ROOM at a time; false when there is no room. Neither
// takes a lock: the handlers read the hooks as they stand.
inline constexpr std::size_t SIGNAL_HOOK_ROOM = 4;
bool addSignalHook(const SignalHook* hook);
void removeSignalHook(const SignalHook* hook);

// A hook held by an object: added at construction, removed when it goes.
class HeldSignalHook {
 public:
  explicit HeldSignalHook(const SignalHook& hook) : hook_(hook) { added_ = addSignalHook(&hook_); }
  ~HeldSignalHook() {
    if (added_) removeSignalHook(&hook_);
  }
  HeldSignalHook(const HeldSignalHook&) = delete;
  HeldSignalHook& operator=(const HeldSignalHook&) = delete;

 private:
  const SignalHook hook_;
  bool added_;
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

  // What the handler reaches through the guard in force; set before any handler is installed.
  struct Flags {
    volatile std::sig_atomic_t* breakRequest;
    volatile std::sig_atomic_t* stopFromOutside;
    volatile std::sig_atomic_t* resized;
    volatile std::sig_atomic_t* continued;
    volatile std::sig_atomic_t* stopSignal;
    volatile std::sig_atomic_t* givenBack;  // a stop ran the `leave` calls, no `resume` yet
    // By signal number, for the signals that end the process; null (every one the default) until
    // this guard sets their handlers.
    const struct sigaction* volatile previous;
  };

 private:
  friend bool addSignalHook(const SignalHook* hook);
  static constexpr std::array<int, 8> SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGPIPE, SIGXFSZ, SIGTSTP, SIGCONT};

  void installFatal();

  volatile std::sig_atomic_t stopFromOutside_ = 0;
  volatile std::sig_atomic_t resized_ = 0;
  volatile std::sig_atomic_t continued_ = 0;
  volatile std::sig_atomic_t stopSignal_ = 0;
  volatile std::sig_atomic_t givenBack_ = 0;
  // Cleared and filled only when the fatal signals' handlers are set: a run that sets none never
  // touches its ten KiB.
  std::array<struct sigaction, NSIG> fatalPrevious_;
  std::array<bool, NSIG> fatalInstalled_{};
  Flags flags_;
  const Flags* previousFlags_ = nullptr;
  SignalGuard* previousGuard_ = nullptr;
  bool fatalSet_ = false;  // the fatal signals' handlers are set
  std::array<struct sigaction, SIGNALS.size()> previous_{};
};

}  // namespace kavrin::platform
