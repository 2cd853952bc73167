#include "platform/host/terminal/glyphs.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/cp932.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::platform {

namespace {

using Utf8 = GlyphBytes;

// --- single-width codes: the PC-98 character set's look-alikes, one terminal column each ---

constexpr std::u32string_view ARROWS_1C = U"→←↑↓";
constexpr std::u32string_view BLOCKS_80 = U"▁▂▃▄▅▆▇█▏▎▍▌▋▊▉┼";
constexpr std::u32string_view LINES_90 = U"┴┬┤├▔─│▕┌┐└┘╭╮╰╯";
constexpr std::u32string_view GRAPHICS_E0 = U"═╞╪╡◢◣◥◤♠♥♦♣●○╱╲";
// F0h is ╳; F1h-F7h are 円 年 月 日 時 分 秒, single cells on the PC-98 but two columns in
// Unicode, so a narrow stand-in keeps the row aligned: the yen sign and the unit letters of
// a date and a time.
constexpr std::u32string_view UNITS_F0 = U"╳¥YMDhms";

constexpr std::array<char32_t, 256> singleWidthCodePoints() {
  std::array<char32_t, 256> t{};
  t.fill(U' ');  // 00h, 7Fh, A0h, F8h-FBh and FDh-FFh stay blank
  // The PC-98 shows two-letter mnemonics for the control codes; the control pictures are the
  // closest one-column form.
  for (std::size_t c = 0x01; c <= 0x1B; ++c) t[c] = static_cast<char32_t>(0x2400 + c);
  for (std::size_t i = 0; i < ARROWS_1C.size(); ++i) t[0x1C + i] = ARROWS_1C[i];
  for (std::size_t c = 0x20; c <= 0x7E; ++c) t[c] = static_cast<char32_t>(c);
  t[0x5C] = U'¥';  // the PC-98 character set has the yen sign where ASCII has the backslash
  for (std::size_t i = 0; i < BLOCKS_80.size(); ++i) t[0x80 + i] = BLOCKS_80[i];
  for (std::size_t i = 0; i < LINES_90.size(); ++i) t[0x90 + i] = LINES_90[i];
  for (std::size_t c = 0xA1; c <= 0xDF; ++c) t[c] = static_cast<char32_t>(0xFF61 + (c - 0xA1));
  for (std::size_t i = 0; i < GRAPHICS_E0.size(); ++i) t[0xE0 + i] = GRAPHICS_E0[i];
  for (std::size_t i = 0; i < UNITS_F0.size(); ++i) t[0xF0 + i] = UNITS_F0[i];
  t[0xFC] = U'\\';
  return t;
}

constexpr std::array<Utf8, 256> SINGLE_WIDTH_GLYPHS = [] {
  const auto points = singleWidthCodePoints();
  std::array<Utf8, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) t[c] = encodeUtf8(points[c]);
  return t;
}();

// The ASCII look-alikes of the graphics above, for a terminal whose codeset has no one-column
// form of them: Shift_JIS and EUC-JP have only ASCII and the half-width katakana in one column.
constexpr std::string_view LOOK_ALIKE_ARROWS_1C = "><^v";
constexpr std::string_view LOOK_ALIKE_BLOCKS_80 = "__==####|||[###+";
constexpr std::string_view LOOK_ALIKE_LINES_90 = "++++--||++++++++";
constexpr std::string_view LOOK_ALIKE_GRAPHICS_E0 = "=+++/\\\\/****@o/\\";
constexpr std::string_view LOOK_ALIKE_UNITS_F0 = "XYYMDhms";
static_assert(LOOK_ALIKE_BLOCKS_80.size() == BLOCKS_80.size() && LOOK_ALIKE_LINES_90.size() == LINES_90.size() &&
              LOOK_ALIKE_GRAPHICS_E0.size() == GRAPHICS_E0.size() && LOOK_ALIKE_UNITS_F0.size() == UNITS_F0.size());

constexpr std::array<char, 256> LOOK_ALIKES = [] {
  std::array<char, 256> t{};
  t.fill(' ');
  // The control codes have no picture in ASCII: a dot, as a dump shows an unprintable byte.
  for (std::size_t c = 0x01; c <= 0x1B; ++c) t[c] = '.';
  const auto place = [&t](std::size_t first, std::string_view looks) {
    for (std::size_t i = 0; i < looks.size(); ++i) t[first + i] = looks[i];
  };
  place(0x1C, LOOK_ALIKE_ARROWS_1C);
  place(0x80, LOOK_ALIKE_BLOCKS_80);
  place(0x90, LOOK_ALIKE_LINES_90);
  place(0xE0, LOOK_ALIKE_GRAPHICS_E0);
  place(0xF0, LOOK_ALIKE_UNITS_F0);
  t[0xFC] = '\\';
  return t;
}();

