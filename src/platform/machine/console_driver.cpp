#include "platform/machine/console_driver.hpp"

#include <charconv>
#include <vector>

namespace kavrin::platform {

namespace {
constexpr std::uint8_t ESC = 0x1B;
}  // namespace

int ConsoleDriver::lastRow() const { return display_.rows() - (functionKeyLine_ ? 1 : 0); }

void ConsoleDriver::takeCursorFromDisplay() {
  row_ = display_.cursorCell() / TEXT_COLUMNS + 1;
  column_ = display_.cursorCell() % TEXT_COLUMNS + 1;
  if (row_ > display_.rows()) row_ = display_.rows();
}

void ConsoleDriver::syncCursor() { display_.setCursorCell(TextMemory::cell(row_, column_)); }

void ConsoleDriver::put(std::uint8_t byte) {
  if (escape_ != Escape::NONE) {
    escape(byte);
    return;
  }
  if (pendingLead_ != 0) {
    const std::uint8_t lead = pendingLead_;
    pendingLead_ = 0;
    putCharacter(sjisToLeftWord(lead, byte), 2);
    syncCursor();
    return;
  }
  switch (byte) {
    case 0x07:
      if (bell_ != nullptr) bell_(bellContext_);
      return;
    case 0x08:
      if (column_ > 1) --column_;
      break;
    case 0x09:
      do putCharacter(BLANK_WORD, 1);
      while ((column_ - 1) % TAB_WIDTH != 0);
      break;
    case 0x0A: lineFeed(); break;
    case 0x0D: column_ = 1; break;
    case 0x1A: clear(); break;
    case 0x1E: row_ = 1; column_ = 1; break;
    case ESC:
      escape_ = Escape::STARTED;
      parameters_.clear();
      return;
    default:
      if (isLeadByte(byte)) {
        pendingLead_ = byte;
        return;
      }
      putCharacter(byte, 1);
      break;
  }
  syncCursor();
}

void ConsoleDriver::putCharacter(std::uint16_t word, int width) {
  if (column_ + width - 1 > TEXT_COLUMNS) {
    column_ = 1;
    lineFeed();
  }
  // Writing over one half of a double-width character blanks its other half, so that no half is
  // left standing beside the new character.
  const auto isRightHalf = [this](int column) {
    const std::uint16_t held = memory_.characters[static_cast<std::size_t>(TextMemory::cell(row_, column))];
    return (held & 0xFF00) != 0 && (held & 0x0080) != 0;
  };
  const auto blank = [this](int column) {
    memory_.characters[static_cast<std::size_t>(TextMemory::cell(row_, column))] = BLANK_WORD;
  };
  if (column_ > 1 && isRightHalf(column_)) blank(column_ - 1);
  if (column_ + width <= TEXT_COLUMNS && isRightHalf(column_ + width)) blank(column_ + width);
  for (int half = 0; half < width; ++half) {
    const int cell = TextMemory::cell(row_, column_ + half);
    memory_.characters[static_cast<std::size_t>(cell)] =
        half == 0 ? word : static_cast<std::uint16_t>(word | 0x0080);
    memory_.attributes[static_cast<std::size_t>(cell)] = attribute_;
  }
  column_ += width;
  if (column_ > TEXT_COLUMNS) {
    // The console wraps as soon as the last column is written.
    column_ = 1;
    lineFeed();
  }
}

void ConsoleDriver::lineFeed() {
  if (row_ >= lastRow()) {
    row_ = lastRow();
    scrollUp();
  } else {
    ++row_;
  }
}

void ConsoleDriver::scrollUp() {
  const int last = lastRow();
  for (int r = 1; r < last; ++r) {
    for (int c = 1; c <= TEXT_COLUMNS; ++c) {
      const auto to = static_cast<std::size_t>(TextMemory::cell(r, c));
      const auto from = static_cast<std::size_t>(TextMemory::cell(r + 1, c));
      memory_.characters[to] = memory_.characters[from];
      memory_.attributes[to] = memory_.attributes[from];
    }
  }
  for (int c = 1; c <= TEXT_COLUMNS; ++c) {
    const auto cell = static_cast<std::size_t>(TextMemory::cell(last, c));
    memory_.characters[cell] = BLANK_WORD;
    memory_.attributes[cell] = attribute_;
  }
}

void ConsoleDriver::clear() {
  for (int r = 1; r <= lastRow(); ++r) {
    for (int c = 1; c <= TEXT_COLUMNS; ++c) {
      const auto cell = static_cast<std::size_t>(TextMemory::cell(r, c));
      memory_.characters[cell] = BLANK_WORD;
      memory_.attributes[cell] = attribute_;
    }
  }
  row_ = 1;
  column_ = 1;
}

void ConsoleDriver::eraseToEndOfLine() {
  for (int c = column_; c <= TEXT_COLUMNS; ++c) {
    const auto cell = static_cast<std::size_t>(TextMemory::cell(row_, c));
    memory_.characters[cell] = BLANK_WORD;
    memory_.attributes[cell] = attribute_;
  }
}

void ConsoleDriver::escape(std::uint8_t byte) {
  if (escape_ == Escape::STARTED) {
    if (byte == '[') {
      escape_ = Escape::CSI;
      return;
    }
    // ESC, intermediates (20h-2Fh) and a final byte, such as a character-set choice: swallowed.
    escape_ = byte >= 0x20 && byte <= 0x2F ? Escape::INTERMEDIATE : Escape::NONE;
    return;
  }
  if (escape_ == Escape::INTERMEDIATE) {
    if (byte < 0x20 || byte > 0x2F) escape_ = Escape::NONE;
    return;
  }
  const bool parameterByte = (byte >= '0' && byte <= '9') || byte == ';' || byte == '>' || byte == '?' || byte == '=';
  if (parameterByte && parameters_.size() < 32) {
    parameters_.push_back(static_cast<char>(byte));
    return;
  }
  escape_ = Escape::NONE;
  if (byte >= 0x40 && byte <= 0x7E) runSequence(byte);
  syncCursor();
}

void ConsoleDriver::runSequence(std::uint8_t final) {
  const std::string& p = parameters_;
  if (final == 'h' || final == 'l') {
    const bool set = final == 'h';
    if (p == ">1") functionKeyLine_ = !set;
    if (p == ">5") cursorShown_ = !set;
    return;
  }
  if (final == 'H' || final == 'f') {
    std::vector<int> values;
    int value = 0;
    bool any = false;
    for (const char c : p + ";") {
      if (c == ';') {
        values.push_back(any ? value : 1);
        value = 0;
        any = false;
      } else if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        any = true;
      }
    }
    const int r = values.empty() ? 1 : values[0];
    const int c = values.size() < 2 ? 1 : values[1];
    row_ = r < 1 ? 1 : r > display_.rows() ? display_.rows() : r;
    column_ = c < 1 ? 1 : c > TEXT_COLUMNS ? TEXT_COLUMNS : c;
    return;
  }
  if (final == 'J' && p == "2") {
    clear();
    return;
  }
  if (final == 'K' && (p.empty() || p == "0")) eraseToEndOfLine();
}

}  // namespace kavrin::platform
