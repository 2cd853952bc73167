#include "console/line_editor.hpp"

#include "failure.hpp"

namespace kavrin::console {

// Interim editor: typing, BS and RETURN.
std::uint8_t LineEditor::nextConsoleByte() {
  auto& machine = screen_.machine();
  for (;;) {
    if (auto b = machine.directInput()) return *b;
    breakWatch_.checkBreak();
    if (auto b = machine.waitInput()) return *b;
    breakWatch_.breakEnding();
  }
}

bool LineEditor::nextRedirectedByte(std::uint8_t& byte) {
  char c = 0;
  const auto got = screen_.machine().files().read(platform::STDIN_HANDLE, &c, 1);
  if (!got.ok() || got.value == 0) return false;
  byte = static_cast<std::uint8_t>(c);
  return true;
}

std::string LineEditor::readLine(std::string_view prompt) {
  screen_.showText(prompt);
  std::string line;
  const bool redirected = screen_.inputRedirected();
  if (!redirected) specialKeys_.load();
  for (;;) {
    std::uint8_t b = 0;
    if (redirected) {
      if (!nextRedirectedByte(b)) raiseFailure(INPUT_PAST_END);
      if (b == 0x0A) b = 0x0D;
    } else {
      b = nextConsoleByte();
    }
    if (b == 0x0D) break;
    if (b == 0x03) breakWatch_.breakEnding();
    if (b == 0x08) {
      if (!line.empty()) line.pop_back();
      continue;
    }
    if (b < 0x20 || line.size() >= INPUT_LINE_LIMIT) continue;
    line.push_back(static_cast<char>(b));
    screen_.writeByte(b);
  }
  screen_.lineEnd();
  screen_.showCursor(CursorForm::BLOCK);
  if (screen_.outputRedirected()) screen_.echoToOutput(line);
  return line;
}

}  // namespace kavrin::console
