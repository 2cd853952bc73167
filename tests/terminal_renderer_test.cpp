// Text memory on a terminal: frames parsed by the terminal double into rows, attributes and
// cursor; the glyph tables for single-width codes and double-width characters.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/host/terminal/glyphs.hpp"
#include "platform/host/terminal/terminal_renderer.hpp"
#include "terminal_double.hpp"

namespace kavrin::testing {
namespace {

using platform::CursorShape;
using platform::DoubleWidthGlyphs;
using platform::SingleWidthGlyphs;
using platform::ScreenState;
using platform::TerminalCodeset;
using platform::TerminalRenderer;
using platform::TextMemory;

constexpr std::uint8_t WHITE = 0xE1;

std::uint16_t jisWord(int j1, int j2) { return static_cast<std::uint16_t>((j2 << 8) | (j1 - 0x20)); }

// Writes Shift_JIS bytes into text memory as the text screen does: a single byte as 00xxh, a
// pair as its left-half and right-half words.
void put(TextMemory& memory, int row, int column, std::string_view sjis, std::uint8_t attribute = WHITE) {
  int cell = TextMemory::cell(row, column);
  for (std::size_t i = 0; i < sjis.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(sjis[i]);
    auto index = static_cast<std::size_t>(cell);
    if (platform::isLeadByte(b) && i + 1 < sjis.size()) {
      const std::uint16_t left = platform::sjisToLeftWord(b, static_cast<std::uint8_t>(sjis[++i]));
      memory.characters[index] = left;
      memory.characters[index + 1] = static_cast<std::uint16_t>(left | 0x80);
      memory.attributes[index] = memory.attributes[index + 1] = attribute;
      cell += 2;
    } else {
      memory.characters[index] = b;
      memory.attributes[index] = attribute;
      ++cell;
    }
  }
}

class TerminalRendererTest : public ::testing::Test {
 protected:
  TextMemory memory;
  int rows = 25;
  int cursorCell = 0;
  CursorShape shape = CursorShape::BLOCK;
  bool cursorShown = true;
  TerminalRenderer renderer;

  ScreenState state() const { return ScreenState{memory, rows, cursorCell, shape, cursorShown}; }

