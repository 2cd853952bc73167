#include "console/text_screen.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console/key_table.hpp"
#include "console/text_bytes.hpp"
#include "failure.hpp"

namespace kavrin::console {

namespace {

using platform::isLeadByte;
using platform::TextMemory;

constexpr std::uint16_t BLANK = platform::BLANK_WORD;
// PC-98 order of the colour numbers black, blue, green, cyan, red, magenta, yellow, white.
constexpr std::array<std::uint8_t, 8> PC98_COLOUR = {0, 1, 4, 5, 2, 3, 6, 7};
// The cursor forms: top and bottom raster line in 25-line mode (20-line mode adds 2 to both).
struct FormLines {
  std::uint8_t top;
  std::uint8_t bottom;
};
constexpr std::array<FormLines, 3> FORM_LINES = {FormLines{0x00, 0x0F}, FormLines{0x0E, 0x0F}, FormLines{0x20, 0x0F}};
// How often the screen asks the display controller's status before it takes the bit as missing.
constexpr int GDC_PATIENCE = 1000;

// Waits until the display controller's status shows `bit`; false when it never did.
bool awaitGdcStatus(platform::Display& display, std::uint8_t bit) {
  int patience = GDC_PATIENCE;
  while ((display.gdcStatus() & bit) == 0 && --patience > 0) {
  }
  return patience != 0;
}

// The cells of a stretch of bytes that are one cell each: the character words are the bytes, and
// each attribute word keeps its high byte. Eight cells at a time where there are eight, since most
// stretches between two control bytes that act are short and a loop for long ones does not pay.
void putStretch(std::uint16_t* __restrict chars, std::uint16_t* __restrict attributes, const char* __restrict bytes,
                std::size_t count, std::uint16_t attribute) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i low = _mm_set1_epi16(static_cast<short>(attribute));
  for (; k + 8 <= count; k += 8) {
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(chars + k), _mm_unpacklo_epi8(eight, zero));
    auto* words = reinterpret_cast<__m128i*>(attributes + k);
    _mm_storeu_si128(words, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(words), high), low));
  }
#endif
  for (; k < count; ++k) {
    chars[k] = static_cast<std::uint8_t>(bytes[k]);
    attributes[k] = static_cast<std::uint16_t>((attributes[k] & 0xFF00) | attribute);
  }
}

// The kinds of control byte that act in a text, as bits (a partner of a lead byte among them too,
// which the byte writer then finds): bells; TABs, line ends and form feeds; homes and cursor moves
// right or left; cursor moves up; cursor moves down. Sixteen bytes at a time where the text is that
// long: a record's text is looked at once for the way it goes into text memory.
enum ActingKinds : unsigned { BELLS = 1, LAYOUT = 2, MOVES = 4, UP = 8, DOWN = 16 };
unsigned actingKinds(std::string_view text) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  if (n >= 16) {
    // Most texts that come here hold no acting byte, control bytes drawn as cells or none at all:
    // one pass for any acting byte, and the kinds only where there is one.
    const auto load = [&](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at)); };
    const auto acting = [](__m128i bytes) {
      return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x07)), bytesWithin(bytes, 0x09, 5)),
                          bytesWithin(bytes, 0x1C, 4));
    };
    __m128i anyActing = acting(load(n - 16));
    for (std::size_t i = 0; i + 16 <= n; i += 16) anyActing = _mm_or_si128(anyActing, acting(load(i)));
    if (_mm_movemask_epi8(anyActing) == 0) return 0;
    __m128i bells = _mm_setzero_si128();
    __m128i layout = bells;
    __m128i moves = bells;
    __m128i up = bells;
    __m128i down = bells;
    const auto block = [&](std::size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      bells = _mm_or_si128(bells, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x07)));
      layout = _mm_or_si128(layout, _mm_or_si128(bytesWithin(bytes, 0x09, 2), bytesWithin(bytes, 0x0C, 2)));
      moves = _mm_or_si128(moves, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x0B)), bytesWithin(bytes, 0x1C, 2)));
      up = _mm_or_si128(up, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x1E)));
      down = _mm_or_si128(down, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x1F)));
    };
    block(n - 16);
    for (std::size_t i = 0; i + 16 <= n; i += 16) block(i);
    const auto any = [](__m128i found, unsigned kind) { return _mm_movemask_epi8(found) != 0 ? kind : 0U; };
    return any(bells, BELLS) | any(layout, LAYOUT) | any(moves, MOVES) | any(up, UP) | any(down, DOWN);
  }
#endif
  unsigned kinds = 0;
  for (std::size_t i = 0; i < n; ++i) {
    switch (static_cast<std::uint8_t>(text[i])) {
      case 0x07: kinds |= BELLS; break;
      case 0x09:
      case 0x0A:
      case 0x0C:
      case 0x0D: kinds |= LAYOUT; break;
      case 0x0B:
      case 0x1C:
      case 0x1D: kinds |= MOVES; break;
      case 0x1E: kinds |= UP; break;
      case 0x1F: kinds |= DOWN; break;
      default: break;
    }
  }
  return kinds;
}

// What a byte is to the byte writer: one cell by itself, a Shift_JIS lead byte, or a control byte
// that acts. A table, since the byte writer asks it of every byte of a text with control bytes.
enum class ByteKind : std::uint8_t { CELL, LEAD, ACTING };
constexpr std::array<ByteKind, 256> BYTE_KIND = [] {
  std::array<ByteKind, 256> kinds{};
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    kinds[static_cast<std::size_t>(b)] = isLeadByte(byte)        ? ByteKind::LEAD
                                         : isActingControl(byte) ? ByteKind::ACTING
                                                                 : ByteKind::CELL;
  }
  return kinds;
}();
ByteKind kindOf(char c) { return BYTE_KIND[static_cast<std::uint8_t>(c)]; }

