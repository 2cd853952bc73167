#include "platform/host/terminal/terminal_codeset.hpp"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <optional>
#include <string>

#include "platform/dos.hpp"
#include "platform/host/cp932.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::platform {

namespace {

struct CodesetName {
  std::string_view name;  // upper case, without '-' and '_'
  TerminalCodeset codeset;
};
// glibc's SHIFT_JIS charmap (SJIS, MS_KANJI its other names) has JIS X 0208 alone; CP932 and
// WINDOWS-31J add the NEC and IBM extensions.
constexpr std::array<CodesetName, 8> CODESET_NAMES = {{
    {"UTF8", TerminalCodeset::UTF8},
    {"SHIFTJIS", TerminalCodeset::STRICT_SHIFT_JIS},
    {"SJIS", TerminalCodeset::STRICT_SHIFT_JIS},
    {"MSKANJI", TerminalCodeset::STRICT_SHIFT_JIS},
    {"CP932", TerminalCodeset::SHIFT_JIS},
    {"WINDOWS31J", TerminalCodeset::SHIFT_JIS},
    {"EUCJP", TerminalCodeset::EUC_JP},
    {"UJIS", TerminalCodeset::EUC_JP},
}};

bool isPrintableAscii(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

}  // namespace

namespace {

// The codeset of one of the names above, or nothing.
std::optional<TerminalCodeset> knownCodeset(std::string_view name) {
  std::string key;
  for (const char c : name) {
    if (c == '-' || c == '_') continue;
    key.push_back(asciiUpper(c));
  }
  for (const CodesetName& entry : CODESET_NAMES) {
    if (entry.name == key) return entry.codeset;
  }
  return std::nullopt;
}

// The codeset part of a locale name (ja_JP.eucJP@euro: eucJP), or "" without one.
std::string_view codesetPart(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view codeset = locale.substr(dot + 1);
  return codeset.substr(0, codeset.find('@'));
}

}  // namespace

TerminalCodeset codesetNamed(std::string_view name) { return knownCodeset(name).value_or(TerminalCodeset::UTF8); }

TerminalCodeset codesetOfLocaleName(std::string_view locale) {
  const std::string_view codeset = codesetPart(locale);
  return codeset.empty() ? TerminalCodeset::UTF8 : codesetNamed(codeset);
}

TerminalCodeset localeCodeset(const HostSettings& settings) {
  // The name that the C library takes LC_CTYPE from: the first of the variables that is set and
  // not empty, else C.
  const char* name = "C";
  for (const char* value : {settings["LC_ALL"], settings["LC_CTYPE"], settings["LANG"]}) {
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  // A name that says one of the codesets above outright (ja_JP.UTF-8, C.UTF-8) is that codeset
  // whether or not the locale is installed, so no locale is loaded for it.
  if (const auto known = knownCodeset(codesetPart(name))) return *known;
  // A locale object of its own, the lookup setlocale(LC_CTYPE, name) would make, without
  // changing what the C library does with the tool's bytes elsewhere.
  if (const locale_t locale = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      locale != static_cast<locale_t>(nullptr)) {
    const TerminalCodeset codeset = codesetNamed(::nl_langinfo_l(CODESET, locale));
    ::freelocale(locale);
    return codeset;
  }
  return codesetOfLocaleName(name);
}

const char* iconvName(TerminalCodeset codeset) {
  switch (codeset) {
    case TerminalCodeset::SHIFT_JIS: return CP932;
    case TerminalCodeset::STRICT_SHIFT_JIS: return "SHIFT_JIS";
    case TerminalCodeset::EUC_JP: return "EUC-JP";
    case TerminalCodeset::UTF8: break;
  }
  return UTF_8;
}

int terminalColumns(TerminalCodeset codeset, std::string_view character) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(character[i]); };
  if (character.size() == 1) {
    const bool katakana = isShiftJis(codeset) && isHalfWidthKatakanaByte(at(0));
    return isPrintableAscii(at(0)) || katakana ? 1 : 0;
  }
  if (isShiftJis(codeset)) {
    return character.size() == 2 && isLeadByte(at(0)) && isShiftJisTrail(at(1)) ? 2 : 0;
  }
  if (codeset != TerminalCodeset::EUC_JP) return 0;
  if (character.size() == 2 && at(0) == EUC_SS2) return isHalfWidthKatakanaByte(at(1)) ? 1 : 0;
  if (character.size() == 2) return isEucByte(at(0)) && isEucByte(at(1)) ? 2 : 0;
  if (character.size() == 3) return at(0) == EUC_SS3 && isEucByte(at(1)) && isEucByte(at(2)) ? 2 : 0;
  return 0;
}

std::string doubleByteCode(TerminalCodeset codeset, std::uint16_t leftWord) {
  if (codeset == TerminalCodeset::EUC_JP) {
    // EUC-JP is the JIS code with the high bit set in both bytes.
    const int j1 = (leftWord & 0x7F) + 0x20;
    const int j2 = (leftWord >> 8) & 0x7F;
    return {static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80)};
  }
  const auto sjis = leftWordToSjis(leftWord);
  return {static_cast<char>(sjis[0]), static_cast<char>(sjis[1])};
}

}  // namespace kavrin::platform