  // A terminal that has been handed to the tool and shown one frame.
  TerminalDouble terminalWithFrame(int terminalRows = 25, int terminalColumns = 80) {
    TerminalDouble terminal(terminalRows, terminalColumns);
    terminal.feed(TerminalRenderer::enterSequence());
    terminal.feed(renderer.update(state(), terminalRows, terminalColumns));
    return terminal;
  }
  std::string next(int terminalRows = 25, int terminalColumns = 80) {
    return std::string(renderer.update(state(), terminalRows, terminalColumns));
  }
};

TEST_F(TerminalRendererTest, ShowsTextMemoryRowsAndTheCursor) {
  put(memory, 1, 1, "A:\\LIST.ARC");
  put(memory, 2, 1, "\x83\x8A\x83X\x83g");  // リスト
  put(memory, 2, 10, "ok");
  put(memory, 3, 3, "\xB6\xC5 \x83\x8A|");  // ｶﾅ リ|
  put(memory, 4, 1, "\x01\x1B\x1C\x1F\x7F.");
  put(memory, 25, 79, "\x88\x9F");  // 亜 in the two last cells
  cursorCell = TextMemory::cell(5, 12);
  const TerminalDouble terminal = terminalWithFrame();
  EXPECT_EQ(terminal.row(1), "A:¥LIST.ARC");
  EXPECT_EQ(terminal.row(2), "リスト   ok");
  EXPECT_EQ(terminal.row(3), "  ｶﾅ リ|");
  EXPECT_EQ(terminal.row(4), "␁␛→↓ .");
  EXPECT_EQ(terminal.row(25), std::string(78, ' ') + "亜");
  EXPECT_EQ(terminal.cursorRow(), 5);
  EXPECT_EQ(terminal.cursorColumn(), 12);
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_EQ(terminal.cursorShape(), 2);
  EXPECT_FALSE(terminal.autoWrap());
  EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
}

TEST_F(TerminalRendererTest, SendsNothingForAnUnchangedScreenAndLittleForOneCell) {
  put(memory, 12, 1, "HELLO.LZH    :   1234 : 93-01-02 : USER01 : Sample archive");
  TerminalDouble terminal = terminalWithFrame();
  EXPECT_EQ(next(), "");

  memory.characters[static_cast<std::size_t>(TextMemory::cell(12, 5))] = 'X';
  const std::string frame = next();
  EXPECT_LE(frame.size(), 16u) << frame;
  terminal.feed(frame);
  EXPECT_EQ(terminal.row(12), "HELLX.LZH    :   1234 : 93-01-02 : USER01 : Sample archive");
  EXPECT_EQ(terminal.cursorRow(), 1);
  EXPECT_EQ(terminal.cursorColumn(), 1);
  EXPECT_EQ(next(), "");
}

TEST_F(TerminalRendererTest, ClipsToASmallerTerminalWithoutWrapping) {
  put(memory, 1, 1, std::string(80, 'x'));
  put(memory, 2, 1, std::string(59, '-') + "\x83\x8A" + "tail");  // リ straddles columns 60 and 61
  put(memory, 3, 1, std::string(58, '-') + "\x83\x8A" + "tail");  // リ in columns 59 and 60
  put(memory, 22, 1, "below the terminal");
  cursorCell = TextMemory::cell(20, 60);
  const TerminalDouble terminal = terminalWithFrame(20, 60);
  EXPECT_EQ(terminal.row(1), std::string(60, 'x'));
  EXPECT_EQ(terminal.row(2), std::string(59, '-'));
  EXPECT_EQ(terminal.row(3), std::string(58, '-') + "リ");
  for (int r = 4; r <= 20; ++r) EXPECT_EQ(terminal.row(r), "") << r;
  EXPECT_EQ(terminal.cursorRow(), 20);
  EXPECT_EQ(terminal.cursorColumn(), 60);
  EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
}

TEST_F(TerminalRendererTest, AShortOrNarrowTerminalShowsTheWindowThatHoldsTheCursor) {
  for (int r = 1; r <= 20; ++r) put(memory, r, 1, "row " + std::to_string(r));
  put(memory, 20, 1, "row 20 " + std::string(51, '-') + "\x83\x8A" + "end");  // リ in columns 59 and 60
  rows = 20;
  cursorCell = TextMemory::cell(5, 7);
  // Eight rows: the window starts at the top while the cursor is in it.
  TerminalDouble terminal = terminalWithFrame(8, 80);
  EXPECT_EQ(terminal.row(1), "row 1");
  EXPECT_EQ(terminal.row(8), "row 8");
  EXPECT_EQ(terminal.cursorRow(), 5);

  // The cursor goes down to the last row: the window follows it, as a pager follows the bottom.
  cursorCell = TextMemory::cell(20, 1);
  terminal.feed(next(8, 80));
  EXPECT_EQ(terminal.row(1), "row 13");
  EXPECT_EQ(terminal.row(8).substr(0, 7), "row 20 ");
  EXPECT_EQ(terminal.cursorRow(), 8);
  EXPECT_EQ(terminal.cursorColumn(), 1);
  // A change inside the window is drawn where the window shows it.
  put(memory, 14, 1, "ROW");
  terminal.feed(next(8, 80));
  EXPECT_EQ(terminal.row(2), "ROW 14");

  // Up by one row: the window moves only as far as it must.
  cursorCell = TextMemory::cell(12, 3);
  terminal.feed(next(8, 80));
  EXPECT_EQ(terminal.row(1), "row 12");
  EXPECT_EQ(terminal.row(8), "row 19");
  EXPECT_EQ(terminal.cursorRow(), 1);
  EXPECT_EQ(terminal.cursorColumn(), 3);

  // Made larger (a resize): all of text memory again, from the top.
  TerminalDouble larger(25, 80);
  larger.feed(next(25, 80));
  EXPECT_EQ(larger.row(1), "row 1");
  EXPECT_EQ(larger.row(12), "row 12");
  EXPECT_EQ(larger.cursorRow(), 12);

  // Narrow: the columns follow the cursor too; リ whose left half is cut off is a blank.
  cursorCell = TextMemory::cell(20, 64);
  TerminalDouble narrow(8, 20);
  narrow.feed(next(8, 20));
  EXPECT_EQ(narrow.row(8), std::string(14, '-') + "リend");
  EXPECT_EQ(narrow.cursorRow(), 8);
  EXPECT_EQ(narrow.cursorColumn(), 20);
  cursorCell = TextMemory::cell(20, 60);
  narrow.feed(next(8, 20));
  EXPECT_EQ(narrow.row(8), std::string(14, '-') + "リend");
  EXPECT_EQ(narrow.cursorColumn(), 16);
  cursorCell = TextMemory::cell(20, 79);
  narrow.feed(next(8, 20));
  EXPECT_EQ(narrow.row(8), " end");
  EXPECT_EQ(narrow.cursorColumn(), 20);
  EXPECT_TRUE(narrow.problems().empty()) << narrow.problems().front();
  EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
}

TEST_F(TerminalRendererTest, AttributesReachTheTerminal) {
  struct Case {
    std::uint8_t attribute;
    CellAttributes shown;
  };
  const Case cases[] = {
      {0xE1, {-1, false, false, false}},  // white: the terminal's own text colour
      {0xE5, {-1, true, false, false}},   // white, reverse: the terminal's own reverse
      {0x41, {1, false, false, false}},  // red
      {0x81, {2, false, false, false}},  // green
      {0x21, {4, false, false, false}},  // blue
      {0xC1, {3, false, false, false}},  // yellow
      {0x01, {0, false, false, false}},  // black
      {0x45, {1, true, false, false}},   // red, reverse
      {0xE9, {-1, false, true, false}},   // underline
      {0xE3, {-1, false, false, true}},   // blink
      {0xF1, {-1, false, false, false}},  // bit 4 has no terminal form
      {0x61, {5, false, false, false}},   // magenta
      {0xA5, {6, true, false, false}},    // cyan, reverse
  };
  int column = 1;
  for (const Case& c : cases) put(memory, 7, column++, "A", c.attribute);
  put(memory, 8, 1, "\x8A\xBF", 0x45);  // 漢 in red, reverse
  const TerminalDouble terminal = terminalWithFrame();
  column = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(terminal.attributes(7, column), c.shown) << "attribute " << int{c.attribute};
    EXPECT_EQ(terminal.text(7, column++), "A");
  }
  EXPECT_EQ(terminal.text(8, 1), "漢");
  EXPECT_EQ(terminal.attributes(8, 1), (CellAttributes{1, true, false, false}));
}

TEST_F(TerminalRendererTest, ShowsHiddenCellsAsPlainBlanks) {
  put(memory, 1, 1, "ab", 0xE0);
  put(memory, 1, 3, "\x83\x8A", 0xE4);  // a hidden, reversed リ
  put(memory, 1, 5, "c");
  const TerminalDouble terminal = terminalWithFrame();
  EXPECT_EQ(terminal.row(1), "    c");
  EXPECT_FALSE(terminal.attributes(1, 3).reverse);
}

TEST_F(TerminalRendererTest, ShowsAHalfWithoutItsPartnerAsABlank) {
  const std::uint16_t ri = platform::sjisToLeftWord(0x83, 0x8A);
  memory.characters[0] = static_cast<std::uint16_t>(ri | 0x80);  // a lone right half
  memory.characters[1] = 'a';
  memory.characters[2] = ri;  // a left half followed by something else
  memory.characters[3] = 'b';
  memory.characters[4] = ri;
  memory.characters[5] = static_cast<std::uint16_t>(platform::sjisToLeftWord(0x83, 0x58) | 0x80);  // ス's right half
  memory.characters[6] = 'c';
  TerminalDouble terminal = terminalWithFrame();
  EXPECT_EQ(terminal.row(1), " a b  c");

  // Completing and then breaking a pair redraws both of its cells.
  memory.characters[3] = static_cast<std::uint16_t>(ri | 0x80);
  terminal.feed(next());
  EXPECT_EQ(terminal.row(1), " aリ  c");
  memory.characters[2] = 'd';
  terminal.feed(next());
  EXPECT_EQ(terminal.row(1), " ad   c");
  EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
}

TEST_F(TerminalRendererTest, RepaintsEverythingAfterInvalidate) {
  put(memory, 3, 1, "\x83\x8A\x83X\x83g");
  put(memory, 4, 1, "reverse", 0xE5);
  TerminalDouble terminal = terminalWithFrame();
  terminal.feed("\x1b[3;1Hjunk\x1b[4;1H\x1b[0mjunk\x1b[?25l\x1b[10;1Hmore");
  EXPECT_EQ(next(), "");

  renderer.invalidate();
  terminal.feed(next());
  EXPECT_EQ(terminal.row(3), "リスト");
  EXPECT_EQ(terminal.row(4), "reverse");
  EXPECT_TRUE(terminal.attributes(4, 1).reverse);
  EXPECT_EQ(terminal.row(10), "");
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_EQ(terminal.cursorRow(), 1);
  EXPECT_EQ(terminal.cursorColumn(), 1);
}

TEST_F(TerminalRendererTest, RepaintsWhenTheTerminalOrTheTextModeChangesSize) {
  put(memory, 1, 1, std::string(80, 'x'));
  put(memory, 22, 1, "row 22");
  TerminalDouble small = terminalWithFrame(24, 40);
  EXPECT_EQ(small.row(1), std::string(40, 'x'));

  TerminalDouble large(25, 80);
  large.feed(TerminalRenderer::enterSequence());
  large.feed(next(25, 80));
  EXPECT_EQ(large.row(1), std::string(80, 'x'));
  EXPECT_EQ(large.row(22), "row 22");

  rows = 20;
  large.feed("\x1b[25;1Hstale");
  large.feed(next(25, 80));
  EXPECT_EQ(large.row(22), "");
  EXPECT_EQ(large.row(25), "");
}

TEST_F(TerminalRendererTest, SendsTheCursorFormAndVisibilityOnlyWhenTheyChange) {
  TerminalDouble terminal = terminalWithFrame();
  EXPECT_EQ(terminal.cursorShape(), 2);

  shape = CursorShape::UNDERLINE;
  terminal.feed(next());
  EXPECT_EQ(terminal.cursorShape(), 4);
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_EQ(next(), "");

  shape = CursorShape::HIDDEN;
  terminal.feed(next());
  EXPECT_FALSE(terminal.cursorVisible());
  EXPECT_EQ(next(), "");

  shape = CursorShape::BLOCK;
  cursorShown = false;
  EXPECT_EQ(next(), "");
  cursorShown = true;
  cursorCell = TextMemory::cell(24, 80);
  terminal.feed(next());
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_EQ(terminal.cursorShape(), 2);
  EXPECT_EQ(terminal.cursorRow(), 24);
  EXPECT_EQ(terminal.cursorColumn(), 80);
  EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
}

TEST_F(TerminalRendererTest, LeaveSequenceGivesTheTerminalBack) {
  put(memory, 1, 1, "X", 0x45);
  shape = CursorShape::HIDDEN;
  TerminalDouble terminal = terminalWithFrame();
  EXPECT_FALSE(terminal.cursorVisible());
  terminal.feed(TerminalRenderer::leaveSequence());
  terminal.feed("Y");
  EXPECT_TRUE(terminal.autoWrap());
  EXPECT_TRUE(terminal.cursorVisible());
  EXPECT_EQ(terminal.cursorShape(), 0);
  EXPECT_EQ(terminal.attributes(1, 2), CellAttributes{});
  EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
}

// Text memory's scrolling region (rows 1 to 24) moved up `by` rows, as the text screen scrolls it.
void scrollRegion(TextMemory& memory, int by) {
  for (int n = 0; n < by; ++n) {
    for (int cell = TextMemory::cell(2, 1); cell < TextMemory::cell(25, 1); ++cell) {
      memory.characters[static_cast<std::size_t>(cell - 80)] = memory.characters[static_cast<std::size_t>(cell)];
      memory.attributes[static_cast<std::size_t>(cell - 80)] = memory.attributes[static_cast<std::size_t>(cell)];
    }
    for (int c = 1; c <= 80; ++c) {
      memory.characters[static_cast<std::size_t>(TextMemory::cell(24, c))] = platform::BLANK_WORD;
      memory.attributes[static_cast<std::size_t>(TextMemory::cell(24, c))] = WHITE;
    }
  }
}

// Records with a line feed scroll the region on every record: the terminal scrolls itself, once
// for all the scrolls since the last frame, and only the rows that came in are drawn.
TEST_F(TerminalRendererTest, AScrolledRegionIsScrolledOnTheTerminal) {
  for (int r = 1; r <= 24; ++r) put(memory, r, 1, "record " + std::to_string(r) + std::string(60, '.'));
  put(memory, 25, 1, "bottom row");
  TerminalDouble terminal = terminalWithFrame();
  scrollRegion(memory, 1);
  put(memory, 24, 1, "record 25");
  scrollRegion(memory, 2);
  put(memory, 23, 1, "record 26");
  put(memory, 24, 1, "\x88\x9F record 27");
  // A repaint of the moved rows would take over 1,500 bytes.
  const std::string frame = next();
  EXPECT_LE(frame.size(), 120u) << frame;
  terminal.feed(frame);
  for (int r = 1; r <= 21; ++r) EXPECT_EQ(terminal.row(r), "record " + std::to_string(r + 3) + std::string(60, '.'));
  EXPECT_EQ(terminal.row(22), "record 25");
  EXPECT_EQ(terminal.row(23), "record 26");
  EXPECT_EQ(terminal.row(24), "亜 record 27");
  EXPECT_EQ(terminal.row(25), "bottom row");
  EXPECT_EQ(terminal.cursorRow(), 1);
  EXPECT_EQ(terminal.cursorColumn(), 1);
  // A row that comes in as the last one was is drawn all the same: the terminal's came in blank.
  scrollRegion(memory, 1);
  put(memory, 24, 1, "\x88\x9F record 27");
  terminal.feed(next());
  EXPECT_EQ(terminal.row(22), "record 26");
  EXPECT_EQ(terminal.row(23), "亜 record 27");
  EXPECT_EQ(terminal.row(24), "亜 record 27");
  EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
}

// Frame after frame of random changes (text, pairs, broken halves, attributes) and scrolls of the
// region must leave the terminal as a repaint of the same memory would, on a full and on a
// clipped terminal.
TEST_F(TerminalRendererTest, FramesOfRandomChangesMatchARepaint) {
  std::mt19937 random(1993);
  const std::uint16_t words[] = {'a', ' ', 0x5C, 0x00, 0xB1, platform::sjisToLeftWord(0x83, 0x8A),
                                 platform::sjisToLeftWord(0x8A, 0xBF), 0x2241};
  const std::uint8_t attributes[] = {0xE1, 0x45, 0xE9, 0xE0, 0x21};
  for (const auto& [terminalRows, terminalColumns] : {std::pair{25, 80}, std::pair{20, 45}}) {
    TerminalRenderer incremental;
    TerminalDouble terminal(terminalRows, terminalColumns);
    terminal.feed(TerminalRenderer::enterSequence());
    std::vector<int> cursors;
    for (int frame = 0; frame < 200; ++frame) {
      if (random() % 3 == 0) scrollRegion(memory, static_cast<int>(random() % 4) + 1);
      for (int change = 0; change < 12; ++change) {
        const auto cell = static_cast<std::size_t>(std::uniform_int_distribution<>(0, 25 * 80 - 2)(random));
        const std::uint16_t word = words[random() % std::size(words)];
        const std::uint8_t attribute = attributes[random() % std::size(attributes)];
        memory.characters[cell] = word;
        memory.attributes[cell] = attribute;
        // Mostly whole pairs, sometimes a half alone.
        if ((word & 0xFF00) != 0 && random() % 4 != 0) {
          memory.characters[cell + 1] = static_cast<std::uint16_t>(word | 0x80);
          memory.attributes[cell + 1] = attribute;
        }
      }
      cursorCell = static_cast<int>(random() % 2000);
      cursors.push_back(cursorCell);
      terminal.feed(incremental.update(state(), terminalRows, terminalColumns));
    }
    // Where a clipped terminal's window stands depends on where the cursor went: the repaint
    // follows the same cursor before it paints.
    TerminalRenderer fresh;
    for (const int cursor : cursors) {
      cursorCell = cursor;
      (void)fresh.update(state(), terminalRows, terminalColumns);
    }
    fresh.invalidate();
    TerminalDouble repainted(terminalRows, terminalColumns);
    repainted.feed(TerminalRenderer::enterSequence());
    repainted.feed(fresh.update(state(), terminalRows, terminalColumns));
    for (int r = 1; r <= terminalRows; ++r) {
      ASSERT_EQ(terminal.row(r), repainted.row(r)) << "row " << r;
      for (int c = 1; c <= terminalColumns; ++c) {
        // The colour of a blank cannot be seen; its reverse and underline can.
        CellAttributes seen = terminal.attributes(r, c);
        CellAttributes expected = repainted.attributes(r, c);
        if (repainted.text(r, c) == " ") {
          seen.foreground = expected.foreground = 0;
          seen.blink = expected.blink = false;
        }
        ASSERT_EQ(seen, expected) << r << "," << c;
      }
    }
    EXPECT_EQ(terminal.cursorRow(), repainted.cursorRow());
    EXPECT_EQ(terminal.cursorColumn(), repainted.cursorColumn());
    EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
  }
}

// --- glyphs ---

// The width a terminal gives a glyph: where its cursor stands after it, less one.
int columnsOnATerminal(std::string_view glyph, TerminalCodeset codeset = TerminalCodeset::UTF8) {
  TerminalDouble terminal(1, 8, codeset);
  terminal.feed(TerminalRenderer::enterSequence());
  terminal.feed(glyph);
  return terminal.problems().empty() ? terminal.cursorColumn() - 1 : -1;
}

TEST(GlyphsSingleWidth, ShowTheCharacterSetsLookAlikes) {
  const std::pair<std::uint8_t, std::string_view> cases[] = {
      {0x00, " "}, {0x01, "␁"}, {0x1B, "␛"}, {0x1C, "→"}, {0x1D, "←"}, {0x1E, "↑"}, {0x1F, "↓"},
      {0x20, " "}, {0x41, "A"}, {0x5C, "¥"}, {0x7E, "~"}, {0x7F, " "}, {0x80, "▁"}, {0x87, "█"},
      {0x8F, "┼"}, {0x90, "┴"}, {0x95, "─"}, {0x9F, "╯"}, {0xA0, " "}, {0xA1, "｡"}, {0xB1, "ｱ"},
      {0xDF, "ﾟ"}, {0xE0, "═"}, {0xE4, "◢"}, {0xE8, "♠"}, {0xEC, "●"}, {0xEF, "╲"}, {0xF0, "╳"},
      {0xF1, "¥"}, {0xF2, "Y"}, {0xF7, "s"}, {0xF8, " "}, {0xFB, " "}, {0xFC, "\\"}, {0xFD, " "},
      {0xFF, " "},
  };
  for (const auto& [code, glyph] : cases) EXPECT_EQ(platform::singleWidthGlyph(code), glyph) << int{code};
}

TEST(GlyphsSingleWidth, EveryCodeIsOneColumn) {
  for (int code = 0; code <= 0xFF; ++code) {
    EXPECT_EQ(columnsOnATerminal(platform::singleWidthGlyph(static_cast<std::uint8_t>(code))), 1) << code;
  }
}

TEST(GlyphsDoubleWidth, ComeFromCp932AndTheNecRows) {
  DoubleWidthGlyphs glyphs;
  const std::pair<std::uint16_t, std::string_view> cases[] = {
      {platform::sjisToLeftWord(0x83, 0x8A), "リ"},
      {platform::sjisToLeftWord(0x88, 0x9F), "亜"},
      {platform::sjisToLeftWord(0x81, 0x60), "～"},  // CP932's wave dash is the full-width tilde
      {platform::sjisToLeftWord(0x87, 0x40), "① "},  // NEC row 13, which CP932 has
      {jisWord(0x29, 0x21), "！"},                     // NEC row 9: full-width ASCII
      {jisWord(0x29, 0x41), "Ａ"},
      {jisWord(0x29, 0x5C), "￥"},
      {jisWord(0x2A, 0x31), "ア"},  // NEC row 10: full-width katakana in the order of B1h
      {jisWord(0x2A, 0x5F), "゜"},
      {jisWord(0x2A, 0x60), "〓"},
      {jisWord(0x2B, 0x21), "─ "},  // NEC rows 11-12: line graphics, one column and a blank
      {jisWord(0x26, 0x41), "α "},  // Greek is one column on a UTF-8 terminal
      {jisWord(0x22, 0x2F), "〓"},  // unassigned in JIS row 2
      {jisWord(0x2F, 0x21), "〓"},  // JIS row 15 is empty
      {0x217F, "〓"},               // low byte 7Fh: j1 9Fh lies outside the 94 rows
  };
  for (const auto& [word, glyph] : cases) EXPECT_EQ(glyphs.glyph(word), glyph) << std::hex << word;
}

TEST(GlyphsDoubleWidth, EveryCodeIsTwoColumns) {
  DoubleWidthGlyphs glyphs;
  for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      ASSERT_EQ(columnsOnATerminal(glyphs.glyph(jisWord(j1, j2))), 2) << std::hex << j1 << j2;
    }
  }
}