// How many bytes from text[i] on, before `limit`, are each one cell by themselves: the stretch of a
// run up to a lead byte or a control byte that acts, looked for sixteen bytes at a time where the
// text is that long (the last block overlapping the one before it).
std::size_t cellStretch(std::string_view text, std::size_t i, std::size_t limit) {
  const std::size_t from = i;
#if defined(__SSE2__)
  const std::size_t n = text.size();
  if (n >= 16) {
    while (i < limit) {
      const std::size_t at = std::min(i, n - 16);
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      const __m128i leads = _mm_or_si128(bytesWithin(bytes, static_cast<char>(0x81), 0x1F),
                                         bytesWithin(bytes, static_cast<char>(0xE0), 0x1D));
      const __m128i acting = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x07)), bytesWithin(bytes, 0x09, 5)),
                                          bytesWithin(bytes, 0x1C, 4));
      const unsigned found = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(leads, acting))) >> (i - at);
      if (found != 0) return std::min(i + static_cast<std::size_t>(std::countr_zero(found)), limit) - from;
      i = at + 16;
    }
    return limit - from;
  }
#endif
  while (i < limit && kindOf(text[i]) == ByteKind::CELL) ++i;
  return i - from;
}

// A text of at most a row's bytes into a held piece's bytes: the record loop's line sixteen bytes at
// a time, the last block overlapping the one before it, without a call.
void copyHeld(char* __restrict to, std::string_view text) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  if (n >= 16) {
    const auto move = [&](std::size_t at) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at)));
    };
    for (std::size_t i = 0; i + 16 <= n; i += 16) move(i);
    move(n - 16);
    return;
  }
#endif
  std::memcpy(to, text.data(), n);
}

// The bits set in a 16-bit mask, without a branch that the bytes of a record would steer.
int bitsIn(unsigned mask) {
  mask = mask - ((mask >> 1) & 0x5555U);
  mask = (mask & 0x3333U) + ((mask >> 2) & 0x3333U);
  mask = (mask + (mask >> 4)) & 0x0F0FU;
  return static_cast<int>((mask + (mask >> 8)) & 0x1FU);
}

// The last form feed of a text that no lead byte comes before, and the bells before it.
struct FormFeedCut {
  std::size_t at = std::string_view::npos;
  int bells = 0;
};

FormFeedCut lastFormFeed(std::string_view text) {
  FormFeedCut cut;
  int bells = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time, the last block overlapping the one before it with the bytes already
  // looked at left out. A byte is within [from, from + count) when the smaller of (b - from) and
  // count - 1 is (b - from) itself.
  const auto within = [](__m128i bytes, int from, int count) {
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(from)));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(count - 1))), offset);
  };
  for (; n >= 16 && i < n; i += 16) {
    const std::size_t at = std::min(i, n - 16);
    const unsigned fresh = (0xFFFFU << (i - at)) & 0xFFFFU;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const auto mask = [&](__m128i found) { return static_cast<unsigned>(_mm_movemask_epi8(found)) & fresh; };
    const unsigned leads = mask(_mm_or_si128(within(bytes, 0x81, 0x1F), within(bytes, 0xE0, 0x1D)));
    const unsigned before = leads == 0 ? 0xFFFFU : (1U << std::countr_zero(leads)) - 1;
    const unsigned formFeeds = mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x0C))) & before;
    const unsigned bellsHere = mask(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x07))) & before;
    if (formFeeds != 0) {
      const int last = static_cast<int>(std::bit_width(formFeeds)) - 1;
      cut = {at + static_cast<std::size_t>(last), bells + bitsIn(bellsHere & ((1U << last) - 1))};
    }
    if (leads != 0) return cut;
    bells += bitsIn(bellsHere);
  }
#endif
  for (; i < n; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (isLeadByte(b)) break;
    if (b == 0x07) ++bells;
    if (b == 0x0C) cut = {i, bells};
  }
  return cut;
}

bool isRightHalf(std::uint16_t word) { return (word & 0xFF00) != 0 && (word & 0x0080) != 0; }

}  // namespace

TextScreen::TextScreen(platform::Machine& machine, KeyTable& keyTable)
    : machine_(machine), keyTable_(keyTable) {}

