// The DOS console driver (CON) of the PC-98: what direct console output (06h), fast console
// output (int 29h) and writes to a console handle do. Bytes land in text memory at the console's
// own cursor, which is also the hardware cursor; the console's escape sequences take effect.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/display.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::platform {

// The console's tab stops: every eighth column.
inline constexpr int TAB_WIDTH = 8;

class ConsoleDriver {
 public:
  using Bell = void (*)(void* context);

  ConsoleDriver(TextMemory& memory, Display& display) : memory_(memory), display_(display) {}

  void setBell(Bell bell, void* context) {
    bell_ = bell;
    bellContext_ = context;
  }

  void put(std::uint8_t byte);
  // True when put(byte) would do nothing but ring the bell: a BEL outside an escape sequence and
  // not the second byte of a double-byte character. It touches no cell of text memory.
  bool onlyRings(std::uint8_t byte) const { return byte == 0x07 && escape_ == Escape::NONE && pendingLead_ == 0; }

  int row() const { return row_; }
  int column() const { return column_; }
  bool functionKeyLineShown() const { return functionKeyLine_; }
  bool cursorShown() const { return cursorShown_; }
  // The console's cursor starts where the hardware cursor stands.
  void takeCursorFromDisplay();

 private:
  void putCharacter(std::uint16_t word, int width);
  void lineFeed();
  void scrollUp();
  void clear();
  void eraseToEndOfLine();
  bool isRightHalfAt(int column) const;  // on the console's row
  void blankAt(int column);
  void escape(std::uint8_t byte);
  void takeSequenceByte(std::uint8_t byte);
  void runSequence(std::uint8_t final);
  void syncCursor();
  int lastRow() const;

  TextMemory& memory_;
  Display& display_;
  Bell bell_ = nullptr;
  void* bellContext_ = nullptr;
  int row_ = 1;
  int column_ = 1;
  std::uint8_t attribute_ = INITIAL_ATTRIBUTE;
  std::uint8_t pendingLead_ = 0;
  bool functionKeyLine_ = true;
  bool cursorShown_ = true;
  enum class Escape : std::uint8_t { NONE, STARTED, INTERMEDIATE, CSI } escape_ = Escape::NONE;
  // The parameter bytes of the ESC [ sequence being read, up to the most the console keeps.
  static constexpr std::size_t MAX_PARAMETER_BYTES = 32;
  std::string parameters_;
  bool unusable_ = false;  // the sequence being read is one the console does not act on
};

}  // namespace kavrin::platform