// --- a Shift_JIS or EUC-JP terminal ---

constexpr TerminalCodeset JAPANESE_CODESETS[] = {TerminalCodeset::SHIFT_JIS, TerminalCodeset::EUC_JP,
                                                  TerminalCodeset::STRICT_SHIFT_JIS};

// A glyph's bytes on a Shift_JIS (CP932), an EUC-JP and a strict Shift_JIS terminal.
struct CodesetGlyph {
  std::string_view shiftJis;
  std::string_view eucJp;
  std::string_view strictShiftJis = {};  // where not given, the same as Shift_JIS's
  std::string_view in(TerminalCodeset codeset) const {
    if (codeset == TerminalCodeset::EUC_JP) return eucJp;
    return codeset == TerminalCodeset::STRICT_SHIFT_JIS && !strictShiftJis.empty() ? strictShiftJis : shiftJis;
  }
};

TEST(GlyphsInAJapaneseCodeset, SingleWidthCodesAreAsciiKatakanaOrLookAlikes) {
  const std::pair<std::uint8_t, CodesetGlyph> cases[] = {
      {0x00, {" ", " "}},   {0x41, {"A", "A"}},  {0x7E, {"~", "~"}},
      {0x5C, {"\\", "\\"}},  // the byte itself, which a Japanese terminal shows as the yen sign
      {0xA1, {"\xA1", "\x8E\xA1"}}, {0xB1, {"\xB1", "\x8E\xB1"}}, {0xDF, {"\xDF", "\x8E\xDF"}},
      {0x01, {".", "."}},   {0x1C, {">", ">"}},  {0x1F, {"v", "v"}},  {0x80, {"_", "_"}},  {0x87, {"#", "#"}},
      {0x8B, {"[", "["}},   {0x8F, {"+", "+"}},  {0x95, {"-", "-"}},  {0x96, {"|", "|"}},  {0x98, {"+", "+"}},
      {0xE0, {"=", "="}},   {0xE4, {"/", "/"}},  {0xE5, {"\\", "\\"}}, {0xE8, {"*", "*"}},  {0xEC, {"@", "@"}},
      {0xED, {"o", "o"}},   {0xEF, {"\\", "\\"}}, {0xF0, {"X", "X"}},
      {0xF1, {"\\", "\\"}},  // the yen sign through iconv: 5Ch in both
      {0xF2, {"Y", "Y"}},   {0xF7, {"s", "s"}},  {0xFC, {"\\", "\\"}}, {0xFD, {" ", " "}},
  };
  for (const TerminalCodeset codeset : JAPANESE_CODESETS) {
    const SingleWidthGlyphs glyphs(codeset);
    for (const auto& [code, glyph] : cases) {
      EXPECT_EQ(glyphs.glyph(code), glyph.in(codeset)) << int{code} << " in " << platform::iconvName(codeset);
    }
  }
}