void TextScreen::setUpScreen() {
  settle();  // the line mode may change, and with it the region
  auto& display = machine_.display();
  const std::uint8_t mode = display.crtGetMode();
  if ((mode & platform::TEXT_MODE_40_COLUMNS) != 0) {
    display.crtSetMode(static_cast<std::uint8_t>(mode & ~platform::TEXT_MODE_40_COLUMNS));
  }
  rows_ = (mode & platform::TEXT_MODE_20_LINES) != 0 ? 20 : 25;
  display.crtStartText();
  display.crtStopGraphics();
  outputAttribute_ = fillAttribute_ = INITIAL_ATTRIBUTE;
  foreground_ = 7;
  background_ = 0;

  // The platform cursor, from the display controller's cursor read.
  // A controller that never empties its queue is given the command all the same.
  (void)awaitGdcStatus(display, platform::GDC_STATUS_FIFO_EMPTY);
  display.gdcCommand(platform::GDC_CURSOR_READ);
  // Five bytes answer; the first two hold the cursor's cell.
  int index = 0;
  bool answered = true;
  for (int n = 0; n < 5; ++n) {
    if (!awaitGdcStatus(display, platform::GDC_STATUS_DATA_READY)) answered = false;
    const std::uint8_t b = display.gdcRead();
    if (n < 2) index |= b << (8 * n);
  }
  index = answered ? index & 0x0FFF : 0;
  row_ = index / SCREEN_COLUMNS + 1;
  column_ = index % SCREEN_COLUMNS + 1;
  if (row_ >= rows_) row_ = rows_ - 1;

  for (const char c : std::string_view("\x1b[>1h")) machine_.fastOutput(static_cast<std::uint8_t>(c));
  functionKeyLineOff_ = true;

  outputRedirected_ = !platform::isConsoleHandle(machine_.files(), platform::STDOUT_HANDLE);
  inputRedirected_ = !platform::isConsoleHandle(machine_.files(), platform::STDIN_HANDLE);
  rowsAsLines_ = outputRedirected_ && machine_.files().showsAsLines(platform::STDOUT_HANDLE);
}

// Text memory for this screen's own writes: the held pieces go in first, the region may stand
// turned (see scrollRegion); cellOf finds a cell in it.
TextMemory& TextScreen::memory() {
  if (heldCount_ != 0) settleText();
  return machine_.textMemoryAsHeld();
}

std::size_t TextScreen::memoryRowOf(int row) const {
  const int region = lastRegionRow();
  if (turn_ != 0 && row <= region) [[unlikely]] return static_cast<std::size_t>((row - 1 + turn_) % region);
  return static_cast<std::size_t>(row - 1);
}

std::size_t TextScreen::cellOf(int row, int column) const {
  return memoryRowOf(row) * SCREEN_COLUMNS + static_cast<std::size_t>(column - 1);
}

TextScreen::RowCells TextScreen::rowCells(int row) {
  auto& memory = this->memory();
  const std::size_t memoryRow = memoryRowOf(row);
  if ((blankRows_ >> memoryRow & 1) != 0) putBlankRow(memoryRow);
  const std::size_t first = memoryRow * SCREEN_COLUMNS;
  return {memory.characters.data() + first, memory.attributes.data() + first};
}

void TextScreen::putBlankRow(std::size_t memoryRow) {
  auto& memory = machine_.textMemoryAsHeld();
  const auto first = static_cast<std::ptrdiff_t>(memoryRow * SCREEN_COLUMNS);
  std::fill_n(memory.characters.begin() + first, SCREEN_COLUMNS, BLANK);
  std::fill_n(memory.attributes.begin() + first, SCREEN_COLUMNS, blankAttribute_);
  blankRows_ &= ~(std::uint32_t{1} << memoryRow);
}

void TextScreen::putBlankRows() {
  while (blankRows_ != 0) putBlankRow(static_cast<std::size_t>(std::countr_zero(blankRows_)));
}

void TextScreen::fillRow(int row) {
  auto& memory = this->memory();
  const std::size_t first = cellOf(row, 1);
  std::fill_n(memory.characters.begin() + static_cast<std::ptrdiff_t>(first), SCREEN_COLUMNS, BLANK);
  std::fill_n(memory.attributes.begin() + static_cast<std::ptrdiff_t>(first), SCREEN_COLUMNS, fillAttribute_);
  blankRows_ &= ~(std::uint32_t{1} << memoryRowOf(row));
}

// Every row is blanked, the held pieces with them, so the region stands as it is.
void TextScreen::clearScreen() {
  heldCount_ = 0;
  turn_ = 0;
  blankRows_ = (std::uint32_t{1} << rows_) - 1;
  blankAttribute_ = fillAttribute_;
  machine_.holdTextMemory(this);
  row_ = 1;
  column_ = 1;
  syncPlatformCursor();
}

void TextScreen::setTextColour(int foreground, std::optional<int> background) {
  if (foreground < 0 || foreground > 31 || (background && (*background < 0 || *background > 7))) {
    raiseFailure(ILLEGAL_FUNCTION_CALL);
  }
  foreground_ = foreground;
  if (background) background_ = *background;
  int colour = foreground_ % 8;
  const bool blink = foreground_ >= 16;
  const bool reverse = background_ != 0 && foreground_ % 16 == 0;
  if (reverse) colour = background_;
  const int attribute = (PC98_COLOUR[static_cast<std::size_t>(colour)] << platform::ATTR_COLOUR_SHIFT) |
                        (reverse ? platform::ATTR_REVERSE : 0) | (blink ? platform::ATTR_BLINK : 0) |
                        platform::ATTR_SHOWN;
  outputAttribute_ = fillAttribute_ = static_cast<std::uint8_t>(attribute);
}

std::uint16_t TextScreen::cursorRow() const {
  if (column_ <= SCREEN_COLUMNS) return static_cast<std::uint16_t>(row_);
  if (row_ < lastRegionRow()) return static_cast<std::uint16_t>(row_ + 1);
  return static_cast<std::uint16_t>(lastRegionRow());
}

void TextScreen::moveCursor(int row, int column) {
  checkCursorPlace(row, column);
  if (outputRedirected_) return;
  row_ = row;
  column_ = column;
  syncPlatformCursor();
}

