// The codeset the user's terminal speaks, as the locale says: UTF-8, Shift_JIS with the CP932
// extensions (CP932, WINDOWS-31J), strict Shift_JIS (SHIFT_JIS, SJIS: JIS X 0208 alone) or EUC-JP.
// Each is sent only what it has. The screen's updates are sent in it and the typed bytes read from it; the tool's own bytes stay
// Shift_JIS either way. Any other codeset, C and POSIX included, is taken as UTF-8: containers
// often say C on a UTF-8 terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/cp932.hpp"
#include "platform/host/host_settings.hpp"

namespace kavrin::platform {

enum class TerminalCodeset : std::uint8_t { UTF8, SHIFT_JIS, EUC_JP, STRICT_SHIFT_JIS };

// Both Shift_JIS codesets: the same bytes, the strict one without the CP932 extensions (NEC row
// 13, the NEC-selected and IBM extensions).
inline constexpr bool isShiftJis(TerminalCodeset codeset) {
  return codeset == TerminalCodeset::SHIFT_JIS || codeset == TerminalCodeset::STRICT_SHIFT_JIS;
}

// The bytes of EUC-JP; Shift_JIS's trail and half-width katakana bytes are in cp932.hpp, its lead
// bytes in platform/machine.
inline constexpr bool isEucByte(std::uint8_t b) { return b >= 0xA1 && b <= 0xFE; }
inline constexpr std::uint8_t EUC_SS2 = 0x8E;  // EUC-JP: a half-width katakana follows
inline constexpr std::uint8_t EUC_SS3 = 0x8F;  // EUC-JP: a JIS X 0212 pair follows

// The codeset a codeset name stands for, as nl_langinfo(CODESET) gives it or as a locale name
// carries it after its dot ("UTF-8", "SJIS", "CP932", "eucJP"), letter case, '-' and '_' aside.
TerminalCodeset codesetNamed(std::string_view name);

// The codeset a locale name (language_TERRITORY.codeset@modifier) names; UTF-8 without one.
TerminalCodeset codesetOfLocaleName(std::string_view locale);

// The terminal's codeset as the settings say: that of the character-type locale chosen by
// LC_ALL, LC_CTYPE and LANG; where that locale is not installed, the one its name names, so that
// no generated locale is needed. The process's own locale is left as it is.
TerminalCodeset localeCodeset(const HostSettings& settings);

// The codeset's name for iconv: CP932 for Shift_JIS with its extensions, since the tool's bytes are
// CP932 too; SHIFT_JIS for the strict one.
const char* iconvName(TerminalCodeset codeset);

// The columns one whole character of a Shift_JIS or EUC-JP terminal takes: 1 for ASCII and
// half-width katakana, 2 for a double-byte character, 0 for anything that is not one
// printable character of the codeset.
int terminalColumns(TerminalCodeset codeset, std::string_view character);

// The Shift_JIS or EUC-JP bytes of the JIS code of a double-width character (the text-memory
// word of its left half), whether or not the codeset has a character there.
std::string doubleByteCode(TerminalCodeset codeset, std::uint16_t leftWord);

}  // namespace kavrin::platform