TEST(GlyphsInAJapaneseCodeset, DoubleWidthCharactersAreTheirOwnCodeOrTheSameGlyph) {
  const std::pair<std::uint16_t, CodesetGlyph> cases[] = {
      {platform::sjisToLeftWord(0x93, 0xFA), {"\x93\xFA", "\xC6\xFC", "\x93\xFA"}},  // 日
      {platform::sjisToLeftWord(0x95, 0x5C), {"\x95\x5C", "\xC9\xBD", "\x95\x5C"}},  // 表, 5Ch as its trail byte
      {platform::sjisToLeftWord(0x81, 0x60), {"\x81\x60", "\xA1\xC1", "\x81\x60"}},  // the wave dash
      {jisWord(0x26, 0x41), {"\x83\xBF", "\xA6\xC1", "\x83\xBF"}},  // α: two columns here, no blank
      // NEC row 13: CP932 has it; EUC-JP and strict Shift_JIS have ≒ in JIS row 2 and no ①.
      {platform::sjisToLeftWord(0x87, 0x40), {"\x87\x40", "\xA2\xAE", "\x81\xAC"}},
      {platform::sjisToLeftWord(0x87, 0x90), {"\x87\x90", "\xA2\xE2", "\x81\xE0"}},
      // The NEC-selected IBM extensions: EUC-JP has 纊 in JIS X 0212, strict Shift_JIS not at all.
      {platform::sjisToLeftWord(0xED, 0x40), {"\xED\x40", "\x8F\xD4\xE3", "\x81\xAC"}},
      // NEC rows 9-12, in no codeset: the same glyphs by their codes there.
      {jisWord(0x29, 0x41), {"\x82\x60", "\xA3\xC1", "\x82\x60"}},  // Ａ
      {jisWord(0x2A, 0x31), {"\x83\x41", "\xA5\xA2", "\x83\x41"}},  // ア
      {jisWord(0x2B, 0x21), {"\x84\x9F", "\xA8\xA1", "\x84\x9F"}},  // ─
      {jisWord(0x2A, 0x60), {"\x81\xAC", "\xA2\xAE", "\x81\xAC"}},  // nothing there: 〓
      {jisWord(0x22, 0x2F), {"\x81\xAC", "\xA2\xAE", "\x81\xAC"}},  // unassigned in JIS row 2
      {0x217F, {"\x81\xAC", "\xA2\xAE", "\x81\xAC"}},               // outside the 94 rows
  };
  for (const TerminalCodeset codeset : JAPANESE_CODESETS) {
    DoubleWidthGlyphs glyphs(codeset);
    for (const auto& [word, glyph] : cases) {
      EXPECT_EQ(glyphs.glyph(word), glyph.in(codeset)) << std::hex << word << " in " << platform::iconvName(codeset);
    }
  }
}