GlyphBytes glyphOf(std::string_view bytes) {
  GlyphBytes g;
  g.size = static_cast<std::uint8_t>(std::min(bytes.size(), g.bytes.size()));
  std::copy_n(bytes.data(), g.size, g.bytes.data());
  return g;
}

// A Shift_JIS or EUC-JP terminal's codeset, both ways from UTF-8.
class TerminalConverters {
 public:
  explicit TerminalConverters(TerminalCodeset codeset)
      : codeset_(codeset), fromTerminal_(UTF_8, iconvName(codeset)), toTerminal_(iconvName(codeset), UTF_8) {}

  // True when the terminal's codeset has a character at `code`.
  bool has(std::string_view code) { return fromTerminal_.convert(code).has_value(); }
  // The UTF-8 `text` in the terminal's codeset when it is one character there that takes
  // `columns` columns.
  std::optional<GlyphBytes> inColumns(std::string_view text, int columns) {
    const std::optional<std::string> bytes = toTerminal_.convert(text);
    if (!bytes || terminalColumns(codeset_, *bytes) != columns) return std::nullopt;
    return glyphOf(*bytes);
  }
  GlyphBytes missing() { return inColumns(MISSING_GLYPH, 2).value_or(glyphOf("  ")); }

 private:
  TerminalCodeset codeset_;
  CodesetConverter fromTerminal_;
  CodesetConverter toTerminal_;
};

// --- double-width characters ---

// East Asian Wide and Fullwidth: two columns on a UTF-8 terminal. Ambiguous-width characters
// (Greek, Cyrillic, box drawing, most symbols of JIS row 1) are one column there, or two on a
// terminal that draws them wide.
struct Range {
  char32_t first;
  char32_t last;
};
constexpr std::array<Range, 13> WIDE = {{
    {0x1100, 0x115F},
    {0x2329, 0x232A},
    {0x2E80, 0x303E},
    {0x3041, 0x33FF},
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x20000, 0x3FFFD},
}};

