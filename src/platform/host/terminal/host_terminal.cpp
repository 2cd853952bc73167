// The controlling terminal behind the emulated machine. It leans on TerminalRenderer for what an
// update sends, on KeyDecoder for what the typed bytes mean, on RawMode and SignalGuard for the
// terminal's and the process's state; this file holds only the I/O and its timing: the throttles,
// the lone-Esc timeout, the cursor-position report at attach, and the terminal going away.
#include "platform/host/terminal/host_terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/host_fd.hpp"
#include "platform/host/signals.hpp"
#include "platform/host/terminal/key_decoder.hpp"
#include "platform/host/terminal/plain_lines.hpp"
#include "platform/host/terminal/raw_mode.hpp"
#include "platform/host/terminal/terminal_renderer.hpp"

namespace kavrin::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// About 60 updates a second while output streams; forced updates are never held back.
constexpr milliseconds UPDATE_INTERVAL{16};
// The record loop asks for keys far more often than anybody types; most of its asks are skipped.
constexpr milliseconds POLL_INTERVAL{10};
// An Esc with nothing after it for this long was the Esc key, not the start of a sequence: long
// enough for an arrow key split by a slow link, short enough not to be felt (as vim's ttimeoutlen).
constexpr milliseconds LONE_ESC_TIMEOUT{100};
// The longest wait that KAVRIN_ESCDELAY may set: beyond it the Esc key would seem dead.
constexpr milliseconds LONGEST_ESC_TIMEOUT{10000};
// How long attach waits for the terminal to say where its cursor stands.
constexpr milliseconds CURSOR_REPORT_WAIT{250};
constexpr std::string_view ASK_CURSOR_POSITION = "\x1b[6n";
// Drawn between two questions for the cursor at attach: how far it moves the cursor is how wide
// the terminal draws East Asian Ambiguous characters (a box-drawing piece, as the screen has many).
constexpr std::string_view AMBIGUOUS_PROBE = "\xE2\x94\x80";  // ─ U+2500
// Fewer terminal rows than this and the machine runs in its 20-line text mode.
constexpr int ROWS_FOR_25_LINES = 25;

constexpr timespec NO_TIME{0, 0};

// A cell that shows nothing: hidden, or a blank (or empty word) neither reversed nor underlined.
bool showsNothing(std::uint16_t character, std::uint16_t attribute) {
  constexpr std::uint16_t SHOWN = 0x01;
  constexpr std::uint16_t REVERSE_OR_UNDERLINE = 0x04 | 0x08;
  if ((attribute & SHOWN) == 0) return true;
  const bool blank = character == BLANK_WORD || character == 0x0000;
  return blank && (attribute & REVERSE_OR_UNDERLINE) == 0;
}

int waitMilliseconds(Clock::duration d) {
  const auto ms = std::chrono::ceil<milliseconds>(d).count();
  return ms <= 0 ? 0 : static_cast<int>(ms);
}

struct CursorPosition {
  int row;
  int column;
};

// Finds a cursor-position report (ESC [ row ; column R) in `bytes` and takes it out, leaving
// whatever was typed around it.
std::optional<CursorPosition> takeCursorReport(std::string& bytes) {
  for (std::size_t start = bytes.find("\x1b["); start != std::string::npos; start = bytes.find("\x1b[", start + 1)) {
    std::size_t i = start + 2;
    int numbers[2] = {0, 0};
    bool ok = true;
    for (int n = 0; n < 2 && ok; ++n) {
      const std::size_t first = i;
      while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i - first < 5) {
        numbers[n] = numbers[n] * 10 + (bytes[i] - '0');
        ++i;
      }
      const char expected = n == 0 ? ';' : 'R';
      ok = i > first && i < bytes.size() && bytes[i] == expected;
      ++i;
    }
    if (!ok) continue;
    bytes.erase(start, i - start);
    return CursorPosition{numbers[0], numbers[1]};
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> ambiguousWidthSetting(const char* setting) {
  if (setting == nullptr) return std::nullopt;
  const std::string_view text(setting);
  if (text == "1") return 1;
  if (text == "2") return 2;
  return std::nullopt;
}

milliseconds loneEscTimeout(const char* setting) {
  if (setting == nullptr) return LONE_ESC_TIMEOUT;
  const std::string_view text(setting);
  int value = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < 0 ||
      milliseconds(value) > LONGEST_ESC_TIMEOUT) {
    return LONE_ESC_TIMEOUT;
  }
  return milliseconds(value);
}