TEST(GlyphsInAJapaneseCodeset, EveryCodeKeepsItsColumns) {
  for (const TerminalCodeset codeset : JAPANESE_CODESETS) {
    const SingleWidthGlyphs single(codeset);
    for (int code = 0; code <= 0xFF; ++code) {
      EXPECT_EQ(columnsOnATerminal(single.glyph(static_cast<std::uint8_t>(code)), codeset), 1) << code;
    }
    DoubleWidthGlyphs glyphs(codeset);
    for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
      for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
        ASSERT_EQ(columnsOnATerminal(glyphs.glyph(jisWord(j1, j2)), codeset), 2) << std::hex << j1 << j2;
      }
    }
  }
}

TEST(TerminalRendererInAJapaneseCodeset, SendsTheScreenInTheTerminalsCodeset) {
  TextMemory memory;
  put(memory, 1, 1, "A:\\LIST.ARC");
  put(memory, 2, 1, "\x83\x8A\x83X\x83g\x95\x5C ok");  // リスト表 ok
  put(memory, 3, 3, "\xB6\xC5\x1C\x88\x9F|");           // ｶﾅ→亜|
  put(memory, 25, 79, "\x88\x9F");                       // 亜 in the two last cells
  const ScreenState state{memory, 25, TextMemory::cell(3, 12), CursorShape::BLOCK, true};
  for (const TerminalCodeset codeset : JAPANESE_CODESETS) {
    TerminalRenderer renderer(codeset);
    TerminalDouble terminal(25, 80, codeset);
    terminal.feed(TerminalRenderer::enterSequence());
    terminal.feed(renderer.update(state, 25, 80));
    EXPECT_EQ(terminal.row(1), "A:\\LIST.ARC");
    EXPECT_EQ(terminal.row(2), "リスト表 ok");
    EXPECT_EQ(terminal.row(3), "  ｶﾅ>亜|");
    EXPECT_EQ(terminal.text(3, 8), "|");
    EXPECT_EQ(terminal.row(25), std::string(78, ' ') + "亜");
    EXPECT_EQ(terminal.cursorRow(), 3);
    EXPECT_EQ(terminal.cursorColumn(), 12);
    EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
  }
}

