// SIGPIPE held back for one write to a pipe or device, whatever its disposition in the process.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace kavrin::platform {

// Blocks SIGPIPE for one write to a pipe or device, so that a reader that went away gives EPIPE
// instead of ending the process; a SIGPIPE that the write raised is taken back before the mask
// is restored. Nothing process-wide is changed, so this holds whatever the terminal layer does
// with the signal's disposition.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHold() {
    if (broken_ && !alreadyPending_) {
      const timespec noWait{};
      while (sigtimedwait(&pipe_, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;
  void noteBrokenPipe() { broken_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool alreadyPending_ = false;
  bool broken_ = false;
};

}  // namespace kavrin::platform
