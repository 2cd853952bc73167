#include "platform/machine/console_driver.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kavrin::platform {

namespace {
constexpr std::uint8_t ESC = 0x1B;
// A number of a sequence stops growing here, far beyond any row or column.
constexpr int MAX_PARAMETER_VALUE = 9999;

// The row and column of ESC [ row ; column H: an omitted or zero number counts as 1, and a
// number beyond the screen is met by the caller's clamp.
std::array<int, 2> cursorParameters(std::string_view p) {
  std::array<int, 2> values{0, 0};
  std::size_t index = 0;
  for (const char c : p) {
    if (c == ';') {
      if (++index == values.size()) break;
    } else {
      int& v = values[index];
      v = std::min(v * 10 + (c - '0'), MAX_PARAMETER_VALUE);
    }
  }
  for (int& v : values) v = v == 0 ? 1 : v;
  return values;
}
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
  // A character written over one half of a double-width character blanks its other half.
  if (isRightHalfAt(column_)) blankAt(column_ - 1);
  if (isRightHalfAt(column_ + width)) blankAt(column_ + width);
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

bool ConsoleDriver::isRightHalfAt(int column) const {
  if (column < 2 || column > TEXT_COLUMNS) return false;  // a right half never stands in column 1
  const std::uint16_t word = memory_.characters[static_cast<std::size_t>(TextMemory::cell(row_, column))];
  return (word & 0xFF00) != 0 && (word & 0x0080) != 0;
}

void ConsoleDriver::blankAt(int column) {
  memory_.characters[static_cast<std::size_t>(TextMemory::cell(row_, column))] = BLANK_WORD;
}

void ConsoleDriver::eraseToEndOfLine() {
  if (isRightHalfAt(column_)) blankAt(column_ - 1);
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
      unusable_ = false;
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
  if (byte >= 0x20 && byte <= 0x3F) {
    takeSequenceByte(byte);
    return;
  }
  escape_ = Escape::NONE;
  if (byte >= 0x40 && byte <= 0x7E && !unusable_) runSequence(byte);
  syncCursor();
}

// Parameter bytes (30h-3Fh) and intermediates (20h-2Fh) of ESC [ never end the sequence: only a
// final byte or a byte that cannot stand in a sequence does. A private marker (> ? =) is taken
// as the first byte only; a marker further on, a byte the console has no use for, or more
// parameter bytes than it keeps make the sequence one it does not act on, swallowed up to its
// final byte like every sequence it does not know.
void ConsoleDriver::takeSequenceByte(std::uint8_t byte) {
  const bool marker = byte == '>' || byte == '?' || byte == '=';
  const bool number = (byte >= '0' && byte <= '9') || byte == ';';
  if (!(number || (marker && parameters_.empty())) || parameters_.size() == MAX_PARAMETER_BYTES) {
    unusable_ = true;
    return;
  }
  parameters_.push_back(static_cast<char>(byte));
}

void ConsoleDriver::runSequence(std::uint8_t final) {
  const std::string_view p = parameters_;
  if (final == 'h' || final == 'l') {
    const bool set = final == 'h';
    if (p == ">1") functionKeyLine_ = !set;
    if (p == ">5") cursorShown_ = !set;
    return;
  }
  if (!p.empty() && (p[0] == '>' || p[0] == '?' || p[0] == '=')) return;  // a private sequence it does not know
  if (final == 'H' || final == 'f') {
    const std::array<int, 2> position = cursorParameters(p);
    row_ = std::clamp(position[0], 1, display_.rows());
    column_ = std::clamp(position[1], 1, TEXT_COLUMNS);
    return;
  }
  if (final == 'J' && p == "2") {
    clear();
    return;
  }
  if (final == 'K' && (p.empty() || p == "0")) eraseToEndOfLine();
}

}  // namespace kavrin::platform