// --- terminals that lack some of xterm's capabilities, or draw ambiguous-width characters wide ---

constexpr std::uint8_t RED_REVERSE = 0x45;
using platform::lookUpCapabilities;
using platform::TerminalCapabilities;

class CapableRendererTest : public ::testing::Test {
 protected:
  TextMemory memory;
  ScreenState state() const { return ScreenState{memory, 25, 0, CursorShape::UNDERLINE, true}; }
};

// The Linux console and a VT100 have no scroll of n rows: the region scrolls by one index at its
// bottom row for each row, and the screen ends up as with SU.
TEST_F(CapableRendererTest, ARegionScrollsByIndexWhereTheTerminalHasNoScrollOfNRows) {
  TerminalRenderer renderer(TerminalCodeset::UTF8, lookUpCapabilities("linux"));
  for (int r = 1; r <= 24; ++r) put(memory, r, 1, "record " + std::to_string(r));
  put(memory, 25, 1, "bottom row");
  TerminalDouble terminal(25, 80);
  terminal.feed(renderer.update(state(), 25, 80));
  std::copy(memory.characters.begin() + 3 * 80, memory.characters.begin() + 24 * 80, memory.characters.begin());
  for (int r = 22; r <= 24; ++r) {
    std::fill_n(memory.characters.begin() + (r - 1) * 80, 80, platform::BLANK_WORD);
    put(memory, r, 1, "record " + std::to_string(r + 3));
  }
  const std::string frame(renderer.update(state(), 25, 80));
  EXPECT_EQ(frame.find("S"), std::string::npos) << frame;
  EXPECT_NE(frame.find("\x1b[24;1H\n\n\n"), std::string::npos) << frame;
  EXPECT_LE(frame.size(), 120u) << ::testing::PrintToString(frame);
  terminal.feed(frame);
  for (int r = 1; r <= 24; ++r) EXPECT_EQ(terminal.row(r), "record " + std::to_string(r + 3)) << r;
  EXPECT_EQ(terminal.row(25), "bottom row");
  for (const std::string& problem : terminal.problems()) ADD_FAILURE() << problem;
}