// The platform cursor goes to column 1 first only where something can look at it before the text
// is through: a text without control bytes that act looks at nothing.
void TextScreen::showRowOnScreen(int row, char* text, std::size_t count, bool controlFree) {
  row_ = row;
  column_ = 1;
  // A line with control bytes that are drawn as cells is held back here as a plain one is, past
  // the ways of a line whose control bytes act.
  const unsigned kinds = controlFree ? 0 : actingKinds({text, count});
  if (kinds == 0 && holdBack({text, count}, true)) {
    pendingLead_ = 0;
    syncPlatformCursor();
    return;
  }
  showTextOnScreen({text, count}, kinds);
}

// Records with a line feed scroll the region on every record. The rows do not move: the region
// turns one row, its first row taking the place of the row that comes in at the bottom, which is
// marked to be blanked as a clear marks its rows, and text memory is put straight (untwist) only
// when it is next looked at. The held pieces stay held, each a row higher; those on the first row
// are gone with it.
void TextScreen::scrollRegion() {
  const int region = lastRegionRow();
  turn_ = (turn_ + 1) % region;
  ++scrolls_;
  // The marked rows share one attribute: rows marked in another are blanked now.
  if (blankRows_ != 0 && blankAttribute_ != fillAttribute_) putBlankRows();
  blankRows_ |= std::uint32_t{1} << memoryRowOf(region);
  blankAttribute_ = fillAttribute_;
  while (heldCount_ != 0 && held_[heldFirst_].scrolls && rowOf(held_[heldFirst_]) < 1) {
    heldFirst_ = (heldFirst_ + 1) % HELD_PIECES;
    --heldCount_;
  }
  machine_.holdTextMemory(this);
}

void TextScreen::untwist() {
  if (turn_ == 0) return;
  auto& memory = machine_.textMemoryAsHeld();
  const auto first = memory.characters.begin();
  const auto turned = static_cast<std::ptrdiff_t>(turn_ * SCREEN_COLUMNS);
  const auto end = static_cast<std::ptrdiff_t>(lastRegionRow() * SCREEN_COLUMNS);
  std::rotate(first, first + turned, first + end);
  std::rotate(memory.attributes.begin(), memory.attributes.begin() + turned, memory.attributes.begin() + end);
  turn_ = 0;
}

void TextScreen::lineEnd() {
  column_ = 1;
  if (row_ == lastRegionRow()) {
    scrollRegion();
  } else if (row_ >= rows_) {
    row_ = lastRegionRow();
    scrollRegion();
  } else {
    ++row_;
  }
}

// Writing over one half of a double-width character blanks its other half: the left neighbour of
// cells about to be written from `column` on, and the right neighbour after the last cell written.
void TextScreen::blankLeftHalfBefore(RowCells cells, int column) const {
  const auto at = [&](int c) -> std::uint16_t& { return cells.characters[c - 1]; };
  if (column > 1 && column <= SCREEN_COLUMNS && isRightHalf(at(column))) at(column - 1) = BLANK;
}

void TextScreen::blankRightHalfAfter(RowCells cells, int lastColumn) const {
  const auto at = [&](int c) -> std::uint16_t& { return cells.characters[c - 1]; };
  if (lastColumn < SCREEN_COLUMNS && isRightHalf(at(lastColumn + 1))) at(lastColumn + 1) = BLANK;
}

void TextScreen::putCells(RowCells cells, std::uint16_t word, int width) {
  for (int half = 0; half < width; ++half) {
    const auto at = static_cast<std::size_t>(column_ - 1 + half);
    cells.characters[at] = half == 0 ? word : static_cast<std::uint16_t>(word | 0x0080);
    cells.attributes[at] = static_cast<std::uint16_t>((cells.attributes[at] & 0xFF00) | outputAttribute_);
  }
  column_ += width;
}

// A TAB from a column on the row: blanks up to the next tab stop, or to the end of the row.
void TextScreen::putTab(RowCells cells) {
  blankLeftHalfBefore(cells, column_);
  const int stop = std::min((column_ - 1) / TAB_WIDTH * TAB_WIDTH + TAB_WIDTH + 1, SCREEN_COLUMNS + 1);
  while (column_ < stop) putCells(cells, BLANK, 1);
  blankRightHalfAfter(cells, column_ - 1);
}

// One character through the byte writer, with the halves on both sides looked after.
void TextScreen::putCharacter(std::uint16_t word, int width) {
  const RowCells cells = rowCells(row_);
  blankLeftHalfBefore(cells, column_);
  putCells(cells, word, width);
  blankRightHalfAfter(cells, column_ - 1);
}

// One run: everything from text[i] that fits before column 80, up to the first control byte that
// acts; the others are plain cells. The progress line passes here once per record, so the cells
// are written through plain pointers into the row.
void TextScreen::runFrom(std::string_view text, std::size_t& i) { runInto(rowCells(row_), text, i); }

