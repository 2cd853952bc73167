// Raw mode of a terminal, held by an object: every key arrives as its bytes, at once and unechoed,
// with nothing taken by the line discipline (Ctrl-C is the byte 03h, Ctrl-S and Ctrl-Q are keys,
// CR stays CR). The saved settings come back when the object goes, on every path.
#pragma once

#include <termios.h>

#include <atomic>
#include <csignal>
#include <string_view>

#include "platform/host/signals.hpp"

namespace kavrin::platform {

class RawMode {
 public:
  // Puts `fd` into raw mode; active() tells whether that worked (not a terminal, say).
  explicit RawMode(int fd);
  ~RawMode() { restore(); }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  bool active() const { return active_.load(); }
  // The settings found at construction, back on the terminal; later calls do nothing.
  void restore();

  // For a signal handler, while the object lives: the saved settings back on the terminal for a
  // stop, and raw mode again after it, from the settings the terminal has then (the shell may
  // have changed them meanwhile). Only calls that are safe in a handler; each is harmless twice.
  void giveBack();
  void takeAgain();

  // The raw form of `settings`: what the constructor applies.
  static termios raw(termios settings);

 private:
  int fd_;
  // The handlers read both: the settings are written before the flag says they are there, and the
  // flag is a lock-free atomic, so a handler never sees it set over settings half written.
  termios saved_{};
  std::atomic<bool> active_{false};
  static_assert(std::atomic<bool>::is_always_lock_free);
  volatile std::sig_atomic_t givenBack_ = 0;
};

// The terminal as the signal handlers give it back and take it again while raw mode is in force:
// its hook, registered with the process's signals from attach until the terminal is
// given back for good.
struct HeldTerminal {
  int fd;
  RawMode* rawMode;
  std::string_view enter;  // sent when the terminal is taken again
  std::string_view leave;  // sent before it is given back
  // Where the shell goes on after a stop or a fatal signal: the terminal row below everything
  // shown (past `rows`: that many line feeds at the last row), kept current by each update.
  const std::atomic<int>* shellRow;
  const std::atomic<int>* rows;

  // The hook that does it: `leave` gives the terminal back, `resume` takes it again.
  SignalHook hook() const;
};

}  // namespace kavrin::platform