struct HostTerminal::Impl {
  Impl(volatile std::sig_atomic_t& request, const HostSettings& settings, std::function<void()> wait)
      : breakRequest(request),
        beforeWait(std::move(wait)),
        signals(request),
        codeset(localeCodeset(settings)),
        capabilities(capabilitiesOf(tty.get(), settings["TERM"])),
        plainLines(runsAsLines(plainModeSetting(settings["KAVRIN_PLAIN"]), capabilities)
                       ? std::make_shared<PlainLines>(codeset, capabilities.keys)
                       : nullptr),
        ambiguousSetting(ambiguousWidthSetting(settings["KAVRIN_AMBIWIDTH"])),
        escTimeout(loneEscTimeout(settings["KAVRIN_ESCDELAY"])) {
    // Only a terminal that the screen is drawn on has a shadow of its cells and keys to decode: a
    // run without one (redirected, or as lines) builds neither and never touches their pages.
    if (tty.get() >= 0 && !plainLines) {
      renderer.emplace(codeset, capabilities);
      decoder.emplace(codeset, capabilities.keys);
    }
  }
  // The terminal's capabilities, from its terminfo entry: read once, before anything is sent.
  static TerminalCapabilities capabilitiesOf(int fd, const char* term) {
    return fd < 0 ? TerminalCapabilities{} : lookUpCapabilities(term, fd);
  }
  ~Impl() {
    // From here the give-back is this object's, on its way out, and no handler's.
    heldHook.reset();
    // The final update went out with Machine::finish; the terminal's cursor stays where the
    // console put it, so the shell goes on from there. A bell that no update took still rings.
    if (!entered || !usable()) return;
    ringPendingBells();
    writeAll(renderer->leave());
    // A run that ran out of memory was not handed over: the shell, and the report before it, go
    // on below what the last frame showed, as after a fatal signal.
    if (!handedOver) moveToRow(shellRow.load());
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  bool usable() const { return tty.get() >= 0 && !gone; }
  void markGone();
  bool writeAll(std::string_view bytes);
  void readSize();
  std::optional<CursorPosition> awaitCursorReport(Clock::time_point deadline);
  CursorPosition measureAmbiguousWidth();
  void attach(Machine& m);
  void present(bool now);
  // The update alone, without what goes before a forced one (see present).
  void draw(bool now);
  void pollKeys(Keyboard& keyboard, int wait, pollfd* other = nullptr);
  int pollTerminal(pollfd* requests, nfds_t count, int wait);
  void readInto(std::string& bytes, int wait, pollfd* other = nullptr);
  void deliver(Keyboard& keyboard, std::string_view bytes);
  void flushLoneEsc(Keyboard& keyboard, Clock::time_point now);
  void press(Keyboard& keyboard);
  void handOver();
  void moveToRow(int target);
  // A bell, after the cells shown before it: held for the next update where one will come.
  void ring();
  void ringPendingBells();
  void noteShownRows();
  int rowBelowShown() const;

  volatile std::sig_atomic_t& breakRequest;
  std::sig_atomic_t breakAfterLastWait = 0;
  std::function<void()> beforeWait;
  // Declared in the order of taking hold: the signals first, raw mode last, so that raw mode is
  // given back while the descriptor is still open and the handlers still in force.
  SignalGuard signals;
  // The controlling terminal, -1 when the process has none.
  UniqueFd tty{::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY)};
  std::optional<RawMode> rawMode;
  std::optional<HeldTerminal> heldTerminal;  // what the stop and fatal signals give back
  std::optional<HeldSignalHook> heldHook;    // and their hook for it
  std::atomic<int> shellRow{1};              // rowBelowShown() as of the last update, for them
  std::atomic<int> heldRows{TEXT_ROWS};      // the terminal's rows, for them
  // The codeset the terminal's text is sent and typed in.
  const TerminalCodeset codeset;
  const TerminalCapabilities capabilities;
  // Both there exactly when the terminal is drawn on: a descriptor and no plain lines.
  std::optional<TerminalRenderer> renderer;
  std::optional<KeyDecoder> decoder;
  // Where the run goes as lines, the text between the tool and the terminal; null otherwise.
  const std::shared_ptr<PlainLines> plainLines;
  // How wide the terminal draws an ambiguous-width character: KAVRIN_AMBIWIDTH, else measured at
  // attach on a UTF-8 terminal (the Japanese codesets have no such characters), else 1.
  const std::optional<int> ambiguousSetting;
  Machine* machine = nullptr;
  int rows = TEXT_ROWS;
  int columns = TEXT_COLUMNS;
  bool entered = false;
  bool handedOver = false;
  bool gone = false;
  std::string heldInput;  // keys typed while attach waited for the cursor report
  Clock::time_point lastUpdate{};
  Clock::time_point lastPoll{};
  Clock::time_point lastByte{};
  const milliseconds escTimeout;
  std::vector<KeyEvent> events;
  // Bells rung since the last update: they go out at the end of the next one.
  std::size_t pendingBells = 0;
  // Whether each text row (index row - 1) shows something, as of the last update; only the rows
  // that an update finds changed are looked at again.
  std::array<bool, TEXT_ROWS> rowShows{};
};