// Without a scrolling region at all the moved rows are drawn again.
TEST_F(CapableRendererTest, ATerminalWithoutAScrollingRegionGetsTheMovedRowsDrawn) {
  TerminalCapabilities none;
  none.scrollingRegion.clear();
  TerminalRenderer renderer(TerminalCodeset::UTF8, none);
  for (int r = 1; r <= 24; ++r) put(memory, r, 1, "record " + std::to_string(r));
  TerminalDouble terminal(25, 80);
  terminal.feed(renderer.update(state(), 25, 80));
  std::copy(memory.characters.begin() + 80, memory.characters.begin() + 24 * 80, memory.characters.begin());
  const std::string frame(renderer.update(state(), 25, 80));
  EXPECT_EQ(frame.find('r'), frame.find("record")) << frame;  // no DECSTBM before the rows
  terminal.feed(frame);
  for (int r = 1; r <= 23; ++r) EXPECT_EQ(terminal.row(r), "record " + std::to_string(r + 1)) << r;
}

// A VT100 has reverse video and no colours: a red reversed cell is reversed in the terminal's own
// colour, and no cursor form or visibility it lacks is sent.
TEST_F(CapableRendererTest, OnlyTheAttributesAndCursorFormsTheTerminalHasAreSent) {
  TerminalRenderer renderer(TerminalCodeset::UTF8, lookUpCapabilities("vt100"));
  put(memory, 1, 1, "alert", RED_REVERSE);
  const std::string frame(renderer.update(state(), 25, 80));
  EXPECT_EQ(frame.find(";3"), std::string::npos) << frame;
  EXPECT_EQ(frame.find(" q"), std::string::npos) << frame;
  EXPECT_EQ(frame.find("?25"), std::string::npos) << frame;
  TerminalDouble terminal(25, 80);
  terminal.feed(frame);
  EXPECT_EQ(terminal.row(1), "alert");
  EXPECT_TRUE(terminal.attributes(1, 1).reverse);
  EXPECT_EQ(terminal.attributes(1, 1).foreground, -1);
}

