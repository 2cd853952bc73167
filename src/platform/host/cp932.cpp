/*
 * Converts whole texts between codesets with iconv, and a stream of Shift_JIS bytes to UTF-8. The
 * stream may come in pieces: Utf8FromShiftJis::convert keeps a pending lead byte between calls,
 * and finish settles it after the last piece. Byte pairs go through doubleByte, which fills a
 * table per lead byte on first use, from necRowCodePoint for the NEC rows and from iconv for the
 * others.
 */
#include "platform/host/cp932.hpp"

#include <cerrno>
#include <utility>

#include "platform/machine/text_memory.hpp"

namespace kavrin::platform {

CodesetConverter::CodesetConverter(const char* toCodeset, const char* fromCodeset)
    : toCodeset_(toCodeset), fromCodeset_(fromCodeset) {}

CodesetConverter::~CodesetConverter() {
  if (cd_ != INVALID) ::iconv_close(cd_);
}

// Opens on first use and tries once: after a refusal cd_ stays INVALID, so later calls fail at
// once and the destructor has nothing to close.
iconv_t CodesetConverter::opened() {
  if (!tried_) {
    tried_ = true;
    cd_ = ::iconv_open(toCodeset_, fromCodeset_);
  }
  return cd_;
}

std::optional<std::string> CodesetConverter::convert(std::string_view bytes) {
  if (opened() == INVALID) return std::nullopt;
  ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // every text starts afresh
  std::string in(bytes);
  // Three bytes out for each byte in hold any CP932 text in UTF-8; a longer result grows.
  std::string out(bytes.size() * 3 + 8, '\0');
  char* inPointer = in.data();
  std::size_t inLeft = in.size();
  std::size_t done = 0;
  bool closing = false;  // the text is through: the call that ends its shift state
  for (;;) {
    // Taken anew on each pass, since growing `out` may move its bytes; `done` keeps what is
    // already converted.
    char* outPointer = out.data() + done;
    std::size_t outLeft = out.size() - done;
    const std::size_t result = closing ? ::iconv(cd_, nullptr, nullptr, &outPointer, &outLeft)
                                       : ::iconv(cd_, &inPointer, &inLeft, &outPointer, &outLeft);
    done = out.size() - outLeft;
    if (result == static_cast<std::size_t>(-1)) {
      // Only a full buffer is recoverable: iconv has advanced inPointer past what it converted, so
      // the next pass goes on from there. An invalid or cut-off sequence drops the whole result.
      if (errno != E2BIG) return std::nullopt;
      out.resize(out.size() * 2);
    } else if (closing) {
      break;
    } else {
      closing = true;
    }
  }
  out.resize(done);
  return out;
}

namespace {

// Row 9 holds ASCII and row 10 the half-width katakana in the order of the single-byte codes
// (j2 = code, j2 = code - 80h); both are shown in their full-width forms. Rows 11 and 12 hold
// line graphics; they are shown as the Unicode box-drawing block in code order.
constexpr int NEC_ROW_ASCII = 0x29;
constexpr int NEC_ROW_KATAKANA = 0x2A;
constexpr int NEC_ROW_LINES = 0x2B;
constexpr std::u16string_view FULL_WIDTH_KATAKANA =
    u"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン゛゜";
constexpr char32_t BOX_DRAWING_FIRST = 0x2500;
constexpr char32_t BOX_DRAWING_LAST = 0x257F;

constexpr bool isPrivateUse(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

CharacterBytes bytesOf(std::string_view text) {
  CharacterBytes c;
  for (const char b : text.substr(0, c.bytes.size())) c.bytes[c.size++] = b;
  return c;
}

}  // namespace

// The converter must give UTF-8. 0 stands for a pair it refuses and for a result that is not
// exactly one code point.
char32_t viaCp932(CodesetConverter& converter, std::array<std::uint8_t, 2> sjis) {
  const std::array<char, 2> pair{static_cast<char>(sjis[0]), static_cast<char>(sjis[1])};
  const std::optional<std::string> utf8 = converter.convert(std::string_view(pair.data(), pair.size()));
  return utf8 ? singleCodePoint(*utf8).value_or(0) : 0;
}

char32_t necRowCodePoint(int j1, int j2) {
  const int index = j2 - JIS_FIRST;
  switch (j1) {
    case NEC_ROW_ASCII:
      // Like the single-byte 5Ch, the row's backslash is the yen sign.
      return j2 == 0x5C ? U'￥' : static_cast<char32_t>(0xFF01 + index);
    case NEC_ROW_KATAKANA:
      return static_cast<std::size_t>(index) < FULL_WIDTH_KATAKANA.size()
                 ? FULL_WIDTH_KATAKANA[static_cast<std::size_t>(index)]
                 : U'\0';
    default: {
      // The rows follow each other without a gap: with 94 codes to a row, the first code of row
      // 2Ch gives 2500h + 94 = U+255E. Codes past the block give 0.
      const auto point = BOX_DRAWING_FIRST + static_cast<char32_t>((j1 - NEC_ROW_LINES) * JIS_CODES + index);
      return point <= BOX_DRAWING_LAST ? point : U'\0';
    }
  }
}

void Utf8FromShiftJis::convert(std::string_view bytes, std::string& out) {
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (lead_ >= 0) {
      const auto lead = static_cast<std::uint8_t>(std::exchange(lead_, -1));
      if (isShiftJisTrail(b)) {
        out += doubleByte(lead, b);
        continue;
      }
      // Only the lead is lost: 81h 0Ah gives the replacement character and then the line feed.
      out += REPLACEMENT_CHARACTER;  // the byte after it starts afresh
    }
    if (b < 0x80) {
      out += c;
    } else if (isLeadByte(b)) {
      lead_ = b;
    } else if (isHalfWidthKatakanaByte(b)) {
      out += encodeUtf8(static_cast<char32_t>(0xFF61 + (b - 0xA1))).text();
    } else {
      out += REPLACEMENT_CHARACTER;
    }
  }
}

void Utf8FromShiftJis::finish(std::string& out) {
  if (std::exchange(lead_, -1) >= 0) out += REPLACEMENT_CHARACTER;
}

// The view points into the cached row, which is not resized once filled. `trail` must have passed
// isShiftJisTrail, as the other entries stay empty.
std::string_view Utf8FromShiftJis::doubleByte(std::uint8_t lead, std::uint8_t trail) {
  std::vector<CharacterBytes>& row = pairs_[lead];
  if (row.empty()) {
    row.resize(256);
    for (int t = 0x40; t <= 0xFC; ++t) {
      const auto tb = static_cast<std::uint8_t>(t);
      if (!isShiftJisTrail(tb)) continue;
      const std::uint16_t word = sjisToLeftWord(lead, tb);
      // The word's low byte holds the JIS row less 20h, its high byte the column: 85h 40h gives
      // 09h and 21h, so j1 is 29h and the result U+FF01.
      const int j1 = (word & 0x7F) + 0x20;
      char32_t point = 0;
      if (j1 >= NEC_ROW_FIRST && j1 <= NEC_ROW_LAST) {
        point = necRowCodePoint(j1, (word >> 8) & 0xFF);
      } else {
        point = viaCp932(converter_, {lead, tb});
      }
      row[tb] = point == 0 || isPrivateUse(point) ? bytesOf(MISSING_GLYPH) : encodeUtf8(point);
    }
  }
  return row[trail].text();
}

// 0 marks a byte that cannot begin a character: a continuation byte, C0h and C1h (overlong forms
// only), and F5h up (beyond U+10FFFF).
std::size_t utf8Length(std::uint8_t first) {
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;
}

// The narrower ranges keep out overlong forms after E0h and F0h, surrogates after EDh and points
// beyond U+10FFFF after F4h.
bool fitsAsUtf8Second(std::uint8_t first, std::uint8_t b) {
  switch (first) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return isUtf8Continuation(b);
  }
}

std::optional<char32_t> singleCodePoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::size_t size = utf8Length(byte(0));
  if (size == 0 || size != text.size()) return std::nullopt;
  if (size > 1 && !fitsAsUtf8Second(byte(0), byte(1))) return std::nullopt;
  // The first byte keeps its low 7, 5, 4 or 3 bits.
  char32_t point = byte(0) & (size == 1 ? 0x7Fu : 0xFFu >> (size + 1));
  for (std::size_t i = 1; i < size; ++i) {
    if (!isUtf8Continuation(byte(i))) return std::nullopt;
    // Each continuation byte adds six bits: E3h 81h 82h goes from 3h to C1h to 3042h.
    point = (point << 6) | (byte(i) & 0x3Fu);
  }
  return point;
}

}  // namespace kavrin::platform
