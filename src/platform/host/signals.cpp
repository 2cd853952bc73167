#include "platform/host/signals.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

namespace kavrin::platform {

namespace {

// The guard in force, for the handler, which has no other way to reach it. A lock-free atomic
// is one of the few things a handler may read.
std::atomic<const SignalGuard::Flags*> current{nullptr};
static_assert(std::atomic<const SignalGuard::Flags*>::is_always_lock_free);

// The rooms' hooks in force, each slot empty (null) or one hook, read by the handlers as they
// stand: a slot is taken and given up in one atomic step.
std::array<std::atomic<const SignalHook*>, SIGNAL_HOOK_ROOM> hooks{};
static_assert(std::atomic<const SignalHook*>::is_always_lock_free);

// The guard in force, for the main flow alone: the first hook added under it has it set the
// fatal signals' handlers.
SignalGuard* guardInForce = nullptr;

bool anyHook() {
  for (const auto& slot : hooks) {
    if (slot.load() != nullptr) return true;
  }
  return false;
}

// The signals besides the stops whose default ends the process (SIGKILL cannot be caught).
constexpr int FATAL_SIGNALS[] = {SIGQUIT, SIGILL,    SIGTRAP,   SIGABRT, SIGBUS, SIGFPE,
                                 SIGUSR1, SIGSEGV,   SIGUSR2,   SIGALRM, SIGXCPU, SIGVTALRM,
                                 SIGPROF, SIGIO,     SIGSYS,
#ifdef SIGSTKFLT
                                 SIGSTKFLT,
#endif
#ifdef SIGPWR
                                 SIGPWR,
#endif
};

// Only calls that are safe in a handler from here on.

void leaveHooks() {
  for (const auto& slot : hooks) {
    if (const SignalHook* hook = slot.load(); hook != nullptr && hook->leave != nullptr) hook->leave(hook->context);
  }
}

void endHooks() {
  for (const auto& slot : hooks) {
    if (const SignalHook* hook = slot.load(); hook != nullptr && hook->end != nullptr) hook->end(hook->context);
  }
}

// True when a hook took something again.
bool resumeHooks() {
  bool resumed = false;
  for (const auto& slot : hooks) {
    if (const SignalHook* hook = slot.load(); hook != nullptr && hook->resume != nullptr) {
      hook->resume(hook->context);
      resumed = true;
    }
  }
  return resumed;
}

void takeAgainFromHandler(const SignalGuard::Flags& flags) {
  *flags.givenBack = 0;
  if (resumeHooks()) *flags.continued = 1;
}

void stopHere(const SignalGuard::Flags& flags, const struct sigaction& ours) {
  leaveHooks();
  *flags.givenBack = 1;
  // The default action of SIGTSTP stops the process; it is blocked inside this handler, so it
  // is raised and then let through. In an orphaned process group the kernel discards it, and the
  // run simply goes on.
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  std::raise(SIGTSTP);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigset_t before;
  pthread_sigmask(SIG_UNBLOCK, &tstp, &before);
  // Here the process has been continued (or was never stopped).
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  // What was given back is taken again once per stop. The continue's own handler does it: it ran
  // inside the unblock above, or runs as soon as the main flow lets SIGCONT in again (it is held
  // off around a wait). Only a stop that never happened (an orphaned process group: no SIGCONT
  // comes) takes it here.
  if (*flags.givenBack == 0) return;
  sigset_t pending;
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1) return;
  takeAgainFromHandler(flags);
}

extern "C" void onSignal(int signal) {
  const int savedErrno = errno;
  const SignalGuard::Flags* flags = current.load();
  if (flags != nullptr) {
    if ((signal == SIGINT || signal == SIGTERM || signal == SIGHUP) && *flags->stopSignal == 0) *flags->stopSignal = signal;
    switch (signal) {
      case SIGTERM:
      case SIGHUP:
        *flags->stopFromOutside = 1;
        *flags->breakRequest = 1;
        break;
      case SIGINT:
        *flags->breakRequest = 1;
        break;
      case SIGWINCH:
        *flags->resized = 1;
        break;
      case SIGCONT:
        takeAgainFromHandler(*flags);
        break;
      default:
        break;
    }
  }
  errno = savedErrno;
}

extern "C" void onStop(int) {
  const int savedErrno = errno;
  if (const SignalGuard::Flags* flags = current.load()) {
    struct sigaction ours {};
    sigaction(SIGTSTP, nullptr, &ours);
    stopHere(*flags, ours);
  }
  errno = savedErrno;
}

extern "C" void onFatal(int signal, siginfo_t* info, void*) {
  // Where the next disposition lets the process go on, it finds errno as it left it.
  const int savedErrno = errno;
  // What the rooms leave behind goes first (a temporary listing's name), then what they hold goes
  // back (the terminal to the shell).
  endHooks();
  leaveHooks();
  const SignalGuard::Flags* flags = current.load();
  struct sigaction next {};
  next.sa_handler = SIG_DFL;
  sigemptyset(&next.sa_mask);
  if (flags != nullptr && flags->previous != nullptr) {
    const struct sigaction& previous = flags->previous[signal];
    // An outer guard's handler would only come back here: the default is what it stands for.
    const bool outerGuard = (previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction == onFatal;
    if (!outerGuard) next = previous;
  }
  sigaction(signal, &next, nullptr);
  // A fault the processor raised comes again when the handler returns, now to the previous
  // disposition; one that was sent is sent again, to be taken when the handler returns. Only the
  // fault signals come from the processor: the kernel sends others with a positive code too (a
  // CPU-time limit's SIGXCPU).
  const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP;
  if (!fault || info == nullptr || info->si_code <= 0) std::raise(signal);
  errno = savedErrno;
}

}  // namespace

bool addSignalHook(const SignalHook* hook) {
  for (const auto& slot : hooks) {
    if (slot.load() == hook) return true;
  }
  // The handlers first: a fatal signal that comes before the hook is in place ends the process
  // as it would have without them.
  if (guardInForce != nullptr) guardInForce->installFatal();
  for (auto& slot : hooks) {
    const SignalHook* empty = nullptr;
    if (slot.compare_exchange_strong(empty, hook)) return true;
  }
  return false;
}

void removeSignalHook(const SignalHook* hook) {
  for (auto& slot : hooks) {
    const SignalHook* held = hook;
    if (slot.compare_exchange_strong(held, nullptr)) return;
  }
}

SignalGuard::SignalGuard(volatile std::sig_atomic_t& breakRequest)
    : flags_{&breakRequest, &stopFromOutside_, &resized_, &continued_, &stopSignal_, &givenBack_, nullptr} {
  previousFlags_ = current.exchange(&flags_);
  previousGuard_ = std::exchange(guardInForce, this);
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
    const int signal = SIGNALS[i];
    // A stop or job control that the parent had ignored for kavrin (nohup, `trap '' INT`, the
    // background jobs of a shell without job control) stays ignored for the run, as the shell and
    // every other utility leave it: those are looked at before they are set; every other is set
    // and its disposition read in one call. The STOP key and Ctrl-C in raw mode are typed keys,
    // which this does not touch.
    const bool keptIgnored = signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGTSTP;
    if (keptIgnored) {
      sigaction(signal, nullptr, &previous_[i]);
      if (previous_[i].sa_handler == SIG_IGN) continue;
    }
    struct sigaction action {};
    action.sa_handler = signal == SIGTSTP ? onStop : onSignal;
    // A closed pipe on standard output must show as a failed write, not end the process; a
    // file-size limit as the full disk that EFBIG is taken for.
    if (signal == SIGPIPE || signal == SIGXFSZ) action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    // A stop must interrupt a blocking read or write, so that it comes back to the break check;
    // the others keep the file services' calls going.
    const bool stop = signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
    action.sa_flags = stop ? 0 : SA_RESTART;
    sigaction(signal, &action, keptIgnored ? nullptr : &previous_[i]);
  }
  // With no hook, a fatal signal's handler would only end the process as its disposition does: it
  // is set when the first hook comes (a start-up that meets the end of its input at the prompt,
  // without a terminal, sets none of those fifty).
  if (anyHook()) installFatal();
}

