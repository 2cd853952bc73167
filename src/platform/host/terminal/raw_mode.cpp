#include "platform/host/terminal/raw_mode.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/host_fd.hpp"

namespace kavrin::platform {

RawMode::RawMode(int fd) : fd_(fd) {
  if (tcgetattr(fd_, &saved_) != 0) return;
  const termios settings = raw(saved_);
  // TCSANOW, not TCSAFLUSH: keys typed ahead while the tool was starting are kept, as the
  // machine's type-ahead would keep them.
  if (retryInterrupted([&] { return tcsetattr(fd_, TCSANOW, &settings); }) != 0) return;
  active_.store(true);
}

void RawMode::restore() {
  if (!active_.exchange(false)) return;
  // TCSADRAIN: what the tool wrote last (the terminal given back) goes out first, and keys typed
  // meanwhile stay for the shell.
  (void)retryInterrupted([&] { return tcsetattr(fd_, TCSADRAIN, &saved_); });
}

void RawMode::giveBack() {
  if (!active_ || givenBack_ != 0) return;
  givenBack_ = 1;
  (void)retryInterrupted([&] { return tcsetattr(fd_, TCSADRAIN, &saved_); });
}

void RawMode::takeAgain() {
  if (!active_) return;
  if (givenBack_ != 0) {
    givenBack_ = 0;
    (void)tcgetattr(fd_, &saved_);
  }
  const termios settings = raw(saved_);
  (void)retryInterrupted([&] { return tcsetattr(fd_, TCSANOW, &settings); });
}

termios RawMode::raw(termios settings) {
  // No break signal, no CR/LF translation, no parity strip, no XON/XOFF flow control.
  settings.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON | IXOFF);
  // No echo, no line editing, no signals from keys, no literal-next.
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  settings.c_cflag |= CS8;
  // Output processing stays as the user had it: the updates position every cell themselves.
  // A read returns at once with what is there; poll() does the waiting.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  return settings;
}

namespace {

// Only calls that are safe in a handler from here on.
void writeAllFromHandler(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

// The cursor to column 1 of `row`, scrolling the terminal up where that row lies below its last.
void moveToShellRowFromHandler(int fd, int row, int rows) {
  char bytes[32] = "\x1b[";
  std::size_t n = 2;
  char digits[12];
  std::size_t count = 0;
  for (int v = std::clamp(row, 1, std::max(rows, 1)); v > 0 && count < sizeof digits; v /= 10) {
    digits[count++] = static_cast<char>('0' + v % 10);
  }
  while (count > 0) bytes[n++] = digits[--count];
  bytes[n++] = ';';
  bytes[n++] = '1';
  bytes[n++] = 'H';
  writeAllFromHandler(fd, std::string_view(bytes, n));
  for (int r = rows; r < row; ++r) writeAllFromHandler(fd, "\n");
}

void giveBackFromHandler(const void* context) {
  const auto& terminal = *static_cast<const HeldTerminal*>(context);
  writeAllFromHandler(terminal.fd, terminal.leave);
  moveToShellRowFromHandler(terminal.fd, terminal.shellRow->load(), terminal.rows->load());
  terminal.rawMode->giveBack();
}

void takeAgainFromHandler(const void* context) {
  const auto& terminal = *static_cast<const HeldTerminal*>(context);
  terminal.rawMode->takeAgain();
  writeAllFromHandler(terminal.fd, terminal.enter);
}

}  // namespace

SignalHook HeldTerminal::hook() const { return {giveBackFromHandler, takeAgainFromHandler, nullptr, this}; }

}  // namespace kavrin::platform
