#include "platform/machine/machine.hpp"

#include <algorithm>
#include <cstdint>

namespace kavrin::platform {

Machine::Machine(MachineHost& host, DosFileService& files) : host_(host), files_(files), console_(memory_, display_) {
  console_.setBell(&Machine::ringBell, this);
}

void Machine::ringBell(void* context) { static_cast<Machine*>(context)->bell(); }

// The bell goes out with the host's next update, after the cells shown before it: a record loop
// that rings on every record keeps the host's frame rate, and a wait or the end shows it at once.
void Machine::bell() { host_.bell(); }

bool Machine::standardOutputRedirected() {
  if (!stdoutRedirected_) {
    stdoutRedirected_ = !isConsoleHandle(files_, STDOUT_HANDLE);
  }
  return *stdoutRedirected_;
}

void Machine::directOutput(std::uint8_t byte) {
  if (standardOutputRedirected()) {
    const char c = static_cast<char>(byte);
    // Like a write to a redirected handle by any DOS program: a full disk or a closed pipe behind
    // standard output does not stop the run.
    (void)files_.write(STDOUT_HANDLE, &c, 1);
    return;
  }
  // A bell leaves text memory as it is, and a write held back stays so.
  if (console_.onlyRings(byte)) {
    bell();
    return;
  }
  settle();
  console_.put(byte);
}

void Machine::directOutput(std::string_view bytes) {
  if (!standardOutputRedirected()) {
    for (const char c : bytes) directOutput(static_cast<std::uint8_t>(c));
    return;
  }
  while (!bytes.empty()) {
    const auto count = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), UINT16_MAX));
    (void)files_.write(STDOUT_HANDLE, bytes.data(), count);
    bytes.remove_prefix(count);
  }
}

void Machine::fastOutput(std::uint8_t byte) {
  settle();
  console_.put(byte);
}

std::optional<std::uint8_t> Machine::directInput() {
  if (!keyboard_.hasTypeAhead()) host_.pollKeys(keyboard_, 0);
  return keyboard_.takeTypeAhead();
}

std::optional<std::uint8_t> Machine::waitInput() {
  for (;;) {
    if (auto b = keyboard_.takeTypeAhead()) return b;
    if (host_.keyboardGone()) return std::nullopt;
    // Shown again after every wake-up, so that a resize is drawn while the wait goes on.
    host_.present(true);
    host_.pollKeys(keyboard_, WAIT_FOR_KEY);
  }
}

void Machine::awaitInput(int milliseconds) {
  if (keyboard_.hasTypeAhead()) return;
  host_.present(true);
  host_.pollKeys(keyboard_, milliseconds);
}

void Machine::serviceHost() {
  host_.present(false);
  host_.pollKeys(keyboard_, 0);
}

}  // namespace kavrin::platform