void TextScreen::runInto(RowCells cells, std::string_view text, std::size_t& i) {
  const std::size_t n = text.size();
  const int first = column_;
  blankLeftHalfBefore(cells, column_);
  std::uint16_t* chars = cells.characters;
  std::uint16_t* attributes = cells.attributes;
  const auto attribute = static_cast<std::uint16_t>(outputAttribute_);
  const auto put = [&](int column, std::uint16_t word) {
    const auto at = static_cast<std::size_t>(column - 1);
    chars[at] = word;
    attributes[at] = static_cast<std::uint16_t>((attributes[at] & 0xFF00) | attribute);
  };
  int column = column_;
  while (i < n && column <= SCREEN_COLUMNS) {
    // The stretch of bytes that are a cell each in plain loops, up to a lead byte or one that acts
    // (between two control bytes that act, most often a cell or two).
    const std::size_t limit = std::min(n, i + static_cast<std::size_t>(SCREEN_COLUMNS - column + 1));
    if (const std::size_t count = cellStretch(text, i, limit); count != 0) {
      const auto from = static_cast<std::size_t>(column - 1);
      putStretch(chars + from, attributes + from, text.data() + i, count, attribute);
      column += static_cast<int>(count);
      i += count;
    }
    if (i == limit) break;
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x20) break;  // an acting control byte: a plain one was taken as a single cell above
    if (i + 1 < n) {
      // The pairs one after another (a subject of double-byte characters), each lead byte with the
      // byte after it whatever that is.
      do {
        if (column == SCREEN_COLUMNS) {
          // The partner would fall beyond column 80: a blank there, the character on the next row.
          put(column++, BLANK);
          break;
        }
        const std::uint16_t word = platform::sjisToLeftWord(static_cast<std::uint8_t>(text[i]), static_cast<std::uint8_t>(text[i + 1]));
        put(column++, word);
        put(column++, static_cast<std::uint16_t>(word | 0x0080));
        i += 2;
      } while (i + 1 < n && column <= SCREEN_COLUMNS && kindOf(text[i]) == ByteKind::LEAD);
      if (column > SCREEN_COLUMNS) break;
    } else {
      put(column++, b);  // a lead byte that ends the text: one cell with its own code
      ++i;
    }
  }
  column_ = column;
  if (column_ > first) blankRightHalfAfter(cells, column_ - 1);
}

// A text that lands whole on the cursor's row without control bytes that act is held back (see the
// class):
// it moves the cursor now, its cells come later. It replaces the last held piece that it covers, written
// from the same cell (each cell takes the later text's attribute); any other is held after the others.
bool TextScreen::holdBack(std::string_view text, bool controlFree) {
  if (text.empty() || column_ > SCREEN_COLUMNS || text.size() > static_cast<std::size_t>(SCREEN_COLUMNS - column_ + 1) ||
      (!controlFree && hasActingControlByte(text))) {
    return false;
  }
  hold(text);
  return true;
}

void TextScreen::hold(std::string_view text) {
  HeldPiece* piece = nullptr;
  if (heldCount_ != 0) {
    HeldPiece& last = lastHeld();
    if (rowOf(last) == row_ && last.column == column_ && text.size() >= last.length) piece = &last;
  }
  if (piece == nullptr) piece = &newHeld();
  copyHeld(piece->bytes.data(), text);
  piece->length = static_cast<std::uint8_t>(text.size());
  piece->attribute = outputAttribute_;
  piece->open = false;  // it may end in a lone lead byte
  // Every byte is one cell: a pair is two bytes and two cells, a lead byte at the end one and one.
  column_ += static_cast<int>(text.size());
}

// A new piece at the cursor, empty, with the cursor's attribute; when every piece is taken, the
// held ones go in first.
TextScreen::HeldPiece& TextScreen::newHeld() {
  foldLast();
  if (heldCount_ == HELD_PIECES) settleText();
  HeldPiece& piece = held_[(heldFirst_ + heldCount_++) % HELD_PIECES];
  piece.scrolls = row_ <= lastRegionRow();
  piece.row = static_cast<std::uint32_t>(row_) + (piece.scrolls ? scrolls_ : 0);
  piece.column = static_cast<std::uint8_t>(column_);
  piece.attribute = outputAttribute_;
  piece.length = 0;
  piece.open = true;
  machine_.holdTextMemory(this);
  return piece;
}

// A text whose only control bytes that act are bells and cursor moves that move nothing (up on row
// 1, down on the region's last row or below it), and that lands whole on the cursor's row, is held
// back too: a bell leaves the cells and the cursor as they are, so it rings now (the host sends it
// with its next update, after the cells before it) and takes no cell. The bytes are walked as the
// byte writer walks them: the byte after a lead byte is its partner whatever it is. Any other
// acting byte, or a text that would leave the row, goes through the byte writer.
bool TextScreen::holdBackActing(std::string_view text) {
  if (column_ > SCREEN_COLUMNS) return false;
  // The cells left on the row: each byte kept must find one, a pair two.
  const auto room = static_cast<std::size_t>(SCREEN_COLUMNS + 1 - column_);
  std::array<char, SCREEN_COLUMNS> cells;
  std::size_t count = 0;
  int bells = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const std::size_t stretch = cellStretch(text, i, n);
    if (stretch > room - count) return false;
    std::memcpy(cells.data() + count, text.data() + i, stretch);
    count += stretch;
    i += stretch;
    if (i == n) break;
    const char c = text[i];
    if (kindOf(c) == ByteKind::ACTING) {
      if (c == '\x07') {
        ++bells;
      } else if ((c != '\x1E' || row_ != 1) && (c != '\x1F' || row_ < lastRegionRow())) {
        return false;
      }
      ++i;
      continue;
    }
    // The byte after a lead byte is its partner, whatever it is; a lead byte that ends the text
    // is one cell with its own code. The pairs that follow it go with it.
    do {
      const std::size_t width = i + 1 < n ? 2 : 1;
      if (width > room - count) return false;  // a pair from column 80 on would not fit
      cells[count++] = text[i++];
      if (width == 2) cells[count++] = text[i++];
    } while (i < n && kindOf(text[i]) == ByteKind::LEAD);
  }
  if (count != 0) hold({cells.data(), count});
  for (; bells > 0; --bells) beep();
  return true;
}

