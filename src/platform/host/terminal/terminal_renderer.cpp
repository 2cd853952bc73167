#include "platform/host/terminal/terminal_renderer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "platform/host/terminal/glyphs.hpp"

namespace kavrin::platform {

namespace {

// Bit 4 (the PC-98's vertical line / semigraphics switch) has no terminal form.
constexpr std::uint8_t ATTR_DRAWN = ATTR_SHOWN | ATTR_BLINK | ATTR_REVERSE | ATTR_UNDERLINE | ATTR_COLOUR;
// A blank without reverse or underline looks the same in every colour: one attribute for all.
constexpr std::uint8_t PLAIN_BLANK = ATTR_SHOWN;

constexpr std::uint16_t RIGHT_HALF_BIT = 0x0080;

// The terminal's SGR state as far as this renderer knows it.
constexpr int SGR_UNKNOWN = -1;
constexpr int SGR_DEFAULT = 0x100;  // after ESC [ 0 m: no colour, reverse or underline

constexpr int UNKNOWN = 0;  // a terminal cursor row or column that is not known

bool isDoubleWidth(std::uint16_t word) { return (word & 0xFF00) != 0; }
bool isLeftHalf(std::uint16_t word) { return isDoubleWidth(word) && (word & RIGHT_HALF_BIT) == 0; }

// A cell as the terminal shows it: blanks of every kind become the word 0020h, and a right
// half lies next to its left half.
struct Shown {
  std::uint16_t word = BLANK_WORD;
  std::uint8_t attribute = PLAIN_BLANK;
  bool operator==(const Shown&) const = default;
};

using ShownRow = std::array<Shown, TEXT_COLUMNS>;

Shown blankWith(std::uint8_t attribute) {
  const auto kept = static_cast<std::uint8_t>(attribute & (ATTR_REVERSE | ATTR_UNDERLINE | ATTR_BLINK | ATTR_COLOUR));
  if ((kept & (ATTR_REVERSE | ATTR_UNDERLINE)) == 0) return Shown{BLANK_WORD, PLAIN_BLANK};
  return Shown{BLANK_WORD, static_cast<std::uint8_t>(kept | ATTR_SHOWN)};
}

bool isBlankGlyph(std::uint8_t code) { return singleWidthGlyph(code) == " "; }

// One text-memory row as it is shown in `columns` terminal columns from text column `first` on.
// A double-width character shows only as a whole: a half without its partner, a right half whose
// left half lies before the first column shown, or a left half whose right half lies beyond the
// terminal's last column, is a blank.
void shownRow(const TextMemory& memory, int row, int first, int columns, ShownRow& out) {
  const int base = TextMemory::cell(row, first);
  for (int c = 0; c < columns; ++c) {
    const auto i = static_cast<std::size_t>(base + c);
    const std::uint16_t word = memory.characters[i];
    const auto attribute = static_cast<std::uint8_t>(memory.attributes[i] & ATTR_DRAWN);
    const bool shown = (attribute & ATTR_SHOWN) != 0;
    auto& cell = out[static_cast<std::size_t>(c)];
    const bool pair =
        isLeftHalf(word) && c + 1 < columns && memory.characters[i + 1] == (word | RIGHT_HALF_BIT);
    if (!shown) {
      // A hidden cell shows nothing at all, not even its reverse or underline.
      cell = Shown{};
      if (pair) out[static_cast<std::size_t>(++c)] = Shown{};
    } else if (!isDoubleWidth(word)) {
      cell = isBlankGlyph(static_cast<std::uint8_t>(word)) ? blankWith(attribute) : Shown{word, attribute};
    } else if (pair) {
      // The pair takes the left half's attribute, as it is drawn as one glyph.
      cell = Shown{word, attribute};
      out[static_cast<std::size_t>(++c)] = Shown{static_cast<std::uint16_t>(word | RIGHT_HALF_BIT), attribute};
    } else {
      cell = blankWith(attribute);
    }
  }
}

void appendNumber(std::string& out, int value) {
  std::array<char, 12> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  out.append(digits.data(), end);
}

// The ANSI colour index of the PC-98 colour bits: red 1, green 2, blue 4.
int ansiColour(std::uint8_t attribute) {
  return ((attribute & ATTR_RED) != 0 ? 1 : 0) | ((attribute & ATTR_GREEN) != 0 ? 2 : 0) |
         ((attribute & ATTR_BLUE) != 0 ? 4 : 0);
}

// The PC-98's white, the colour of every text the tool shows, is the terminal's own text colour:
// ANSI white is light grey, unreadable on a light background. A reversed white cell so becomes
// the terminal's own reverse video.
constexpr int ANSI_WHITE = 7;

// The first of `span` terminal rows or columns that show `extent` text rows or columns: from the
// first on when they all fit, else the window from `origin` moved just far enough to hold
// `cursor`, as a pager follows its last line.
int windowStart(int origin, int cursor, int span, int extent) {
  if (span >= extent) return 1;
  origin = std::clamp(origin, 1, extent - span + 1);
  cursor = std::clamp(cursor, 1, extent);
  if (cursor < origin) return cursor;
  if (cursor >= origin + span) return cursor - span + 1;
  return origin;
}

constexpr std::string_view CSI = "\x1b[";

// Row `rowA` of `a` holds the same words as row `rowB` of `b`.
bool sameRow(const TextMemory& a, int rowA, const TextMemory& b, int rowB) {
  const auto first = static_cast<std::size_t>(TextMemory::cell(rowA, 1));
  const auto second = static_cast<std::size_t>(TextMemory::cell(rowB, 1));
  return std::equal(&a.characters[first], &a.characters[first] + TEXT_COLUMNS, &b.characters[second]) &&
         std::equal(&a.attributes[first], &a.attributes[first] + TEXT_COLUMNS, &b.attributes[second]);
}

}  // namespace

struct TerminalRenderer::Impl {
  Impl(TerminalCodeset c, TerminalCapabilities capabilities, bool ambiguousWide)
      : codeset(c),
        caps(std::move(capabilities)),
        enter(caps.autoWrapOff),
        leave("\x1b[0m" + caps.cursorFormReset + caps.cursorShown + caps.autoWrapOn),
        glyphs(std::make_unique<DoubleWidthGlyphs>(c, ambiguousWide)),
        singleGlyphs(c, ambiguousWide) {}

