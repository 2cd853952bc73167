#include "platform/host/terminal/raw_mode.hpp"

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
  // Output processing stays as the user had it: the frames position every cell themselves.
  // A read returns at once with what is there; poll() does the waiting.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  return settings;
}

}  // namespace kavrin::platform