void TextScreen::settle() {
  settleText();
  putBlankRows();
  untwist();
}

// The held pieces go in in the order they were written, each where it stands now; those the
// region scrolled away are left out.
void TextScreen::settleText() {
  if (heldCount_ == 0) return;
  const std::size_t first = heldFirst_;
  const std::size_t count = heldCount_;
  heldFirst_ = 0;
  heldCount_ = 0;
  const int row = row_;
  const int column = column_;
  const std::uint8_t attribute = outputAttribute_;
  for (std::size_t k = 0; k < count; ++k) {
    const HeldPiece& piece = held_[(first + k) % HELD_PIECES];
    const int now = rowOf(piece);
    if (now < 1 || piece.length == 0) continue;
    row_ = now;
    column_ = piece.column;
    outputAttribute_ = piece.attribute;
    std::size_t i = 0;
    // The whole piece: it fits on the row and holds no control byte that acts but as a partner.
    runFrom({piece.bytes.data(), piece.length}, i);
  }
  row_ = row;
  column_ = column;
  outputAttribute_ = attribute;
}

void TextScreen::showText(std::string_view text, char* room) {
  if (outputRedirected_) {
    showTextRedirected(text, room);
    return;
  }
  showTextOnScreen(text, actingKinds(text));
}

// A text on the screen with the kinds of control byte that act in it: held back whole where it
// stays on its row (see holdBack and holdBackActing), else through the byte writer.
void TextScreen::showTextOnScreen(std::string_view text, unsigned kinds) {
  if (kinds == 0 && holdBack(text, true)) {
    pendingLead_ = 0;
    syncPlatformCursor();
    return;
  }
  syncPlatformCursor();
  const bool staysOnRow = (kinds & (LAYOUT | MOVES)) == 0 && ((kinds & UP) == 0 || row_ == 1) &&
                          ((kinds & DOWN) == 0 || row_ >= lastRegionRow());
  if (staysOnRow && holdBackActing(text)) {
    pendingLead_ = 0;
    syncPlatformCursor();
    return;
  }
  showTextByBytes(text, kinds);
}

// A text with control bytes that act: its cursor moves and line ends taken now, its cells held.
void TextScreen::showTextByBytes(std::string_view text, unsigned kinds) {
  if ((kinds & (MOVES | UP | DOWN)) != 0) {
    showTextThrough(text, false);
    return;
  }
  // TABs, line ends and form feeds: the cells held, the scrolls and clears taken now.
  if (column_ > SCREEN_COLUMNS) lineEnd();
  pendingLead_ = 0;
  holdFrom(text, 0);
  syncPlatformCursor();
}

void TextScreen::showTextCellByCell(std::string_view text) {
  if (outputRedirected_) {
    showText(text);
    return;
  }
  showTextThrough(text, true);
}

void TextScreen::showTextThrough(std::string_view text, bool cellByCell) {
  if (column_ > SCREEN_COLUMNS) lineEnd();
  pendingLead_ = 0;
  std::size_t i = 0;
  // A form feed blanks every cell and homes the cursor: of what the text does before its last one,
  // only the bells are left. Before the first lead byte, every form feed is one.
  if (const FormFeedCut cut = lastFormFeed(text); cut.at != std::string_view::npos) {
    for (int bell = 0; bell < cut.bells; ++bell) beep();
    clearScreen();
    i = cut.at + 1;
  }
  if (cellByCell) {
    writeCellByCell(text, i);
  } else {
    // Cursor moves leave a record's cells in many short pieces on several rows: written at once.
    writeFrom(text, i);
  }
  pendingLead_ = 0;
  syncPlatformCursor();
}

void TextScreen::writeCellByCell(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    const ByteKind kind = kindOf(text[i]);
    if (column_ <= SCREEN_COLUMNS && kind != ByteKind::ACTING) {
      runFrom(text, i);
      continue;
    }
    if (kind == ByteKind::ACTING && pendingLead_ == 0) {
      controlByte(b);  // as the byte writer takes it
      ++i;
      continue;
    }
    if (pendingLead_ == 0 && isLeadByte(b) && i + 1 == text.size()) {
      // A lone lead byte at the end that meets the pending wrap is dropped. The partner of a lead
      // byte already held is no lone lead byte, whatever its value: it completes the character.
      ++i;
      continue;
    }
    writeByte(b);
    ++i;
  }
}

// What writeCellByCell does, with the row's cells found once for as long as the cursor stays on
// the row and nothing else touches text memory, and the cursor moves and TABs taken here: a record
// of control bytes has a run of a cell or two between two that act. At the pending wrap a byte
// that makes a cell starts the next row, as writeByte starts it; a lead byte there that ends the
// text is dropped.
void TextScreen::writeFrom(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  RowCells cells{};
  int cellsRow = 0;  // the row that `cells` holds; 0 for none
  while (i < n) {
    const ByteKind kind = kindOf(text[i]);
    if (kind == ByteKind::ACTING) {
      const auto b = static_cast<std::uint8_t>(text[i++]);
      switch (b) {
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F: moveByOne(b); continue;
        case 0x09:
          if (column_ <= SCREEN_COLUMNS) {
            if (cellsRow != row_) {
              cells = rowCells(row_);
              cellsRow = row_;
            }
            putTab(cells);
            continue;
          }
          break;
        default: break;
      }
      // A bell, a line end, a home or a clear: whatever it touches, the row is found again after.
      controlByte(b);
      cellsRow = 0;
      continue;
    }
    if (column_ > SCREEN_COLUMNS) {
      if (kind == ByteKind::LEAD && i + 1 == n) break;
      lineEnd();
      cellsRow = 0;
    }
    if (cellsRow != row_) {
      cells = rowCells(row_);
      cellsRow = row_;
    }
    runInto(cells, text, i);
  }
}

