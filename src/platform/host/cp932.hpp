// Shift_JIS and UTF-8 on the host: the one converter between codesets (iconv, opened once and
// closed with its object), the UTF-8 decoding the key reader and the glyphs share, the PC-98's
// own double-byte codes that CP932 lacks, and the listing's text in UTF-8 for a printer that
// takes UTF-8. The
// tool's own bytes are Shift_JIS, which the host knows as CP932 (with the NEC and IBM
// extensions); the terminal and the host's file names are UTF-8. The Shift_JIS lead-byte test
// is the machine's (platform/machine/text_memory.hpp).
#pragma once

#include <iconv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::platform {

inline constexpr const char* CP932 = "CP932";
inline constexpr const char* UTF_8 = "UTF-8";

// The second byte of a Shift_JIS double-byte character, and a half-width katakana byte.
inline constexpr bool isShiftJisTrail(std::uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }
inline constexpr bool isHalfWidthKatakanaByte(std::uint8_t b) { return b >= 0xA1 && b <= 0xDF; }

// Text from one codeset to another, each conversion from the initial state. The host's converter
// is loaded at the first use, not when the converter is made: a run whose names are all ASCII and
// that shows no screen never loads one.
class CodesetConverter {
 public:
  // The names are kept, not copied: they must last as long as the converter (literals do).
  CodesetConverter(const char* toCodeset, const char* fromCodeset);
  ~CodesetConverter();
  CodesetConverter(const CodesetConverter&) = delete;
  CodesetConverter& operator=(const CodesetConverter&) = delete;

  // False when the host has no converter between the two codesets.
  bool available() { return opened() != INVALID; }

  // All of `bytes` converted; nullopt when a byte or sequence has no form in the target
  // codeset, when the text ends inside a character, or without a converter.
  std::optional<std::string> convert(std::string_view bytes);

 private:
  static inline const iconv_t INVALID = reinterpret_cast<iconv_t>(-1);
  iconv_t opened();

  const char* toCodeset_;
  const char* fromCodeset_;
  bool tried_ = false;
  iconv_t cd_ = INVALID;
};

// --- UTF-8 ---

// The bytes of one character, at most four.
struct CharacterBytes {
  std::array<char, 4> bytes{};
  std::uint8_t size = 0;
  std::string_view text() const { return {bytes.data(), size}; }
};

constexpr CharacterBytes encodeUtf8(char32_t c) {
  CharacterBytes u;
  auto put = [&u](std::uint32_t b) { u.bytes[u.size++] = static_cast<char>(static_cast<unsigned char>(b)); };
  const auto v = static_cast<std::uint32_t>(c);
  if (v < 0x80) {
    put(v);
  } else if (v < 0x800) {
    put(0xC0 | (v >> 6));
    put(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    put(0xE0 | (v >> 12));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  } else {
    put(0xF0 | (v >> 18));
    put(0x80 | ((v >> 12) & 0x3F));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  }
  return u;
}


inline constexpr bool isUtf8Continuation(std::uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// The length of a UTF-8 character from its first byte: 1 for ASCII, 0 for a byte that cannot
// start one (continuation bytes, C0h/C1h overlong leads, F5h-FFh beyond U+10FFFF).
std::size_t utf8Length(std::uint8_t first);

// The second byte's range narrows after some first bytes, which shuts out overlong forms,
// surrogates and code points beyond U+10FFFF as soon as they can be seen.
bool fitsAsUtf8Second(std::uint8_t first, std::uint8_t b);

// The code point of `text` when it is exactly one well-formed UTF-8 character.
std::optional<char32_t> singleCodePoint(std::string_view text);

// --- the PC-98's double-byte codes ---

// The geta mark: the customary stand-in for a double-width character without a glyph.
inline constexpr std::string_view MISSING_GLYPH = "\xE3\x80\x93";  // 〓 U+3013
// The stand-in for a byte that is no character at all.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD

inline constexpr int JIS_FIRST = 0x21;
inline constexpr int JIS_LAST = 0x7E;
inline constexpr int JIS_CODES = JIS_LAST - JIS_FIRST + 1;  // 94 per row, 94 rows

// NEC rows 9-12 of the PC-98's own character set (JIS first bytes 29h-2Ch, Shift_JIS lead bytes
// 85h and 86h) have no CP932 form.
inline constexpr int NEC_ROW_FIRST = 0x29;
inline constexpr int NEC_ROW_LAST = 0x2C;

// The code point of a Shift_JIS pair through CP932 (a converter from CP932 to UTF-8), or 0
// without one.
char32_t viaCp932(CodesetConverter& converter, std::array<std::uint8_t, 2> sjis);

// The Unicode form of a code of the NEC rows (JIS j1 29h-2Ch, j2 21h-7Eh), 0 where it has none.
char32_t necRowCodePoint(int j1, int j2);

// Shift_JIS text in UTF-8 as it comes, in pieces that may split a double-byte character: a lead
// byte at the end of one piece waits for the next. Single bytes are ASCII (5Ch the backslash,
// as CP932 has it) and the half-width katakana; a double-byte code is CP932's character, or the
// NEC rows' form the screen shows. What has no character keeps its width, so that the columns
// of the listing stay where they were: a double-byte code without one (unassigned, or the
// user-defined area, which CP932 gives only as private use) is the geta mark, a byte that is no
// character (80h, A0h, FDh-FFh, a lead byte without its trail byte) U+FFFD.
class Utf8FromShiftJis {
 public:
  Utf8FromShiftJis() = default;
  Utf8FromShiftJis(const Utf8FromShiftJis&) = delete;
  Utf8FromShiftJis& operator=(const Utf8FromShiftJis&) = delete;

  // Appends to `out` the UTF-8 of every character that `bytes` completes.
  void convert(std::string_view bytes, std::string& out);
  // The text is through: a lead byte still waiting has no trail byte.
  void finish(std::string& out);

 private:
  std::string_view doubleByte(std::uint8_t lead, std::uint8_t trail);

  CodesetConverter converter_{UTF_8, CP932};
  int lead_ = -1;  // the lead byte that waits for its trail byte
  // The UTF-8 of every double-byte code, by lead byte, converted when the lead byte first comes.
  std::array<std::vector<CharacterBytes>, 256> pairs_;
};

}  // namespace kavrin::platform
