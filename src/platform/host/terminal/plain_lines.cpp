#include "platform/host/terminal/plain_lines.hpp"

#include <string_view>
#include <utility>

#include "platform/machine/keyboard.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::platform {

namespace {

constexpr std::uint8_t TAB = 0x09;
constexpr std::uint8_t LF = 0x0A;
constexpr std::uint8_t CR = 0x0D;
constexpr std::uint8_t BEL = 0x07;
constexpr std::uint8_t ESC = 0x1B;
// What a typed character without a Shift_JIS form becomes: the one byte the line refuses.
constexpr char NO_FORM = '\0';

}  // namespace

bool plainModeSetting(const char* setting) { return setting != nullptr && std::string_view(setting) == "1"; }

bool runsAsLines(bool asked, const TerminalCapabilities& capabilities) { return asked || !capabilities.addressesCursor; }

PlainLines::PlainLines(TerminalCodeset codeset, std::vector<TerminalKey> keys)
    : singles_(codeset), doubles_(codeset), decoder_(codeset, std::move(keys)) {}

void PlainLines::put(std::uint8_t b) {
  const bool lineFeed = afterCr_ && b == LF;
  afterCr_ = b == CR;
  if (lineFeed) return;
  if (b == CR || b == LF) {
    out_ += '\n';
  } else if (b == TAB || b == BEL) {
    out_ += static_cast<char>(b);
  } else {
    out_ += singles_.glyph(b);
  }
}

std::string_view PlainLines::toTerminal(std::string_view shiftJis) {
  out_.clear();
  for (const char c : shiftJis) {
    const auto b = static_cast<std::uint8_t>(c);
    if (echoDue_) {
      // No trail byte is a line end or a bell, so the echo is left out byte by byte.
      if (b == CR || b == LF) {
        echoDue_ = false;
        afterCr_ = b == CR;
      } else if (b == BEL) {
        out_ += static_cast<char>(b);
      }
      continue;
    }
    if (lead_) {
      const std::uint8_t lead = *std::exchange(lead_, std::nullopt);
      if (isShiftJisTrail(b)) {
        afterCr_ = false;
        std::string_view glyph = doubles_.glyph(sjisToLeftWord(lead, b));
        // The blank that pads a one-column form to the cell's two columns is no text of a line.
        if (glyph.size() > 1 && glyph.back() == ' ') glyph.remove_suffix(1);
        out_ += glyph;
        continue;
      }
      // A lead byte without its partner is a single-width code of its own.
      put(lead);
    }
    if (isLeadByte(b)) {
      lead_ = b;
    } else {
      put(b);
    }
  }
  // A bell moves nothing: the line is open when the last byte that shows is no line end.
  if (const std::size_t last = out_.find_last_not_of(static_cast<char>(BEL)); last != std::string::npos) {
    lineOpen_ = out_[last] != '\n';
  }
  return out_;
}

std::string PlainLines::fromTerminal(std::string_view typed) {
  std::string shiftJis;
  decoder_.feed(typed, events_);
  for (const KeyEvent& event : events_) {
    switch (event.scanCode) {
      case SCAN_CHARACTER: shiftJis += event.text.empty() ? std::string(1, NO_FORM) : event.text; break;
      case SCAN_RETURN:
        shiftJis += static_cast<char>(CR);
        // The terminal's echo of the Enter ended the line there.
        echoDue_ = true;
        lineOpen_ = false;
        break;
      case SCAN_TAB: shiftJis += static_cast<char>(TAB); break;
      case SCAN_BS: shiftJis += '\b'; break;
      case SCAN_ESC: shiftJis += static_cast<char>(ESC); break;
      default: break;  // a key of the terminal's that the line discipline passed on as its sequence
    }
  }
  events_.clear();
  return shiftJis;
}

}  // namespace kavrin::platform
