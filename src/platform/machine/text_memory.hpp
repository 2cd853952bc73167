// PC-98 text memory: 80 x 25 character words (segment A000h) and attribute words (A200h).
// A single-byte character is the word 00xxh. A double-width character fills two cells with its
// JIS code: low byte j1 - 20h, high byte j2; the right cell has bit 7 of the low byte set.
#pragma once

#include <array>
#include <cstdint>

namespace kavrin::platform {

inline constexpr int TEXT_COLUMNS = 80;
inline constexpr int TEXT_ROWS = 25;
inline constexpr std::uint16_t BLANK_WORD = 0x0020;

// Text attribute bits (the low byte of an attribute word). Bit 4 switches a cell to vertical line
// or semigraphics; the colour is three bits, blue, red and green from bit 5 up.
inline constexpr std::uint8_t ATTR_SHOWN = 0x01;
inline constexpr std::uint8_t ATTR_BLINK = 0x02;
inline constexpr std::uint8_t ATTR_REVERSE = 0x04;
inline constexpr std::uint8_t ATTR_UNDERLINE = 0x08;
inline constexpr std::uint8_t ATTR_BLUE = 0x20;
inline constexpr std::uint8_t ATTR_RED = 0x40;
inline constexpr std::uint8_t ATTR_GREEN = 0x80;
inline constexpr std::uint8_t ATTR_COLOUR = ATTR_BLUE | ATTR_RED | ATTR_GREEN;
inline constexpr int ATTR_COLOUR_SHIFT = 5;  // colour number 0-7 (GRB) to its attribute bits
// What the machine starts with and the tool gives back: white, shown (E1h).
inline constexpr std::uint8_t INITIAL_ATTRIBUTE = ATTR_COLOUR | ATTR_SHOWN;

struct TextMemory {
  std::array<std::uint16_t, TEXT_COLUMNS * TEXT_ROWS> characters{};
  std::array<std::uint16_t, TEXT_COLUMNS * TEXT_ROWS> attributes{};

  // Cell index of a 1-based row and column.
  static constexpr int cell(int row, int column) { return (row - 1) * TEXT_COLUMNS + (column - 1); }

  TextMemory() {
    characters.fill(BLANK_WORD);
    attributes.fill(INITIAL_ATTRIBUTE);
  }
};

// Shift_JIS lead bytes: 81h-9Fh and E0h-FCh.
inline constexpr bool isLeadByte(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The text-memory word of the left half of a Shift_JIS pair (standard Shift_JIS to JIS conversion).
constexpr std::uint16_t sjisToLeftWord(std::uint8_t lead, std::uint8_t trail) {
  int j1 = 0;
  int j2 = 0;
  int row = lead <= 0x9F ? lead - 0x70 : lead - 0xB0;  // (lead - 0x70) for 81h-9Fh, (lead - 0xB0) for E0h-EFh
  row = row * 2;
  if (trail >= 0x9F) {
    j1 = row;
    j2 = trail - 0x7E;
  } else {
    j1 = row - 1;
    j2 = trail - (trail >= 0x80 ? 0x20 : 0x1F);
  }
  return static_cast<std::uint16_t>(((j2 & 0xFF) << 8) | ((j1 - 0x20) & 0xFF));
}

// The Shift_JIS pair back from a left-half word; used by the host to find glyphs.
constexpr std::array<std::uint8_t, 2> leftWordToSjis(std::uint16_t word) {
  const int j1 = (word & 0x7F) + 0x20;
  const int j2 = (word >> 8) & 0xFF;
  int lead = (j1 + 1) / 2 + (j1 <= 0x5E ? 0x70 : 0xB0);
  int trail = 0;
  if (j1 % 2 != 0) {
    trail = j2 + (j2 >= 0x60 ? 0x20 : 0x1F);
  } else {
    trail = j2 + 0x7E;
  }
  return {static_cast<std::uint8_t>(lead & 0xFF), static_cast<std::uint8_t>(trail & 0xFF)};
}

}  // namespace kavrin::platform
