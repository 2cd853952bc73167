// What every fuzz target checks besides the sanitizers: a broken property aborts with its name,
// so libFuzzer keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/machine/text_memory.hpp"

namespace kavrin::fuzz {

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// One of the printable ASCII characters (20h-7Eh) for any value: the part of the input that
// every codeset and every screen takes as it is.
inline char printableAscii(unsigned value) { return static_cast<char>(0x20 + value % 0x5F); }

// Every half of a double-width character on the row stands beside its partner: a left half (high
// byte set, bit 7 of the low byte clear) with its right half after it, and no right half without
// its left half before it.
inline void requireHalvesPaired(const platform::TextMemory& memory, int row) {
  const auto at = [&](int c) { return memory.characters[static_cast<std::size_t>(platform::TextMemory::cell(row, c))]; };
  for (int column = 1; column <= platform::TEXT_COLUMNS; ++column) {
    const std::uint16_t word = at(column);
    if ((word & 0xFF00) == 0) continue;
    if ((word & 0x0080) == 0) {
      require(column < platform::TEXT_COLUMNS && at(column + 1) == (word | 0x0080), "a left half has its right half after it");
    } else {
      const auto left = static_cast<std::uint16_t>(word & ~0x0080);
      require(column > 1 && at(column - 1) == left, "a right half has its left half before it");
    }
  }
}

inline void requireHalvesPaired(const platform::TextMemory& memory) {
  for (int row = 1; row <= platform::TEXT_ROWS; ++row) requireHalvesPaired(memory, row);
}

// Well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate, nothing beyond
// U+10FFFF, no character cut short.
inline bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (b < 0x80) {
      length = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto c = static_cast<std::uint8_t>(text[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace kavrin::fuzz
