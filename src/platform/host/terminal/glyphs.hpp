// What a text-memory cell looks like on the terminal. A single-width code is always one
// terminal column and a double-width character always two, so a row of text memory stays
// aligned on the terminal whatever it holds; on a terminal that draws East Asian Ambiguous
// characters (box drawing, arrows, circled digits) two columns wide, the single-width graphics
// come as their one-column look-alikes and an ambiguous double-width character without the
// blank that pads it elsewhere. Double-width characters go JIS -> Shift_JIS ->
// Unicode through iconv's CP932, once per JIS row, and are kept; the NEC rows 9-12, which CP932
// lacks, come from a table of our own. A Shift_JIS or EUC-JP terminal gets a double-width
// character as its own code where its codeset has it, else the same glyph in its codeset; the
// single-width graphics it gets through iconv where its codeset has them in one column, else as
// ASCII look-alikes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/host/cp932.hpp"
#include "platform/host/terminal/terminal_codeset.hpp"

namespace kavrin::platform {

// True for a character of East Asian Ambiguous width: one column on most terminals, two on those
// set for CJK widths.
bool isAmbiguousWidth(char32_t c);

// The UTF-8 text of a single-width code (the low byte of a word whose high byte is 0).
std::string_view singleWidthGlyph(std::uint8_t code);

// The bytes of one glyph on the terminal.
using GlyphBytes = CharacterBytes;

// The terminal's bytes of every single-width code in its codeset, made at construction.
class SingleWidthGlyphs {
 public:
  explicit SingleWidthGlyphs(TerminalCodeset codeset = TerminalCodeset::UTF8, bool ambiguousWide = false);
  std::string_view glyph(std::uint8_t code) const { return table_[code].text(); }

 private:
  std::array<GlyphBytes, 256> table_;
};

// The terminal's bytes of double-width characters in its codeset, converted on first use and kept.
class DoubleWidthGlyphs {
 public:
  explicit DoubleWidthGlyphs(TerminalCodeset codeset = TerminalCodeset::UTF8, bool ambiguousWide = false);
  ~DoubleWidthGlyphs();
  DoubleWidthGlyphs(const DoubleWidthGlyphs&) = delete;
  DoubleWidthGlyphs& operator=(const DoubleWidthGlyphs&) = delete;

  // `leftWord` is the text-memory word of a left half (JIS j1 - 20h low, j2 high). On a UTF-8
  // terminal a character whose Unicode form is one column wide there comes with a blank after it; one
  // without a form, or outside the 94 x 94 codes, is MISSING_GLYPH (in the terminal's codeset).
  std::string_view glyph(std::uint16_t leftWord);

 private:
  void convertRow(int rowIndex);

  TerminalCodeset codeset_;
  bool ambiguousWide_;
  GlyphBytes missing_;               // MISSING_GLYPH in the terminal's codeset
  std::vector<GlyphBytes> table_;    // 94 x 94, allocated on first use
  std::array<bool, 94> rowReady_{};  // whole JIS rows are converted at once
};

}  // namespace kavrin::platform