void SignalGuard::installFatal() {
  if (std::exchange(fatalSet_, true)) return;
  // An outer guard's handler that comes meanwhile finds the default for a signal not set yet.
  const struct sigaction blank {};
  fatalPrevious_.fill(blank);
  flags_.previous = fatalPrevious_.data();
  const auto install = [this](int signal) {
    if (signal <= 0 || signal >= NSIG) return;
    // Set, and the disposition it replaces read, in one call. A signal that was ignored is
    // ignored again at once: one that came in between found that disposition as the one to go
    // on with, and so was ignored all the same.
    struct sigaction action {};
    action.sa_sigaction = onFatal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    struct sigaction& was = fatalPrevious_[static_cast<std::size_t>(signal)];
    if (sigaction(signal, &action, &was) != 0) return;
    if (was.sa_handler == SIG_IGN) {
      sigaction(signal, &was, nullptr);
      return;
    }
    fatalInstalled_[static_cast<std::size_t>(signal)] = true;
  };
  for (const int signal : FATAL_SIGNALS) install(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) install(signal);
}

SignalGuard::~SignalGuard() {
  // A fatal signal's handler without a guard in force sets the default and raises the signal
  // again, which is what the default would have done: only another disposition is put back (the
  // one in force when the guard came), which spares the run some forty calls on its way out.
  for (std::size_t signal = 0; signal < fatalInstalled_.size(); ++signal) {
    if (!fatalInstalled_[signal]) continue;
    const bool wasDefault = (fatalPrevious_[signal].sa_flags & SA_SIGINFO) == 0 && fatalPrevious_[signal].sa_handler == SIG_DFL;
    if (!wasDefault) sigaction(static_cast<int>(signal), &fatalPrevious_[signal], nullptr);
  }
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) sigaction(SIGNALS[i], &previous_[i], nullptr);
  current.store(previousFlags_);
  guardInForce = previousGuard_;
}

sigset_t SignalGuard::flagSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT}) sigaddset(&set, signal);
  return set;
}

bool SignalGuard::takeResize() {
  if (resized_ == 0) return false;
  resized_ = 0;
  return true;
}

bool SignalGuard::takeContinued() {
  if (continued_ == 0) return false;
  continued_ = 0;
  return true;
}

}  // namespace kavrin::platform
