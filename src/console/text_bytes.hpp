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

}  // namespace kavrin::console
