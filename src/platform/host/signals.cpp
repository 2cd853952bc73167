#include "platform/host/signals.hpp"

#include <atomic>

namespace kavrin::platform {

namespace {

// The guard in force, for the handler, which has no other way to reach it. A lock-free atomic
// is one of the few things a handler may read.
std::atomic<const SignalGuard::Flags*> current{nullptr};
static_assert(std::atomic<const SignalGuard::Flags*>::is_always_lock_free);

extern "C" void onSignal(int signal) {
  const SignalGuard::Flags* flags = current.load();
  if (flags == nullptr) return;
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
    default:
      break;
  }
}

}  // namespace

SignalGuard::SignalGuard(volatile std::sig_atomic_t& breakRequest)
    : flags_{&breakRequest, &stopFromOutside_, &resized_, &stopSignal_} {
  previousFlags_ = current.exchange(&flags_);
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) {
    struct sigaction action {};
    // A closed pipe on standard output must show as a failed write, not end the process.
    action.sa_handler = SIGNALS[i] == SIGPIPE ? SIG_IGN : onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted reads and writes keep the file services simple; poll() is never restarted, so a
    // wait for a key still wakes up when a stop comes.
    action.sa_flags = SA_RESTART;
    sigaction(SIGNALS[i], &action, &previous_[i]);
  }
}

SignalGuard::~SignalGuard() {
  for (std::size_t i = 0; i < SIGNALS.size(); ++i) sigaction(SIGNALS[i], &previous_[i], nullptr);
  current.store(previousFlags_);
}

sigset_t SignalGuard::flagSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : SIGNALS) {
    if (signal != SIGPIPE) sigaddset(&set, signal);
  }
  return set;
}

bool SignalGuard::takeResize() {
  if (resized_ == 0) return false;
  resized_ = 0;
  return true;
}

}  // namespace kavrin::platform
