// Shift_JIS and UTF-8 on the host: the one converter between codesets (iconv, opened once and
// closed with its object) and the UTF-8 decoding the key reader and the glyphs share. The
// tool's own bytes are Shift_JIS, which the host knows as CP932 (with the NEC and IBM
// extensions); the terminal and the host's file names are UTF-8. The Shift_JIS lead-byte test
// is the machine's (platform/machine/text_memory.hpp).
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrin::platform {

inline constexpr const char* CP932 = "CP932";
inline constexpr const char* UTF_8 = "UTF-8";

// Text from one codeset to another, each conversion from the initial state.
class CodesetConverter {
 public:
  CodesetConverter(const char* toCodeset, const char* fromCodeset);
  ~CodesetConverter();
  CodesetConverter(const CodesetConverter&) = delete;
  CodesetConverter& operator=(const CodesetConverter&) = delete;

  // False when the host has no converter between the two codesets.
  bool available() const { return cd_ != INVALID; }

  // All of `bytes` converted; nullopt when a byte or sequence has no form in the target
  // codeset, when the text ends inside a character, or without a converter.
  std::optional<std::string> convert(std::string_view bytes);

 private:
  static inline const iconv_t INVALID = reinterpret_cast<iconv_t>(-1);
  iconv_t cd_;
};

// --- UTF-8 decoding ---

inline constexpr bool isUtf8Continuation(std::uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// The length of a UTF-8 character from its first byte: 1 for ASCII, 0 for a byte that cannot
// start one (continuation bytes, C0h/C1h overlong leads, F5h-FFh beyond U+10FFFF).
std::size_t utf8Length(std::uint8_t first);

// The second byte's range narrows after some first bytes, which shuts out overlong forms,
// surrogates and code points beyond U+10FFFF as soon as they can be seen.
bool fitsAsUtf8Second(std::uint8_t first, std::uint8_t b);

// The code point of `text` when it is exactly one well-formed UTF-8 character.
std::optional<char32_t> singleCodePoint(std::string_view text);

}  // namespace kavrin::platform
