// The text screen with standard output redirected: texts go to standard output as bytes, and a
// column counter stands in for the cursor, so that a text reaching past column 80 is wrapped with
// CR LF as the screen would wrap it.
#include <array>
#include <cstring>

#include "console/text_bytes.hpp"
#include "console/text_screen.hpp"

namespace kavrin::console {

using platform::isLeadByte;

void TextScreen::writeOutput(const char* bytes, std::uint16_t count) {
  // The result is ignored on purpose: a full disk behind standard output does not stop the run.
  (void)machine_.files().write(platform::STDOUT_HANDLE, bytes, count);
}

void TextScreen::showTextRedirected(std::string_view text, char* room) {
  const bool wrapFirst = outputColumn_ > SCREEN_COLUMNS;
  if (wrapFirst) outputColumn_ = 1;
  // A text without the control bytes that move the column (every listing line of an ordinary
  // record, and of a record of zero bytes) goes out whole and moves the counter by its length: a
  // double-byte character is two bytes and two columns, any other byte one. A text that fits on a
  // row goes out in one write with the CR LF of the wrap before it: in the two bytes the caller
  // keeps before it, or else joined in a copy.
  if (!hasActingControlByte(text)) {
    if (wrapFirst && room != nullptr) {
      room[0] = '\r';
      room[1] = '\n';
      writeOutput(room, static_cast<std::uint16_t>(text.size() + 2));
    } else if (wrapFirst && text.size() <= SCREEN_COLUMNS) {
      std::array<char, 2 + SCREEN_COLUMNS> joined;
      joined[0] = '\r';
      joined[1] = '\n';
      if (!text.empty()) std::memcpy(joined.data() + 2, text.data(), text.size());
      writeOutput(joined.data(), static_cast<std::uint16_t>(text.size() + 2));
    } else {
      if (wrapFirst) writeOutput("\r\n", 2);
      if (!text.empty()) writeOutput(text.data(), static_cast<std::uint16_t>(text.size()));
    }
    outputColumn_ += static_cast<int>(text.size());
    return;
  }
  if (wrapFirst) writeOutput("\r\n", 2);
  showActingTextRedirected(text);
}

void TextScreen::showActingTextRedirected(std::string_view text) {
  // Bytes pass unchanged but for CR and LF; the unchanged stretches go out whole.
  std::size_t start = 0;
  const auto flush = [&](std::size_t end) {
    if (end > start) writeOutput(text.data() + start, static_cast<std::uint16_t>(end - start));
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (isLeadByte(b) && i + 1 < text.size()) {
      outputColumn_ += 2;
      ++i;
    } else if (b == 0x0D || b == 0x0A) {
      flush(i);
      writeOutput("\r\n", 2);
      start = i + 1;
      outputColumn_ = 1;
    } else if (b == 0x09) {
      outputColumn_ = ((outputColumn_ - 1) / TAB_WIDTH + 1) * TAB_WIDTH + 1;
    } else if (b == 0x0B || b == 0x0C) {
      outputColumn_ = 1;
    } else {
      ++outputColumn_;
    }
  }
  flush(text.size());
}

void TextScreen::echoToOutput(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) writeOutput(text.data() + i, 1);
  writeOutput("\r\n", 2);
  outputColumn_ = 1;
}

}  // namespace kavrin::console
