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

#if defined(__SSE2__)
// Each byte of the block from `from` to `from + count - 1`: 0FFh in its place, else 00h. Unsigned
// (b - from) < count: the smaller of it and count - 1 is itself.
inline __m128i bytesWithin(__m128i bytes, char from, char count) {
  const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(from));
  return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(count - 1))), offset);
}
#endif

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

// True when a byte below 20h that `isOne` takes is in the text: sixteen bytes at a time where it
// can be (`blockOf` gives the matches of a block), the last block overlapping the one before it.
// Most texts hold no byte below 20h at all, which the first test finds.
template <class IsOne, class BlockOf>
bool hasControlByteOf(std::string_view text, const IsOne& isOne, [[maybe_unused]] const BlockOf& blockOf) {
  if (!hasControlByte(text)) return false;
#if defined(__SSE2__)
  const std::size_t n = text.size();
  if (n >= 16) {
    const auto block = [&](std::size_t at) { return blockOf(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at))); };
    __m128i found = block(n - 16);
    for (std::size_t i = 0; i + 16 <= n; i += 16) found = _mm_or_si128(found, block(i));
    return _mm_movemask_epi8(found) != 0;
  }
#endif
  return std::any_of(text.begin(), text.end(), [&](char c) { return isOne(static_cast<std::uint8_t>(c)); });
}

// True when one of those acting bytes is in the text: a text of zero bytes (a sparse LIST.ARC) or
// other plain control bytes has none.
inline bool hasActingControlByte(std::string_view text) {
#if defined(__SSE2__)
  const auto acting = [](__m128i bytes) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x07)), bytesWithin(bytes, 0x09, 5)),
                        bytesWithin(bytes, 0x1C, 4));
  };
#else
  const int acting = 0;
#endif
  return hasControlByteOf(text, isActingControl, acting);
}

// The control bytes that move redirected output's column otherwise than by one or end its line:
// TAB, LF, VT, FF and CR. Any other byte is itself there, a column a byte (a double-byte character
// is two bytes and two columns), the bell and the cursor moves too.
inline bool isLayoutControl(std::uint8_t b) { return b >= 0x09 && b <= 0x0D; }

// Most texts that are looked at here hold a control byte (the record loop's composition tells), so
// the look is one pass for TAB to CR alone, without a first one for any byte below 20h.
inline bool hasLayoutControlByte(std::string_view text) {
#if defined(__SSE2__)
  const std::size_t n = text.size();
  if (n >= 16) {
    const auto block = [&](std::size_t at) {
      return bytesWithin(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at)), 0x09, 5);
    };
    __m128i found = block(n - 16);
    for (std::size_t i = 0; i + 16 <= n; i += 16) found = _mm_or_si128(found, block(i));
    return _mm_movemask_epi8(found) != 0;
  }
#endif
  return std::any_of(text.begin(), text.end(), [](char c) { return isLayoutControl(static_cast<std::uint8_t>(c)); });
}

inline constexpr std::size_t TEXT_CHUNK = 16;

// One chunk's bytes moved whole, where neither end's room is known to the compiler: as one
// register's load and store, not a checked call.
inline void moveChunk(char* to, const char* from) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
  std::memcpy(to, from, TEXT_CHUNK);
#endif
}

inline void clearChunk(char* to) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_setzero_si128());
#else
  std::memset(to, 0, TEXT_CHUNK);
#endif
}

// The bytes of up to 64 that move redirected output's column otherwise than by one, or stand for
// more bytes: bit k of each mask stands for byte k.
struct ColumnBytes {
  std::uint64_t lineEnds = 0;  // LF and CR, which become CR LF
  std::uint64_t restarts = 0;  // LF, VT, FF and CR, after which the column is 1
  std::uint64_t tabs = 0;
  std::uint64_t leads = 0;  // the lead bytes of double-byte characters (81h-9Fh, E0h-FCh)
};

// Those of the TEXT_CHUNK bytes at `bytes`, put at bit `shift` on.
inline void addColumnBytes(ColumnBytes& found, const char* bytes, unsigned shift) {
#if defined(__SSE2__)
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const auto mask = [shift](__m128i matches) { return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(matches))} << shift; };
  found.lineEnds |= mask(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(0x0A)), _mm_cmpeq_epi8(block, _mm_set1_epi8(0x0D))));
  found.restarts |= mask(bytesWithin(block, 0x0A, 4));
  found.tabs |= mask(_mm_cmpeq_epi8(block, _mm_set1_epi8(0x09)));
  found.leads |= mask(_mm_or_si128(bytesWithin(block, static_cast<char>(0x81), 0x1F), bytesWithin(block, static_cast<char>(0xE0), 0x1D)));
#else
  for (unsigned k = 0; k < TEXT_CHUNK; ++k) {
    const auto b = static_cast<std::uint8_t>(bytes[k]);
    const std::uint64_t bit = std::uint64_t{1} << (shift + k);
    if (b == 0x0A || b == 0x0D) found.lineEnds |= bit;
    if (b >= 0x0A && b <= 0x0D) found.restarts |= bit;
    if (b == 0x09) found.tabs |= bit;
    if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) found.leads |= bit;
  }
#endif
}

// The partners among up to 64 bytes whose lead bytes are `leads`: bit k set when byte k is the
// second byte of a double-byte character, whatever its value. `carried` is 1 when the first byte
// is the partner of a lead byte that ended the bytes before, and becomes the same for the bytes
// after. In a run of lead-byte values the first is a lead byte (the byte before it is none, or a
// partner), the next its partner, and so on: the lead bytes of a run are the bits of the same
// parity as its first. All runs are taken at once: adding the first bits of the runs begun on an
// even bit clears those runs whole, which tells them from the others.
inline std::uint64_t partnersOf(std::uint64_t leads, std::uint64_t& carried) {
  constexpr std::uint64_t EVEN = 0x5555555555555555ULL;
  const std::uint64_t runs = leads & ~carried;
  const std::uint64_t firsts = runs & ~(runs << 1);
  const std::uint64_t evenRuns = runs & ~(runs + (firsts & EVEN));
  const std::uint64_t leadBytes = (evenRuns & EVEN) | ((runs & ~evenRuns) & ~EVEN);
  const std::uint64_t partners = (leadBytes << 1) | carried;
  carried = leadBytes >> 63;
  return partners;
}

}  // namespace kavrin::console