// East Asian Ambiguous in the Basic Multilingual Plane (Unicode 14), the combining marks and the
// private use area aside.
constexpr Range AMBIGUOUS[] = {
    {0x00A1, 0x00A1}, {0x00A4, 0x00A4}, {0x00A7, 0x00A8}, {0x00AA, 0x00AA}, {0x00AD, 0x00AE},
    {0x00B0, 0x00B4}, {0x00B6, 0x00BA}, {0x00BC, 0x00BF}, {0x00C6, 0x00C6}, {0x00D0, 0x00D0},
    {0x00D7, 0x00D8}, {0x00DE, 0x00E1}, {0x00E6, 0x00E6}, {0x00E8, 0x00EA}, {0x00EC, 0x00ED},
    {0x00F0, 0x00F0}, {0x00F2, 0x00F3}, {0x00F7, 0x00FA}, {0x00FC, 0x00FC}, {0x00FE, 0x00FE},
    {0x0101, 0x0101}, {0x0111, 0x0111}, {0x0113, 0x0113}, {0x011B, 0x011B}, {0x0126, 0x0127},
    {0x012B, 0x012B}, {0x0131, 0x0133}, {0x0138, 0x0138}, {0x013F, 0x0142}, {0x0144, 0x0144},
    {0x0148, 0x014B}, {0x014D, 0x014D}, {0x0152, 0x0153}, {0x0166, 0x0167}, {0x016B, 0x016B},
    {0x01CE, 0x01CE}, {0x01D0, 0x01D0}, {0x01D2, 0x01D2}, {0x01D4, 0x01D4}, {0x01D6, 0x01D6},
    {0x01D8, 0x01D8}, {0x01DA, 0x01DA}, {0x01DC, 0x01DC}, {0x0251, 0x0251}, {0x0261, 0x0261},
    {0x02C4, 0x02C4}, {0x02C7, 0x02C7}, {0x02C9, 0x02CB}, {0x02CD, 0x02CD}, {0x02D0, 0x02D0},
    {0x02D8, 0x02DB}, {0x02DD, 0x02DD}, {0x02DF, 0x02DF}, {0x0391, 0x03A1}, {0x03A3, 0x03A9},
    {0x03B1, 0x03C1}, {0x03C3, 0x03C9}, {0x0401, 0x0401}, {0x0410, 0x044F}, {0x0451, 0x0451},
    {0x2010, 0x2010}, {0x2013, 0x2016}, {0x2018, 0x2019}, {0x201C, 0x201D}, {0x2020, 0x2022},
    {0x2024, 0x2027}, {0x2030, 0x2030}, {0x2032, 0x2033}, {0x2035, 0x2035}, {0x203B, 0x203B},
    {0x203E, 0x203E}, {0x2074, 0x2074}, {0x207F, 0x207F}, {0x2081, 0x2084}, {0x20AC, 0x20AC},
    {0x2103, 0x2103}, {0x2105, 0x2105}, {0x2109, 0x2109}, {0x2113, 0x2113}, {0x2116, 0x2116},
    {0x2121, 0x2122}, {0x2126, 0x2126}, {0x212B, 0x212B}, {0x2153, 0x2154}, {0x215B, 0x215E},
    {0x2160, 0x216B}, {0x2170, 0x2179}, {0x2189, 0x2189}, {0x2190, 0x2199}, {0x21B8, 0x21B9},
    {0x21D2, 0x21D2}, {0x21D4, 0x21D4}, {0x21E7, 0x21E7}, {0x2200, 0x2200}, {0x2202, 0x2203},
    {0x2207, 0x2208}, {0x220B, 0x220B}, {0x220F, 0x220F}, {0x2211, 0x2211}, {0x2215, 0x2215},
    {0x221A, 0x221A}, {0x221D, 0x2220}, {0x2223, 0x2223}, {0x2225, 0x2225}, {0x2227, 0x222C},
    {0x222E, 0x222E}, {0x2234, 0x2237}, {0x223C, 0x223D}, {0x2248, 0x2248}, {0x224C, 0x224C},
    {0x2252, 0x2252}, {0x2260, 0x2261}, {0x2264, 0x2267}, {0x226A, 0x226B}, {0x226E, 0x226F},
    {0x2282, 0x2283}, {0x2286, 0x2287}, {0x2295, 0x2295}, {0x2299, 0x2299}, {0x22A5, 0x22A5},
    {0x22BF, 0x22BF}, {0x2312, 0x2312}, {0x2460, 0x24E9}, {0x24EB, 0x254B}, {0x2550, 0x2573},
    {0x2580, 0x258F}, {0x2592, 0x2595}, {0x25A0, 0x25A1}, {0x25A3, 0x25A9}, {0x25B2, 0x25B3},
    {0x25B6, 0x25B7}, {0x25BC, 0x25BD}, {0x25C0, 0x25C1}, {0x25C6, 0x25C8}, {0x25CB, 0x25CB},
    {0x25CE, 0x25D1}, {0x25E2, 0x25E5}, {0x25EF, 0x25EF}, {0x2605, 0x2606}, {0x2609, 0x2609},
    {0x260E, 0x260F}, {0x261C, 0x261C}, {0x261E, 0x261E}, {0x2640, 0x2640}, {0x2642, 0x2642},
    {0x2660, 0x2661}, {0x2663, 0x2665}, {0x2667, 0x266A}, {0x266C, 0x266D}, {0x266F, 0x266F},
    {0x269E, 0x269F}, {0x26BF, 0x26BF}, {0x26C6, 0x26CD}, {0x26CF, 0x26D3}, {0x26D5, 0x26E1},
    {0x26E3, 0x26E3}, {0x26E8, 0x26E9}, {0x26EB, 0x26F1}, {0x26F4, 0x26F4}, {0x26F6, 0x26F9},
    {0x26FB, 0x26FC}, {0x26FE, 0x26FF}, {0x273D, 0x273D}, {0x2776, 0x277F}, {0x2B56, 0x2B59},
    {0x3248, 0x324F}, {0xFFFD, 0xFFFD},
};

int columnsOf(char32_t c, bool ambiguousWide) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0x300 && c <= 0x36F) || c == 0x200B) return 0;
  for (const Range& r : WIDE) {
    if (c >= r.first && c <= r.last) return 2;
  }
  return ambiguousWide && isAmbiguousWidth(c) ? 2 : 1;
}

}  // namespace

bool isAmbiguousWidth(char32_t c) {
  const auto after = std::upper_bound(std::begin(AMBIGUOUS), std::end(AMBIGUOUS), c,
                                      [](char32_t point, const Range& r) { return point < r.first; });
  return after != std::begin(AMBIGUOUS) && c <= std::prev(after)->last;
}

std::string_view singleWidthGlyph(std::uint8_t code) { return SINGLE_WIDTH_GLYPHS[code].text(); }