void HostTerminal::Impl::markGone() {
  gone = true;
  // A record loop ends at its next break check, and no prompt waits for a key that cannot come.
  breakRequest = 1;
}

bool HostTerminal::Impl::writeAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = retryInterrupted([&] { return ::write(tty.get(), bytes.data(), bytes.size()); });
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else {
      markGone();
      return false;
    }
  }
  return true;
}

void HostTerminal::Impl::readSize() {
  winsize size{};
  if (::ioctl(tty.get(), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  rows = size.ws_row;
  columns = size.ws_col;
  heldRows.store(rows);
}

std::optional<CursorPosition> HostTerminal::Impl::awaitCursorReport(Clock::time_point deadline) {
  for (;;) {
    if (auto position = takeCursorReport(heldInput)) return position;
    const auto now = Clock::now();
    if (now >= deadline || gone) return std::nullopt;
    readInto(heldInput, waitMilliseconds(deadline - now));
  }
}

// Where the terminal's cursor stands (row 1 column 1 without an answer), and how wide it draws
// an ambiguous-width character: one is drawn there and the cursor asked for again in the same
// write; a cursor two columns on makes the renderer draw for a wide terminal. The character
// stands until the first update clears the screen. Answers that did not come in time may still
// come: the key decoder drops them, so that none is taken for a key (ESC [ 1 ; 2 R, the cursor on
// row 1, is also Shift+F3).
CursorPosition HostTerminal::Impl::measureAmbiguousWidth() {
  const CursorPosition topLeft{1, 1};
  std::string question(ASK_CURSOR_POSITION);
  question.append(AMBIGUOUS_PROBE).append(ASK_CURSOR_POSITION);
  if (!writeAll(question)) return topLeft;
  const auto deadline = Clock::now() + CURSOR_REPORT_WAIT;
  const std::optional<CursorPosition> at = awaitCursorReport(deadline);
  const std::optional<CursorPosition> after = at ? awaitCursorReport(deadline) : std::nullopt;
  decoder->dropLateReports(!at ? 2 : !after ? 1 : 0);
  if (!at) return topLeft;
  if (after && after->row == at->row && after->column == at->column + 2) renderer->setAmbiguousWide(true);
  return *at;
}

void HostTerminal::Impl::attach(Machine& m) {
  machine = &m;
  if (tty.get() < 0 || plainLines) return;
  rawMode.emplace(tty.get());
  entered = true;
  if (!writeAll(renderer->enter())) return;
  heldTerminal = HeldTerminal{tty.get(), &*rawMode, renderer->enter(), renderer->leave(), &shellRow, &heldRows};
  heldHook.emplace(heldTerminal->hook());
  readSize();
  auto& display = m.display();
  const std::uint8_t mode = display.crtGetMode();
  display.crtSetMode(rows < ROWS_FOR_25_LINES ? static_cast<std::uint8_t>(mode | TEXT_MODE_20_LINES)
                                              : static_cast<std::uint8_t>(mode & ~TEXT_MODE_20_LINES));
  // The terminal is asked only where its answer decides the width: the Japanese codesets have no
  // ambiguous-width characters. Where it is not asked, the screen starts at the top left.
  if (ambiguousSetting) renderer->setAmbiguousWide(*ambiguousSetting == 2);
  const bool ask = !ambiguousSetting && codeset == TerminalCodeset::UTF8;
  const CursorPosition at = ask ? measureAmbiguousWidth() : CursorPosition{1, 1};
  display.setCursorCell(TextMemory::cell(std::clamp(at.row, 1, display.rows()), std::clamp(at.column, 1, TEXT_COLUMNS)));
  m.consoleDriver().takeCursorFromDisplay();
  // What the terminal shows now is not known: the first update paints every cell.
  renderer->invalidate();
}

void HostTerminal::Impl::present(bool now) {
  if (now && beforeWait) beforeWait();
  draw(now);
}

void HostTerminal::Impl::draw(bool now) {
  if (!usable() || machine == nullptr || plainLines) return;
  // Back from a stop, the terminal shows what the shell left there; a resize meanwhile is
  // read with the same call.
  const bool resized = signals.takeResize();
  if (signals.takeContinued() || resized) {
    readSize();
    renderer->invalidate();
  }
  const auto t = Clock::now();
  if (!now && t - lastUpdate < UPDATE_INTERVAL) return;
  lastUpdate = t;
  const Display& display = machine->display();
  const ScreenState state{machine->textMemory(), display.rows(), display.cursorCell(), display.cursorShape(),
                          machine->consoleDriver().cursorShown()};
  const std::string_view bytes = renderer->update(state, rows, columns, std::exchange(pendingBells, 0));
  noteShownRows();
  if (bytes.empty()) return;
  writeAll(bytes);
  shellRow.store(rowBelowShown());
}

void HostTerminal::Impl::ring() {
  if (!usable()) return;
  // Without the screen drawn no update comes to take the bell along.
  if (!entered || machine == nullptr) {
    writeAll(capabilities.bell);
    return;
  }
  ++pendingBells;
}

// The bells that no update took, a few writes at most and without allocating (a run that ran out
// of memory ends here too).
void HostTerminal::Impl::ringPendingBells() {
  const std::string& bell = capabilities.bell;
  std::array<char, 256> chunk{};
  while (pendingBells > 0 && !bell.empty() && bell.size() <= chunk.size()) {
    std::size_t filled = 0;
    for (; pendingBells > 0 && filled + bell.size() <= chunk.size(); --pendingBells, filled += bell.size()) {
      std::memcpy(chunk.data() + filled, bell.data(), bell.size());
    }
    if (!writeAll(std::string_view(chunk.data(), filled))) break;
  }
  pendingBells = 0;
}

void HostTerminal::Impl::noteShownRows() {
  const TextMemory& memory = machine->textMemory();
  const std::array<bool, TEXT_ROWS>& changed = renderer->changedRows();
  for (std::size_t r = 0; r < changed.size(); ++r) {
    if (!changed[r]) continue;
    const auto first = r * TEXT_COLUMNS;
    bool shows = false;
    for (std::size_t i = first; i < first + TEXT_COLUMNS && !shows; ++i) {
      shows = !showsNothing(memory.characters[i], memory.attributes[i]);
    }
    rowShows[r] = shows;
  }
}

// Waits up to `wait` milliseconds (WAIT_FOR_KEY: without a limit) for the terminal's bytes. The
// signals that set a flag are held off while the flags are looked at and let in only inside
// the wait itself, so a stop or a resize that comes just before it cannot be slept through. A
// break request already standing at the end of the last wait is left to whoever waits on (the
// key prompt waits for a key whatever it says).
int HostTerminal::Impl::pollTerminal(pollfd* requests, nfds_t count, int wait) {
  if (wait == 0) return ::poll(requests, count, 0);
  const sigset_t flagSignals = SignalGuard::flagSignals();
  sigset_t open;
  pthread_sigmask(SIG_BLOCK, &flagSignals, &open);
  const bool newBreak = breakRequest != 0 && breakAfterLastWait == 0;
  const bool flagged = newBreak || signals.resizePending() || signals.continuedPending() || signals.stoppedFromOutside();
  timespec limit{wait / 1000, static_cast<long>(wait % 1000) * 1'000'000L};
  const int ready = ::ppoll(requests, count, flagged ? &NO_TIME : wait < 0 ? nullptr : &limit, &open);
  const int error = errno;
  breakAfterLastWait = breakRequest;
  pthread_sigmask(SIG_SETMASK, &open, nullptr);
  errno = error;
  return ready;
}

// With `other`, its descriptor is waited on in the same call and its revents set; the terminal is
// left out of the wait once it is gone.
void HostTerminal::Impl::readInto(std::string& bytes, int wait, pollfd* other) {
  pollfd requests[2] = {{usable() && !plainLines ? tty.get() : -1, POLLIN, 0}, other != nullptr ? *other : pollfd{-1, 0, 0}};
  const int ready = pollTerminal(requests, other != nullptr ? 2 : 1, wait);
  if (other != nullptr) other->revents = ready > 0 ? requests[1].revents : 0;
  pollfd& request = requests[0];
  if (ready < 0) {
    // A signal woke the wait: the caller looks at the break request and the stop flags.
    if (errno != EINTR && errno != EAGAIN) markGone();
    return;
  }
  if (ready == 0 || request.fd < 0) return;
  if ((request.revents & POLLIN) == 0) {
    if ((request.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) markGone();
    return;
  }
  char buffer[4096];
  const ssize_t n = ::read(tty.get(), buffer, sizeof buffer);
  if (n > 0) {
    bytes.append(buffer, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    // Readable with nothing to read is the end of the terminal (hung up); EIO the same.
    markGone();
  }
}

void HostTerminal::Impl::press(Keyboard& keyboard) {
  for (const KeyEvent& event : events) {
    // A typed character with no Shift_JIS form cannot be typed on the machine: it beeps.
    if (event.scanCode == SCAN_CHARACTER && event.text.empty()) {
      ring();
    } else {
      keyboard.press(event);
    }
  }
  events.clear();
}

void HostTerminal::Impl::deliver(Keyboard& keyboard, std::string_view bytes) {
  if (bytes.empty()) return;
  lastByte = Clock::now();
  decoder->feed(bytes, events);
  press(keyboard);
}

void HostTerminal::Impl::flushLoneEsc(Keyboard& keyboard, Clock::time_point now) {
  if (!decoder->hasPending() || now - lastByte < escTimeout) return;
  decoder->flushPending(events);
  press(keyboard);
}

void HostTerminal::Impl::pollKeys(Keyboard& keyboard, int wait, pollfd* other) {
  // Run as lines, the terminal's bytes are standard input's, read a line at a time: only the
  // other descriptor is waited on.
  if (!usable() || plainLines) {
    std::string none;
    if (other != nullptr) readInto(none, wait, other);
    return;
  }
  if (!heldInput.empty()) {
    const std::string held = std::move(heldInput);
    heldInput.clear();
    deliver(keyboard, held);
  }
  auto now = Clock::now();
  if (wait == 0 && other == nullptr && now - lastPoll < POLL_INTERVAL) return;
  if (decoder->hasPending()) {
    const int escWait = waitMilliseconds(lastByte + escTimeout - now);
    wait = wait < 0 ? escWait : std::min(wait, escWait);
  }
  std::string bytes;
  readInto(bytes, wait, other);
  deliver(keyboard, bytes);
  now = Clock::now();
  flushLoneEsc(keyboard, now);
  lastPoll = now;
}

// The terminal row on which the shell goes on: column 1 of the row below every row that shows
// something and below the cursor, counted in the terminal's rows (it may lie past the last). Of
// text memory as the last update showed it.
int HostTerminal::Impl::rowBelowShown() const {
  // Text rows from `top` on stand in the terminal's rows from its first on.
  const int top = renderer->topRow();
  const int lastInView = std::min(machine->display().rows(), top + rows - 1);
  int lastShown = top - 1;
  for (int r = top; r <= lastInView; ++r) {
    if (rowShows[static_cast<std::size_t>(r - 1)]) lastShown = r;
  }
  const int cursorCell = machine->display().cursorCell();
  const int cursorRow = cursorCell / TEXT_COLUMNS + 1;
  const int cursorColumn = cursorCell % TEXT_COLUMNS + 1;
  return std::max(lastShown + 1, cursorColumn > 1 ? cursorRow + 1 : cursorRow) - top + 1;
}

void HostTerminal::Impl::handOver() {
  if (plainLines) {
    // The last line the terminal got may lack its end (after *Break*, say): the shell's starts afresh.
    if (plainLines->lineOpen()) (void)retryInterrupted([] { return ::write(STDOUT_FILENO, "\n", 1); });
    return;
  }
  if (!usable() || machine == nullptr) return;
  handedOver = true;
  moveToRow(rowBelowShown());
}

// Column 1 of the terminal's row `target`, without allocating (it also runs out of memory).
void HostTerminal::Impl::moveToRow(int target) {
  char place[16] = "\x1b[";
  char* const end = std::to_chars(place + 2, place + sizeof place - 3, std::clamp(target, 1, rows)).ptr;
  std::memcpy(end, ";1H", 3);
  if (!writeAll(std::string_view(place, static_cast<std::size_t>(end + 3 - place)))) return;
  // Below the terminal's last row: each line feed there scrolls it up by one.
  for (int r = rows; r < target && writeAll("\n"); ++r) {
  }
}

HostTerminal::HostTerminal(volatile std::sig_atomic_t& breakRequest, const HostSettings& settings,
                           std::function<void()> beforeWait)
    : impl_(std::make_unique<Impl>(breakRequest, settings, std::move(beforeWait))) {}

HostTerminal::~HostTerminal() = default;

void HostTerminal::attach(Machine& machine) { impl_->attach(machine); }

void HostTerminal::present(bool now) { impl_->present(now); }

void HostTerminal::pollKeys(Keyboard& keyboard, int waitMilliseconds) { impl_->pollKeys(keyboard, waitMilliseconds); }

bool HostTerminal::pollKeysOr(Keyboard& keyboard, int fd, short events, int waitMilliseconds) {
  pollfd other{fd, events, 0};
  // What the screen holds is shown before the wait, which may be long. Whatever a forced update
  // writes out first is what the caller is writing, so it is not asked for here.
  if (waitMilliseconds != 0) impl_->draw(true);
  impl_->pollKeys(keyboard, waitMilliseconds, &other);
  return other.revents != 0;
}

bool HostTerminal::keyboardGone() {
  return impl_->tty.get() < 0 || impl_->gone || impl_->signals.stoppedFromOutside();
}

const volatile std::sig_atomic_t& HostTerminal::stopSignal() const { return impl_->signals.stopSignal(); }

BreakCause HostTerminal::breakCause() {
  switch (impl_->signals.stopSignal()) {
    case SIGINT: return BreakCause::INTERRUPT;
    case SIGHUP: return BreakCause::HANGUP;
    case SIGTERM: return BreakCause::TERMINATION;
    default: return impl_->gone ? BreakCause::HANGUP : BreakCause::KEY;
  }
}

void HostTerminal::handOver() { impl_->handOver(); }

std::shared_ptr<PlainLines> HostTerminal::plainLines() const { return impl_->plainLines; }

void HostTerminal::bell() { impl_->ring(); }

}  // namespace kavrin::platform