// What writeCellByCell does, with the cells held (see HeldPiece) instead of written: the bells
// ring, the cursor moves, the region scrolls and the screen clears now, and each run of cells on a
// row, a TAB's blanks among them, joins the piece that ends where it starts. At the pending wrap a
// byte that makes a cell starts the next row, as writeByte starts it; a lead byte there that ends
// the text is dropped.
void TextScreen::holdFrom(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  while (i < n) {
    const ByteKind kind = kindOf(text[i]);
    if (kind == ByteKind::ACTING) {
      const auto b = static_cast<std::uint8_t>(text[i++]);
      if (b != 0x09) {
        controlByte(b);  // a bell, a line end, a home, a clear or a cursor move touches no cell
        continue;
      }
      if (column_ > SCREEN_COLUMNS) lineEnd();
      holdTab();
      continue;
    }
    if (column_ > SCREEN_COLUMNS) {
      if (kind == ByteKind::LEAD && i + 1 == n) break;
      lineEnd();
    }
    holdRun(text, i);
  }
  foldLast();
}

// A run as runInto writes it, its bytes into the held piece: a stretch of single cells, the
// pairs, a blank at column 80 for a pair that meets it, a lone lead byte at the text's end.
void TextScreen::holdRun(std::string_view text, std::size_t& i) {
  HeldPiece* piece = nullptr;
  if (heldCount_ != 0) {
    HeldPiece& last = lastHeld();
    if (last.open && rowOf(last) == row_ && last.column + last.length == column_ && last.attribute == outputAttribute_) {
      piece = &last;
    }
  }
  if (piece == nullptr) piece = &newHeld();
  char* out = piece->bytes.data() + piece->length;
  const std::size_t n = text.size();
  int column = column_;
  while (i < n && column <= SCREEN_COLUMNS) {
    const std::size_t limit = std::min(n, i + static_cast<std::size_t>(SCREEN_COLUMNS - column + 1));
    if (const std::size_t count = cellStretch(text, i, limit); count != 0) {
      std::memcpy(out, text.data() + i, count);
      out += count;
      column += static_cast<int>(count);
      i += count;
    }
    if (i == limit) break;
    if (static_cast<std::uint8_t>(text[i]) < 0x20) break;  // an acting control byte
    if (i + 1 < n) {
      do {
        if (column == SCREEN_COLUMNS) {
          *out++ = ' ';
          ++column;
          break;
        }
        *out++ = text[i];
        *out++ = text[i + 1];
        column += 2;
        i += 2;
      } while (i + 1 < n && column <= SCREEN_COLUMNS && kindOf(text[i]) == ByteKind::LEAD);
      if (column > SCREEN_COLUMNS) break;
    } else {
      *out++ = text[i++];  // a lone lead byte: one cell, and no later run may pair it
      ++column;
      piece->open = false;
    }
  }
  piece->length = static_cast<std::uint8_t>(out - piece->bytes.data());
  column_ = column;
}

// The last piece takes the place of the one before it where it covers it from the same cell, as
// hold() replaces a text: the record loop's next line over the last one's end after a line feed,
// or over a line that a TAB made longer.
void TextScreen::foldLast() {
  if (heldCount_ < 2) return;
  const HeldPiece& last = lastHeld();
  HeldPiece& before = held_[(heldFirst_ + heldCount_ - 2) % HELD_PIECES];
  if (rowOf(before) == rowOf(last) && before.column == last.column && last.length >= before.length) {
    before = last;
    --heldCount_;
  }
}

// A TAB from a column on the row: its blanks up to the next tab stop, or to the end of the row.
void TextScreen::holdTab() {
  const int stop = std::min((column_ - 1) / TAB_WIDTH * TAB_WIDTH + TAB_WIDTH + 1, SCREEN_COLUMNS + 1);
  const std::string_view blanks = "        ";
  std::size_t i = 0;
  holdRun(blanks.substr(0, static_cast<std::size_t>(stop - column_)), i);
}

void TextScreen::showLine(std::string_view text) {
  showText(text);
  if (outputRedirected_) {
    writeOutput("\r\n", 2);
    outputColumn_ = 1;
    return;
  }
  lineEnd();
  syncPlatformCursor();
}

void TextScreen::writeByte(std::uint8_t byte) {
  if (pendingLead_ != 0) {
    const std::uint8_t lead = pendingLead_;
    pendingLead_ = 0;
    if (column_ >= SCREEN_COLUMNS) lineEnd();
    putCharacter(platform::sjisToLeftWord(lead, byte), 2);
    return;
  }
  if (isLeadByte(byte)) {
    pendingLead_ = byte;
    return;
  }
  if (byte < 0x20) {
    controlByte(byte);
    return;
  }
  if (column_ > SCREEN_COLUMNS) lineEnd();
  putCharacter(byte, 1);
}