// A terminal that wraps at once at its last column and cannot stop it would scroll when its
// bottom-right cell is written: that one cell stays unwritten.
TEST_F(CapableRendererTest, TheBottomRightCellIsLeftAloneWhereWritingItWouldScroll) {
  TerminalCapabilities wrapping;
  wrapping.autoWrapOff.clear();
  wrapping.wrapsAtLastColumn = true;
  TerminalRenderer renderer(TerminalCodeset::UTF8, wrapping);
  put(memory, 25, 1, std::string(80, 'x'));
  put(memory, 24, 1, std::string(80, 'y'));
  const std::string frame(renderer.update(state(), 25, 80));
  TerminalDouble terminal(25, 80);
  terminal.feed(frame);
  EXPECT_EQ(terminal.row(25), std::string(79, 'x'));
  EXPECT_EQ(terminal.row(24), std::string(80, 'y'));
  EXPECT_EQ(renderer.enter(), "");
}

// On a terminal that draws ambiguous-width characters two columns wide, the single-width graphics
// are their one-column look-alikes and an ambiguous double-width character has no blank after it:
// every column of text memory is the same column on the terminal.
TEST_F(CapableRendererTest, AnAmbiguousWideTerminalKeepsEveryColumn) {
  // Single-width graphics are codes of their own in text memory (from the console, not from text).
  const std::uint8_t graphics[] = {0x98, 0x95, 0x91, 0x95, 0x99};
  for (std::size_t i = 0; i < std::size(graphics); ++i) memory.characters[TextMemory::cell(3, 1) + i] = graphics[i];
  put(memory, 3, 6, " \x87\x40\x87\x56 \x84\x9F\x81\x9B\x83\xBF ");
  const std::uint8_t more[] = {0x96, 0x8F, 0x1C, 0xEA};
  for (std::size_t i = 0; i < std::size(more); ++i) memory.characters[TextMemory::cell(3, 18) + i] = more[i];
  put(memory, 3, 22, "end");
  put(memory, 4, 1, std::string(77, '.') + "\x87\x40" + "Z");  // ① in columns 78-79, Z in 80
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    TerminalRenderer renderer(TerminalCodeset::UTF8, {}, wide);
    TerminalDouble terminal(25, 80);
    if (wide) terminal.drawAmbiguousWide();
    terminal.feed(renderer.update(state(), 25, 80));
    EXPECT_EQ(terminal.row(3), wide ? "+-+-+ ①Ⅲ ─○α|+>♦end" : "┌─┬─┐ ① Ⅲ  ─ ○ α │┼→♦end");
    EXPECT_EQ(terminal.text(3, 7), "①");
    EXPECT_EQ(terminal.text(3, 12), "─");
    EXPECT_EQ(terminal.text(3, 18), wide ? "|" : "│");
    EXPECT_EQ(terminal.text(3, 22), "e");
    EXPECT_EQ(terminal.text(4, 78), "①");
    EXPECT_EQ(terminal.text(4, 80), "Z");
    EXPECT_TRUE(terminal.problems().empty()) << terminal.problems().front();
  }
  // Set after the start, as the host does once the terminal has answered: a repaint follows.
  TerminalRenderer renderer;
  TerminalDouble terminal(25, 80);
  terminal.drawAmbiguousWide();
  terminal.feed(renderer.update(state(), 25, 80));
  renderer.setAmbiguousWide(true);
  terminal.feed(renderer.update(state(), 25, 80));
  EXPECT_EQ(terminal.row(3), "+-+-+ ①Ⅲ ─○α|+>♦end");
}

}  // namespace
}  // namespace kavrin::testing