  TerminalCodeset codeset;
  const TerminalCapabilities caps;
  const std::string enter;
  const std::string leave;

  // What the terminal shows, cell by cell, for the geometry below.
  std::array<Shown, TEXT_COLUMNS * TEXT_ROWS> shadow{};
  // The text memory the shadow was made from: a row whose words did not change is not looked at.
  TextMemory seen;
  bool repaint = true;
  // The text rows that the last update found changed.
  std::array<bool, TEXT_ROWS> changed{};
  int rows = 0;
  int terminalRows = 0;
  int terminalColumns = 0;
  // The text row and column shown in the terminal's top-left cell: other than 1 only when the
  // terminal is smaller than text memory and the cursor lies beyond its first rows or columns.
  int topRow = 1;
  int leftColumn = 1;

  int cursorRow = UNKNOWN;
  int cursorColumn = UNKNOWN;
  int sgr = SGR_UNKNOWN;
  int cursorShape = -1;  // CursorShape last set by DECSCUSR, -1 unknown
  int cursorVisible = -1;

  std::unique_ptr<DoubleWidthGlyphs> glyphs;
  SingleWidthGlyphs singleGlyphs;
  std::string out;  // the update being built; its capacity is kept between updates

  void startRepaint();
  bool follow(const ScreenState& state);
  int scrolledRows(const TextMemory& memory, int regionRows) const;
  void scrollRegion(int regionRows, int by, std::array<bool, TEXT_ROWS>& drawn);
  void drawRow(const TextMemory& memory, int textRow, int row, int columns);
  void drawCell(int row, int column, const Shown& cell);
  void moveTo(int row, int column);
  void setAttribute(const Shown& cell);
  void placeCursor(const ScreenState& state);
};

void TerminalRenderer::Impl::startRepaint() {
  // Cleared with the default background, so every cell starts out as a plain blank.
  out.append("\x1b[0m\x1b[2J");
  sgr = SGR_DEFAULT;
  cursorRow = cursorColumn = UNKNOWN;
  cursorShape = cursorVisible = -1;
  shadow.fill(Shown{});
}

// Moves the window onto the cursor; true when it moved.
bool TerminalRenderer::Impl::follow(const ScreenState& state) {
  const int cell = std::clamp(state.cursorCell, 0, TEXT_COLUMNS * TEXT_ROWS - 1);
  const int top = windowStart(topRow, cell / TEXT_COLUMNS + 1, terminalRows, rows);
  const int left = windowStart(leftColumn, cell % TEXT_COLUMNS + 1, terminalColumns, TEXT_COLUMNS);
  const bool moved = top != topRow || left != leftColumn;
  topRow = top;
  leftColumn = left;
  return moved;
}

// How many rows text memory's scrolling region (its first `regionRows` rows) moved up since the
// last update, all its scrolls since then taken together: the distance that puts more rows of the
// last update where they now stand than standing still does; 0 when none does.
int TerminalRenderer::Impl::scrolledRows(const TextMemory& memory, int regionRows) const {
  int best = 0;
  int bestMatches = 0;
  for (int r = 1; r <= regionRows; ++r) bestMatches += sameRow(memory, r, seen, r) ? 1 : 0;
  if (bestMatches == regionRows) return 0;
  for (int by = 1; by < regionRows && regionRows - by > bestMatches; ++by) {
    int matches = 0;
    for (int r = 1; r + by <= regionRows; ++r) matches += sameRow(memory, r, seen, r + by) ? 1 : 0;
    if (matches > bestMatches) {
      best = by;
      bestMatches = matches;
    }
  }
  return best;
}

// The terminal scrolls its rows 1 to `regionRows` up `by` rows itself (a scrolling region, then
// the scroll of n rows at once, or one index at the region's bottom row for each row where the
// terminal has no such scroll); what it shows and what the last update saw move with them, and
// the rows that came in blank at the bottom are drawn.
void TerminalRenderer::Impl::scrollRegion(int regionRows, int by, std::array<bool, TEXT_ROWS>& drawn) {
  // The rows that come in take the current background: the default one, as a plain blank.
  if (sgr != SGR_DEFAULT) {
    out.append("\x1b[0m");
    sgr = SGR_DEFAULT;
  }
  out.append(expand(caps.scrollingRegion, 0, regionRows - 1));
  if (!caps.scrollUp.empty()) {
    out.append(expand(caps.scrollUp, by));
  } else {
    cursorRow = cursorColumn = UNKNOWN;
    moveTo(regionRows, 1);
    for (int i = 0; i < by; ++i) out.append(caps.index);
  }
  // The whole terminal again; a scrolling region without parameters would do on most terminals,
  // but the entry's form is the one every terminal takes.
  out.append(caps.fromEntry ? expand(caps.scrollingRegion, 0, terminalRows - 1) : std::string("\x1b[r"));
  // Setting the region homes the cursor, as far as any terminal promises.
  cursorRow = cursorColumn = UNKNOWN;
  const auto up = static_cast<std::size_t>(by * TEXT_COLUMNS);
  const auto end = static_cast<std::size_t>(regionRows * TEXT_COLUMNS);
  std::copy(shadow.begin() + static_cast<std::ptrdiff_t>(up), shadow.begin() + static_cast<std::ptrdiff_t>(end), shadow.begin());
  std::fill(shadow.begin() + static_cast<std::ptrdiff_t>(end - up), shadow.begin() + static_cast<std::ptrdiff_t>(end), Shown{});
  std::copy(seen.characters.begin() + static_cast<std::ptrdiff_t>(up), seen.characters.begin() + static_cast<std::ptrdiff_t>(end),
            seen.characters.begin());
  std::copy(seen.attributes.begin() + static_cast<std::ptrdiff_t>(up), seen.attributes.begin() + static_cast<std::ptrdiff_t>(end),
            seen.attributes.begin());
  for (int r = regionRows - by + 1; r <= regionRows; ++r) drawn[static_cast<std::size_t>(r - 1)] = true;
}

// Text row `textRow` onto terminal row `row`.
void TerminalRenderer::Impl::drawRow(const TextMemory& memory, int textRow, int row, int columns) {
  ShownRow now;
  shownRow(memory, textRow, leftColumn, columns, now);
  const auto base = static_cast<std::size_t>(TextMemory::cell(row, 1));
  for (int c = 0; c < columns;) {
    const auto& cell = now[static_cast<std::size_t>(c)];
    const int width = isLeftHalf(cell.word) ? 2 : 1;
    auto* was = &shadow[base + static_cast<std::size_t>(c)];
    // Both halves go together: a change to either sends the whole character.
    if (!std::equal(was, was + width, &cell)) {
      drawCell(row, c + 1, cell);
      std::copy(&cell, &cell + width, was);
    }
    c += width;
  }
}

void TerminalRenderer::Impl::drawCell(int row, int column, const Shown& cell) {
  moveTo(row, column);
  setAttribute(cell);
  const bool wide = isDoubleWidth(cell.word);
  out.append(wide ? glyphs->glyph(cell.word) : singleGlyphs.glyph(static_cast<std::uint8_t>(cell.word)));
  cursorColumn += wide ? 2 : 1;
  // At the last column, with auto-wrap off, terminals differ in where the cursor stays.
  if (cursorColumn > terminalColumns) cursorRow = cursorColumn = UNKNOWN;
}

void TerminalRenderer::Impl::moveTo(int row, int column) {
  if (row == cursorRow && column == cursorColumn) return;
  out.append(CSI);
  appendNumber(out, row);
  out.push_back(';');
  appendNumber(out, column);
  out.push_back('H');
  cursorRow = row;
  cursorColumn = column;
}

void TerminalRenderer::Impl::setAttribute(const Shown& cell) {
  if (cell.word == BLANK_WORD && cell.attribute == PLAIN_BLANK) {
    // Any colour will do for a plain blank, as long as nothing is reversed or underlined.
    if (sgr != SGR_UNKNOWN && (sgr & (ATTR_REVERSE | ATTR_UNDERLINE)) == 0) return;
    out.append("\x1b[0m");
    sgr = SGR_DEFAULT;
    return;
  }
  if (sgr == cell.attribute) return;
  out.append(CSI);
  out.push_back('0');
  // Only what the terminal has: a terminal without colours shows every text in its own.
  if (const int colour = ansiColour(cell.attribute); colour != ANSI_WHITE && caps.colours) {
    out.append(";3");
    appendNumber(out, colour);
  }
  if ((cell.attribute & ATTR_REVERSE) != 0 && caps.reverse) out.append(";7");
  if ((cell.attribute & ATTR_UNDERLINE) != 0 && caps.underline) out.append(";4");
  if ((cell.attribute & ATTR_BLINK) != 0 && caps.blink) out.append(";5");
  out.push_back('m');
  sgr = cell.attribute;
}

void TerminalRenderer::Impl::placeCursor(const ScreenState& state) {
  const int cell = std::clamp(state.cursorCell, 0, TEXT_COLUMNS * TEXT_ROWS - 1);
  moveTo(std::clamp(cell / TEXT_COLUMNS + 2 - topRow, 1, terminalRows),
         std::clamp(cell % TEXT_COLUMNS + 2 - leftColumn, 1, terminalColumns));
  const bool visible = state.cursorShown && state.shape != CursorShape::HIDDEN;
  if (visible && cursorShape != static_cast<int>(state.shape) && !caps.cursorForm.empty()) {
    // A steady underline in insert mode, a steady block otherwise.
    out.append(expand(caps.cursorForm, state.shape == CursorShape::UNDERLINE ? 4 : 2));
    cursorShape = static_cast<int>(state.shape);
  }
  if (cursorVisible != static_cast<int>(visible)) {
    out.append(visible ? caps.cursorShown : caps.cursorHidden);
    cursorVisible = static_cast<int>(visible);
  }
}

TerminalRenderer::TerminalRenderer(TerminalCodeset codeset, TerminalCapabilities capabilities, bool ambiguousWide)
    : impl_(std::make_unique<Impl>(codeset, std::move(capabilities), ambiguousWide)) {}

TerminalRenderer::~TerminalRenderer() = default;

std::string_view TerminalRenderer::update(const ScreenState& state, int terminalRows, int terminalColumns,
                                          std::size_t bells) {
  Impl& s = *impl_;
  s.out.clear();
  s.changed.fill(false);
  if (terminalRows <= 0 || terminalColumns <= 0) return {};
  const int rows = std::clamp(state.rows, 0, TEXT_ROWS);
  if (rows != s.rows || terminalRows != s.terminalRows || terminalColumns != s.terminalColumns) s.repaint = true;
  s.rows = rows;
  s.terminalRows = terminalRows;
  s.terminalColumns = terminalColumns;
  // A window that moves shows other text in every cell: it is painted afresh.
  if (s.follow(state)) s.repaint = true;
  const bool repaint = s.repaint;
  if (repaint) {
    s.startRepaint();
    s.repaint = false;
  }
  const int columns = std::min(TEXT_COLUMNS, terminalColumns);
  // Rows that must be drawn whatever the last update saw there.
  std::array<bool, TEXT_ROWS> drawn{};
  // The text screen scrolls its rows above the bottom one; where the terminal shows them all
  // from its top-left corner, it can scroll them itself.
  const int regionRows = rows - 1;
  if (!repaint && regionRows > 1 && terminalRows >= rows && terminalColumns >= TEXT_COLUMNS && s.caps.scrollsRegion()) {
    if (const int by = s.scrolledRows(state.memory, regionRows); by > 0) {
      s.scrollRegion(regionRows, by, drawn);
      // Every row of the region holds other words than it did, drawn or not.
      std::fill(s.changed.begin(), s.changed.begin() + regionRows, true);
    }
  }
  for (int row = 1; row <= std::min(rows, terminalRows); ++row) {
    const int textRow = s.topRow + row - 1;
    const auto first = static_cast<std::size_t>(TextMemory::cell(textRow, 1));
    const auto* characters = &state.memory.characters[first];
    const auto* attributes = &state.memory.attributes[first];
    if (!repaint && !drawn[static_cast<std::size_t>(row - 1)] &&
        std::equal(characters, characters + TEXT_COLUMNS, &s.seen.characters[first]) &&
        std::equal(attributes, attributes + TEXT_COLUMNS, &s.seen.attributes[first])) {
      continue;
    }
    // A terminal that wraps at once at its last column would scroll on its bottom-right cell.
    const bool lastCellScrolls = s.caps.wrapsAtLastColumn && row == terminalRows && columns == terminalColumns;
    s.drawRow(state.memory, textRow, row, lastCellScrolls ? columns - 1 : columns);
    std::copy(characters, characters + TEXT_COLUMNS, &s.seen.characters[first]);
    std::copy(attributes, attributes + TEXT_COLUMNS, &s.seen.attributes[first]);
    s.changed[static_cast<std::size_t>(textRow - 1)] = true;
  }
  s.placeCursor(state);
  // A bell goes out after the cells shown before it, never ahead of them. A record loop rings
  // thousands between two updates: a bell of one byte (BEL, as nearly every terminal's) in one move.
  if (s.caps.bell.size() == 1) {
    s.out.append(bells, s.caps.bell[0]);
  } else {
    for (std::size_t i = 0; i < bells; ++i) s.out.append(s.caps.bell);
  }
  return s.out;
}

const std::array<bool, TEXT_ROWS>& TerminalRenderer::changedRows() const { return impl_->changed; }

int TerminalRenderer::topRow() const { return impl_->topRow; }

void TerminalRenderer::invalidate() { impl_->repaint = true; }

void TerminalRenderer::setAmbiguousWide(bool wide) {
  impl_->glyphs = std::make_unique<DoubleWidthGlyphs>(impl_->codeset, wide);
  impl_->singleGlyphs = SingleWidthGlyphs(impl_->codeset, wide);
  impl_->repaint = true;
}

std::string_view TerminalRenderer::enter() const { return impl_->enter; }

std::string_view TerminalRenderer::leave() const { return impl_->leave; }

std::string_view TerminalRenderer::enterSequence() { return "\x1b[?7l"; }

std::string_view TerminalRenderer::leaveSequence() { return "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h"; }

}  // namespace kavrin::platform