void TextScreen::controlByte(std::uint8_t byte) {
  switch (byte) {
    case 0x07: beep(); return;
    case 0x09: {
      // Blanks up to the next tab stop, or to the end of the row; at the pending wrap, on the next row.
      if (column_ > SCREEN_COLUMNS) lineEnd();
      putTab(rowCells(row_));
      return;
    }
    case 0x0A:
    case 0x0D: lineEnd(); return;
    case 0x0B:
      row_ = 1;
      column_ = 1;
      return;
    case 0x0C: clearScreen(); return;
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F: moveByOne(byte); return;
    default:
      if (column_ > SCREEN_COLUMNS) lineEnd();
      putCharacter(byte, 1);
      return;
  }
}

// The cursor moves right, left, up and down (1Ch-1Fh): right from column 80 and left from column 1
// to the next and the last row's other end, within the region; up and down stop at its edges.
void TextScreen::moveByOne(std::uint8_t byte) {
  const int region = lastRegionRow();
  switch (byte) {
    case 0x1C:
      if (column_ < SCREEN_COLUMNS) {
        ++column_;
      } else if (row_ < region) {
        ++row_;
        column_ = 1;
      }
      return;
    case 0x1D:
      if (column_ > 1) {
        column_ = column_ > SCREEN_COLUMNS ? SCREEN_COLUMNS : column_ - 1;
      } else if (row_ > 1 && row_ <= region) {
        --row_;
        column_ = SCREEN_COLUMNS;
      }
      return;
    case 0x1E:
      if (row_ > 1) --row_;
      return;
    default:
      if (row_ < region) ++row_;
      return;
  }
}

void TextScreen::beep() { machine_.directOutput(0x07); }

void TextScreen::showCursor(CursorForm form) {
  form_ = form;
  syncPlatformCursor();
}


// Out of line, so that the record loop's two cursor moves a record cost only the move.
void TextScreen::sendCursorForm() {
  auto& display = machine_.display();
  sentForm_ = form_;
  const bool twentyLines = rows_ == 20;
  const FormLines lines = FORM_LINES[static_cast<std::size_t>(form_)];
  const int shift = twentyLines ? 2 : 0;
  const int perRow = (twentyLines ? 19 : 15) + (form_ == CursorForm::HIDDEN ? 0 : 0x80);
  // As at set-up: a queue that never empties does not hold the form back.
  (void)awaitGdcStatus(display, platform::GDC_STATUS_FIFO_EMPTY);
  display.gdcCommand(platform::GDC_CURSOR_FORM);
  display.gdcParameter(static_cast<std::uint8_t>(perRow));
  display.gdcParameter(static_cast<std::uint8_t>(lines.top + shift));
  display.gdcParameter(static_cast<std::uint8_t>((lines.bottom + shift) * 8 + 3));
}

void TextScreen::switchKeyLabelRow(const std::array<std::string_view, 10>& labels) {
  keyLabelRow_ = !keyLabelRow_;
  if (!keyLabelRow_) {
    fillRow(rows_);
    return;
  }
  const RowCells cells = rowCells(rows_);
  const auto put = [&](int column, std::uint8_t b) {
    cells.characters[column - 1] = b;
    cells.attributes[column - 1] = outputAttribute_;
  };
  for (int field = 1; field <= 10; ++field) {
    const int start = field * 8 - 7;
    std::string text = std::to_string(field);
    const std::size_t room = 7;  // the field less one blank
    text += labels[static_cast<std::size_t>(field - 1)];
    text.resize(room, ' ');
    for (std::size_t k = 0; k < room; ++k) put(start + static_cast<int>(k), static_cast<std::uint8_t>(text[k]));
    put(start + 7, ' ');
  }
}

void TextScreen::consoleCursorToScreen() { sendConsoleCursor(row_, column_); }

void TextScreen::sendConsoleCursor(int row, int column) {
  const std::string sequence = "\x1b[" + std::to_string(row / 10) + std::to_string(row % 10) + ";" +
                               std::to_string(column / 10) + std::to_string(column % 10) + "H";
  for (const char c : sequence) machine_.directOutput(static_cast<std::uint8_t>(c));
}

void TextScreen::restoreScreen() {
  auto& display = machine_.display();
  // The hardware cursor stands where the last writer left it: the screen's cursor after its own
  // texts, the console's after the break notice, the key prompt or a report written through it.
  const int column = column_ > SCREEN_COLUMNS ? SCREEN_COLUMNS : column_;
  const bool consoleWroteLast = display.cursorCell() != TextMemory::cell(row_, column);
  display.crtStartText();
  display.crtStopGraphics();
  foreground_ = 7;
  background_ = 0;
  outputAttribute_ = fillAttribute_ = INITIAL_ATTRIBUTE;
  if (keyLabelRow_) {
    keyLabelRow_ = false;
    fillRow(rows_);
  }
  form_ = CursorForm::BLOCK;
  syncPlatformCursor();
  keyTable_.giveBack();
  // The console's cursor is left after the last byte that either wrote, so that nothing shown
  // is written over by whoever comes next.
  if (!outputRedirected_) {
    const auto& console = machine_.consoleDriver();
    if (consoleWroteLast) {
      sendConsoleCursor(console.row(), console.column());
    } else {
      consoleCursorToScreen();
    }
  }
  if (functionKeyLineOff_) {
    for (const char c : std::string_view("\x1b[>1l")) machine_.fastOutput(static_cast<std::uint8_t>(c));
    functionKeyLineOff_ = false;
  }
}

}  // namespace kavrin::console
