// What a text-memory cell looks like on a UTF-8 terminal. A single-width code is always one
// terminal column and a double-width character always two, so a row of text memory stays
// aligned on the terminal whatever it holds. Double-width characters go JIS -> Shift_JIS ->
// Unicode through iconv's CP932, once per JIS row, and are kept; the NEC rows 9-12, which CP932
// lacks, come from a table of our own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kavrin::platform {

// The geta mark: the customary stand-in for a double-width character without a glyph.
inline constexpr std::string_view MISSING_GLYPH = "\xE3\x80\x93";  // 〓 U+3013

// The UTF-8 text of a single-width code (the low byte of a word whose high byte is 0).
std::string_view singleWidthGlyph(std::uint8_t code);

// The UTF-8 text of double-width characters, converted on first use and kept.
class DoubleWidthGlyphs {
 public:
  DoubleWidthGlyphs();
  ~DoubleWidthGlyphs();
  DoubleWidthGlyphs(const DoubleWidthGlyphs&) = delete;
  DoubleWidthGlyphs& operator=(const DoubleWidthGlyphs&) = delete;

  // `leftWord` is the text-memory word of a left half (JIS j1 - 20h low, j2 high). A character
  // whose Unicode form is one column wide comes with a blank after it; one without a form, or
  // outside the 94 x 94 codes, is MISSING_GLYPH.
  std::string_view glyph(std::uint16_t leftWord);

 private:
  struct Entry {
    std::array<char, 4> bytes{};
    std::uint8_t size = 0;
  };
  void convertRow(int rowIndex);

  std::vector<Entry> table_;         // 94 x 94, allocated on first use
  std::array<bool, 94> rowReady_{};  // whole JIS rows are converted at once
};

}  // namespace kavrin::platform