SingleWidthGlyphs::SingleWidthGlyphs(TerminalCodeset codeset, bool ambiguousWide) : table_(SINGLE_WIDTH_GLYPHS) {
  if (codeset == TerminalCodeset::UTF8) {
    if (!ambiguousWide) return;
    // A terminal that draws the graphics two columns wide gets their one-column look-alikes.
    for (std::size_t c = 0; c < table_.size(); ++c) {
      if (isAmbiguousWidth(singleCodePoint(table_[c].text()).value_or(0))) table_[c] = glyphOf(std::string_view(&LOOK_ALIKES[c], 1));
    }
    return;
  }
  TerminalConverters terminal(codeset);
  for (std::size_t c = 0; c < table_.size(); ++c) {
    const auto code = static_cast<std::uint8_t>(c);
    if (code >= 0x20 && code <= 0x7E) {
      // ASCII as itself, 5Ch too: a Japanese terminal shows it as the yen sign, as the PC-98 does.
      table_[c] = glyphOf(std::string_view(reinterpret_cast<const char*>(&code), 1));
    } else if (const auto converted = terminal.inColumns(SINGLE_WIDTH_GLYPHS[c].text(), 1)) {
      table_[c] = *converted;  // the half-width katakana, and the yen sign and unit letters of F1h-F7h
    } else {
      table_[c] = glyphOf(std::string_view(&LOOK_ALIKES[c], 1));
    }
  }
}

DoubleWidthGlyphs::DoubleWidthGlyphs(TerminalCodeset codeset, bool ambiguousWide)
    : codeset_(codeset),
      ambiguousWide_(ambiguousWide),
      missing_(codeset == TerminalCodeset::UTF8 ? glyphOf(MISSING_GLYPH) : TerminalConverters(codeset).missing()) {}
DoubleWidthGlyphs::~DoubleWidthGlyphs() = default;

std::string_view DoubleWidthGlyphs::glyph(std::uint16_t leftWord) {
  const int j1 = (leftWord & 0x7F) + 0x20;
  const int j2 = (leftWord >> 8) & 0xFF;
  if (j1 < JIS_FIRST || j1 > JIS_LAST || j2 < JIS_FIRST || j2 > JIS_LAST) return missing_.text();
  const int rowIndex = j1 - JIS_FIRST;
  if (!rowReady_[static_cast<std::size_t>(rowIndex)]) convertRow(rowIndex);
  return table_[static_cast<std::size_t>(rowIndex * JIS_CODES + (j2 - JIS_FIRST))].text();
}

void DoubleWidthGlyphs::convertRow(int rowIndex) {
  if (table_.empty()) table_.resize(static_cast<std::size_t>(JIS_CODES * JIS_CODES));
  const int j1 = rowIndex + JIS_FIRST;
  const bool necRow = j1 >= NEC_ROW_FIRST && j1 <= NEC_ROW_LAST;
  // One converter per row: the table is filled at most 94 times in a run.
  std::optional<CodesetConverter> converter;
  if (!necRow) converter.emplace(UTF_8, CP932);
  std::optional<TerminalConverters> terminal;
  if (codeset_ != TerminalCodeset::UTF8) terminal.emplace(codeset_);
  for (int j2 = JIS_FIRST; j2 <= JIS_LAST; ++j2) {
    const auto word = static_cast<std::uint16_t>((j2 << 8) | (j1 - 0x20));
    const char32_t point = necRow ? necRowCodePoint(j1, j2) : viaCp932(*converter, leftWordToSjis(word));
    const int columns = point == 0 ? 0 : columnsOf(point, ambiguousWide_);
    GlyphBytes& entry = table_[static_cast<std::size_t>(rowIndex * JIS_CODES + (j2 - JIS_FIRST))];
    if (terminal) {
      // Every double-byte character of Shift_JIS and EUC-JP takes two columns: no blank is needed.
      const std::string code = doubleByteCode(codeset_, word);
      if (terminal->has(code)) {
        entry = glyphOf(code);
      } else {
        entry = (point == 0 ? std::nullopt : terminal->inColumns(encodeUtf8(point).text(), 2)).value_or(missing_);
      }
      continue;
    }
    Utf8 text = encodeUtf8(point);
    if (columns == 0 || (columns == 1 && text.size == text.bytes.size())) {
      text = encodeUtf8(U'〓');
    } else if (columns == 1) {
      // A narrow form keeps its cell pair by a blank after it (Greek, Cyrillic, line graphics).
      text.bytes[text.size++] = ' ';
    }
    entry = text;
  }
  rowReady_[static_cast<std::size_t>(rowIndex)] = true;
}

}  // namespace kavrin::platform
