// The controlling terminal on both sides of the emulated machine: text memory mirrored onto it
// (only changed cells, one write per update, at most about 60 updates a second while output
// streams), its key sequences decoded into PC-98 key events, its bell (inside the next update's
// write). Every change made to the terminal (raw mode, auto-wrap, cursor form, colours) is undone
// by the destructor, on every path.
// With no controlling terminal nothing is shown and no key ever comes.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>

#include "platform/host/host_settings.hpp"
#include "platform/machine/machine.hpp"

namespace kavrin::platform {

class PlainLines;

// How long an Esc with nothing after it waits before it counts as the Esc key: `setting` is the
// value of KAVRIN_ESCDELAY, whole milliseconds (0 to 10000) as in ncurses' ESCDELAY; unset or
// anything else, 100 ms.
std::chrono::milliseconds loneEscTimeout(const char* setting);

// How wide the terminal draws East Asian Ambiguous characters as KAVRIN_AMBIWIDTH sets it: 1 or 2;
// unset or anything else, nothing (measured at attach).
std::optional<int> ambiguousWidthSetting(const char* setting);

class HostTerminal final : public MachineHost {
 public:
  // `breakRequest` is set by SIGINT, SIGTERM and SIGHUP while the terminal is held; `settings`
  // give the terminal's entry (TERM), its codeset (the locale variables) and KAVRIN_ESCDELAY,
  // KAVRIN_AMBIWIDTH and KAVRIN_PLAIN, all taken at construction; `beforeWait` runs before every
  // update that is forced (before a wait and at the end), so that redirected standard output is
  // written out in order.
  HostTerminal(volatile std::sig_atomic_t& breakRequest, const HostSettings& settings, std::function<void()> beforeWait);
  ~HostTerminal() override;
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  // Before the screen is set up: raw mode on, auto-wrap off; the text mode chosen from the
  // terminal's rows (25 lines from 25 rows on, else 20). On a UTF-8 terminal, unless
  // KAVRIN_AMBIWIDTH says, the width of an ambiguous-width character is measured with the
  // cursor-position question (short timeout), and the display controller's cursor and the
  // console's cursor are put where the terminal's cursor stood; without that question or an
  // answer to it, they start at row 1 column 1.
  // Run as lines (see PlainLines) none of that happens: the terminal is left in its own modes and
  // never drawn on, and its keys are its line discipline's.
  void attach(Machine& machine);
  // The text between the tool and the terminal when the run goes as lines: KAVRIN_PLAIN=1, or a
  // terminal without cursor addressing. Null when the screen is drawn.
  std::shared_ptr<PlainLines> plainLines() const;

  void present(bool now) override;
  void pollKeys(Keyboard& keyboard, int waitMilliseconds) override;
  // pollKeys that also ends once `fd` is ready for `events` (poll's), in the same wait: one
  // blocking wait on both, so that a wait for a silent pipe or a device wakes for nothing but a
  // key, a signal, the descriptor or the end of `waitMilliseconds` (WAIT_FOR_KEY: no end). True
  // when `fd` is ready (or in error). Without a terminal, the wait is on `fd` alone.
  bool pollKeysOr(Keyboard& keyboard, int fd, short events, int waitMilliseconds);
  bool keyboardGone() override;
  // The first stop signal (SIGINT, SIGTERM, SIGHUP) that came while the terminal is held, or 0.
  const volatile std::sig_atomic_t& stopSignal() const;
  void bell() override;
  // SIGINT an interrupt, SIGHUP or the terminal gone a hang-up, SIGTERM a termination.
  BreakCause breakCause() override;
  // The terminal's cursor to column 1 of the first row below every row that shows something and
  // below the cursor's own row unless it stands at column 1; a terminal too short scrolls.
  void handOver() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrin::platform
