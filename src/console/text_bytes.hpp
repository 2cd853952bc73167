// Tests on the bytes of a text that the screen and the redirected output share, eight or sixteen
// bytes at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kavrin::console {

// The record loop looks at every byte of every listing line; these tests take eight at a time.
inline constexpr std::uint64_t ONES = 0x0101010101010101ULL;
inline constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

inline std::uint64_t eightBytes(const char* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return word;
}

// Non-zero when one of the eight bytes is below 20h.
inline std::uint64_t controlBytesIn(std::uint64_t word) { return (word - ONES * 0x20) & ~word & HIGHS; }

// True when a byte below 20h is in the text. A text of one block or more is looked at in whole
// blocks alone, the last one overlapping the one before it, with a single test at the end.
inline bool hasControlByte(std::string_view text) {
  const std::size_t n = text.size();
  const char* bytes = text.data();
#if defined(__SSE2__)
  if (n >= 16) {
    // The smallest byte of each position across the blocks, then one test: a byte is below 20h
    // when the smaller of it and 1Fh is the byte itself.
    const auto block = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)); };
    __m128i least = block(n - 16);
    for (std::size_t i = 0; i + 16 <= n; i += 16) least = _mm_min_epu8(least, block(i));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(least, _mm_set1_epi8(0x1F)), least)) != 0;
  }
#endif
  if (n < 8) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x20; });
  }
  std::uint64_t found = controlBytesIn(eightBytes(bytes + n - 8));
  for (std::size_t i = 0; i + 8 <= n; i += 8) found |= controlBytesIn(eightBytes(bytes + i));
  return found != 0;
}

// The control bytes that act on the screen: the bell, TAB to CR, and the four cursor moves. The
// others (00h-06h, 08h, 0Eh-1Bh) are drawn as plain cells, like any other single-byte character.
constexpr bool isActingControl(std::uint8_t b) {
  return b == 0x07 || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F);
}

// True when one of those acting bytes is in the text. Most texts hold no byte below 20h at all,
// which the first test finds; a text of zero bytes (a sparse LIST.ARC) or other plain control
// bytes is then looked at for the acting ones, sixteen bytes at a time where it can be.
inline bool hasActingControlByte(std::string_view text) {
  if (!hasControlByte(text)) return false;
  std::size_t i = 0;
#if defined(__SSE2__)
  const auto within = [](__m128i bytes, char from, char count) {
    // Unsigned (b - from) < count: the smaller of it and count - 1 is itself.
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(from));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(count - 1))), offset);
  };
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i acting = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x07)), within(bytes, 0x09, 5)),
                                        within(bytes, 0x1C, 4));
    if (_mm_movemask_epi8(acting) != 0) return true;
  }
#endif
  return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(),
                     [](char c) { return isActingControl(static_cast<std::uint8_t>(c)); });
}

}  // namespace kavrin::console
