/*
 * Bytes run one at a time through a small state machine: ground text, an escape, then a CSI
 * sequence gathered until its final byte. Finished characters, from UTF-8 or a Japanese codeset,
 * meet in one print step that stores UTF-8 text with the current pen at the cursor, while control
 * sequences move the cursor, change the pen or scroll the region. Partial input stays in members,
 * so feeding may stop anywhere. Rows and columns are 1-based throughout, and wrapping is deferred
 * until the next printed character.
 */
#include "terminal_double.hpp"

#include <algorithm>
#include <array>

namespace kavrin::testing {

namespace {

// Both ends belong to the range.
struct Range {
  char32_t first;
  char32_t last;
};
// East Asian Wide and Fullwidth, as a UTF-8 terminal counts them.
constexpr std::array<Range, 14> WIDE = {{
    {0x1100, 0x115F},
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
    {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF},
    {0x20000, 0x3FFFD},
}};

int widthOf(char32_t c) {
  return std::any_of(WIDE.begin(), WIDE.end(), [c](const Range& r) { return c >= r.first && c <= r.last; }) ? 2 : 1;
}

// Splits on semicolons and gives -1 for a parameter left out, so a caller can tell it from an
// explicit 0: "5;;12" gives 5, -1, 12. Other bytes such as '?' or a space are skipped. Empty text
// gives a single -1, so the result has at least one element.
std::vector<int> parameters(std::string_view text) {
  std::vector<int> out;
  int value = -1;
  for (char ch : text) {
    if (ch == ';') {
      out.push_back(value);
      value = -1;
    } else if (ch >= '0' && ch <= '9') {
      value = (value < 0 ? 0 : value * 10) + (ch - '0');
    }
  }
  out.push_back(value);
  return out;
}

}  // namespace

TerminalDouble::TerminalDouble(int rows, int columns, platform::TerminalCodeset codeset)
    : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)), codeset_(codeset) {
  if (codeset_ != platform::TerminalCodeset::UTF8) {
    toUtf8_ = std::make_shared<platform::CodesetConverter>(platform::UTF_8, platform::iconvName(codeset_));
  }
}

void TerminalDouble::feed(std::string_view bytes) {
  for (char b : bytes) byte(static_cast<unsigned char>(b));
}

std::string TerminalDouble::row(int r) const {
  std::string out;
  for (int c = 1; c <= columns_; ++c) out += at(r, c).text;
  // On an entirely blank row the search returns npos, and npos + 1 is 0, so the whole string is
  // erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

const std::string& TerminalDouble::text(int r, int c) const { return at(r, c).text; }

const CellAttributes& TerminalDouble::attributes(int r, int c) const { return at(r, c).attributes; }

void TerminalDouble::byte(unsigned char b) {
  switch (state_) {
    case State::ESCAPE:
      if (b == '[') {
        state_ = State::CSI;
        sequence_.clear();
      } else {
        problems_.push_back("unknown escape " + std::string(1, static_cast<char>(b)));
        state_ = State::GROUND;
      }
      return;
    case State::CSI:
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::GROUND;
        csi(static_cast<char>(b));
      } else if (b >= 0x20 && b <= 0x3F) {
        sequence_.push_back(static_cast<char>(b));
      } else {
        problems_.push_back("broken CSI sequence");
        state_ = State::GROUND;
      }
      return;
    case State::GROUND:
      break;
  }
  // A pending lead byte claims the next byte even below 80h: the trail byte of 95h 5Ch would
  // otherwise print as a backslash.
  if (codeset_ != platform::TerminalCodeset::UTF8 && (b >= 0x80 || !doubleByte_.empty())) return doubleByte(b);
  if (!utf8_.empty()) {
    // The partial character is dropped, but this byte is not: it falls through to the checks below
    // and may be an escape or start a new character.
    if ((b & 0xC0) != 0x80) {
      problems_.push_back("broken UTF-8");
      utf8_.clear();
    } else {
      utf8_.push_back(static_cast<char>(b));
      if (utf8_.size() == utf8Size_) {
        const auto lead = static_cast<unsigned char>(utf8_[0]);
        // The shift leaves just the lead byte's payload bits. For E3 83 AA the size is 3 and the
        // mask 0Fh, giving 3, then C3h, then 30EAh.
        char32_t c = lead & (0x7F >> utf8Size_);
        for (std::size_t i = 1; i < utf8Size_; ++i) c = (c << 6) | (static_cast<unsigned char>(utf8_[i]) & 0x3F);
        const bool narrowEverywhere = c == 0xA5 || c == 0x2666 || (c >= 0x2400 && c <= 0x243F) || (c >= 0xFF61 && c <= 0xFF9F);
        // ASCII does not come this way, so drawing ambiguous characters wide leaves it at one
        // column.
        print(ambiguousWide_ && !narrowEverywhere ? 2 : widthOf(c), utf8_);
        utf8_.clear();
      }
      return;
    }
  }
  if (b == 0x1B) {
    state_ = State::ESCAPE;
  } else if (b == '\r') {
    cursorColumn_ = 1;
    pendingWrap_ = false;
  } else if (b == '\n') {
    lineFeed();
  } else if (b < 0x20 || b == 0x7F) {
    problems_.push_back("control byte " + std::to_string(b));
  } else if (b < 0x80) {
    print(1, std::string(1, static_cast<char>(b)));
  } else if (b >= 0xC2 && b <= 0xF4) {
    // C0h and C1h are refused as leads because they could only begin overlong forms.
    utf8Size_ = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    utf8_.push_back(static_cast<char>(b));
  } else {
    problems_.push_back("broken UTF-8");
  }
}

void TerminalDouble::csi(char final) {
  const bool privateMode = !sequence_.empty() && sequence_[0] == '?';
  const bool spaced = !sequence_.empty() && sequence_.back() == ' ';
  const std::vector<int> p = parameters(sequence_);
  // Indexing p[0] is valid even for an empty sequence, which parses to one -1. An explicit 0 is
  // returned as 0, not as the fallback.
  const auto first = [&p](int fallback) { return p[0] < 0 ? fallback : p[0]; };
  if (final == 'H' && !privateMode && !spaced) {
    cursorRow_ = std::clamp(first(1), 1, rows_);
    cursorColumn_ = std::clamp(p.size() > 1 && p[1] >= 0 ? p[1] : 1, 1, columns_);
    pendingWrap_ = false;
  } else if (final == 'r' && !privateMode && !spaced) {
    // DECSTBM: the scrolling region, whole screen when the parameters are left out; the cursor
    // goes home.
    const int top = first(1);
    const int bottom = p.size() > 1 && p[1] >= 0 ? p[1] : rows_;
    // A region of fewer than two rows, or one past the last row, leaves the old region in force;
    // the cursor still goes home.
    if (top < bottom && bottom <= rows_) {
      regionTop_ = top;
      regionBottom_ = bottom;
    }
    cursorRow_ = cursorColumn_ = 1;
    pendingWrap_ = false;
  } else if (final == 'S' && !privateMode && !spaced) {
    // An explicit 0 counts as 1.
    for (int n = std::max(first(1), 1); n > 0; --n) scrollUp();
  } else if (final == 'J' && !privateMode && first(0) == 2) {
    // Erased cells take default attributes, not the pen's, and the cursor stays where it is.
    std::fill(cells_.begin(), cells_.end(), Cell{});
  } else if (final == 'm' && !privateMode && !spaced) {
    sgr(p);
  } else if (final == 'q' && spaced) {
    cursorShape_ = first(0);
  } else if ((final == 'h' || final == 'l') && privateMode && (first(0) == 25 || first(0) == 7)) {
    (first(0) == 25 ? cursorVisible_ : autoWrap_) = final == 'h';
  } else if (final == 'c' && privateMode) {
    // The Linux console's cursor size (its civis and cnorm add it): nothing a cell shows.
  } else {
    problems_.push_back("unknown CSI " + sequence_ + final);
  }
}

void TerminalDouble::sgr(const std::vector<int>& parameters) {
  for (int v : parameters) {
    // A left-out parameter arrives as -1 and resets the pen like 0, so a bare ESC [ m works.
    if (v <= 0) {
      pen_ = CellAttributes{};
    } else if (v >= 30 && v <= 37) {
      pen_.foreground = v - 30;
    } else if (v == 39) {
      pen_.foreground = -1;
    } else if (v == 7 || v == 27) {
      pen_.reverse = v == 7;
    } else if (v == 4 || v == 24) {
      pen_.underline = v == 4;
    } else if (v == 5 || v == 25) {
      pen_.blink = v == 5;
    } else {
      problems_.push_back("unknown SGR " + std::to_string(v));
    }
  }
}

// Shift_JIS: a lead byte (81h-9Fh, E0h-FCh) and its partner, or a half-width katakana byte
// A1h-DFh. EUC-JP: two bytes A1h-FEh, 8Eh and a half-width katakana, or 8Fh and two more.
void TerminalDouble::doubleByte(unsigned char b) {
  const bool shiftJis = platform::isShiftJis(codeset_);
  if (doubleByte_.empty()) {
    // Size 0 marks a byte that can't start a character, such as A0h in Shift_JIS. It is reported
    // and nothing is kept, so the next byte starts afresh.
    if (shiftJis) doubleByteSize_ = (b >= 0xA1 && b <= 0xDF) ? 1 : (b <= 0x9F || b >= 0xE0) && b <= 0xFC ? 2 : 0;
    else doubleByteSize_ = b == 0x8F ? 3 : b == 0x8E || (b >= 0xA1 && b <= 0xFE) ? 2 : 0;
    if (doubleByteSize_ == 0) {
      problems_.push_back("byte " + std::to_string(b) + " starts no character");
      return;
    }
  }
  doubleByte_.push_back(static_cast<char>(b));
  if (doubleByte_.size() < doubleByteSize_) return;
  const std::string bytes = doubleByte_;
  doubleByte_.clear();
  // In EUC-JP, 8Eh and its partner are two bytes but one column, so width can't be taken from the
  // byte count.
  const int width = doubleByteSize_ == 1 || (!shiftJis && bytes.front() == '\x8E') ? 1 : 2;
  if (const auto text = toUtf8_->convert(bytes)) {
    print(width, *text);
  } else {
    problems_.push_back("no character in the codeset");
    print(width, "?");
  }
}

void TerminalDouble::print(int width, const std::string& text) {
  // The last column was filled earlier with auto-wrap on; only now that another character follows
  // does the cursor move on. A carriage return or cursor move in between cancels the wrap.
  if (pendingWrap_) {
    cursorColumn_ = 1;
    lineFeed();
  }
  // Only a wide character gets here: at column 80 of 80 it would end at 81. With auto-wrap off it
  // is dropped and the cursor stays.
  if (cursorColumn_ + width - 1 > columns_) {
    if (!autoWrap_) {
      problems_.push_back("wide character " + text + " at the last column");
      return;
    }
    cursorColumn_ = 1;
    lineFeed();
  }
  // This must precede the store, while the empty texts still show where the old wide characters
  // lie.
  for (int c = cursorColumn_; c < cursorColumn_ + width; ++c) breakWideAt(cursorRow_, c);
  at(cursorRow_, cursorColumn_) = Cell{text, pen_};
  // The empty text marks a right half; row() adds nothing for it and breakWideAt() recognises it.
  if (width == 2) at(cursorRow_, cursorColumn_ + 1) = Cell{"", pen_};
  cursorColumn_ += width;
  if (cursorColumn_ > columns_) {
    // With auto-wrap off no wrap is pending, so the next narrow character overwrites the last
    // column.
    cursorColumn_ = columns_;
    pendingWrap_ = autoWrap_;
  }
}

// Writing over one half of a wide character blanks its other half, as terminals do.
void TerminalDouble::breakWideAt(int r, int c) {
  // An empty cell is a right half, so its left neighbour loses its character. An empty cell to the
  // right means this one was a left half. Only text changes; the other half keeps its attributes.
  if (at(r, c).text.empty() && c > 1) at(r, c - 1).text = " ";
  if (c < columns_ && at(r, c + 1).text.empty()) at(r, c + 1).text = " ";
  at(r, c).text = " ";
}

void TerminalDouble::lineFeed() {
  pendingWrap_ = false;
  // The region's bottom row scrolls instead of moving down. On the last row below a shorter
  // region, the cursor neither moves nor scrolls.
  if (cursorRow_ != regionBottom_ && cursorRow_ < rows_) {
    ++cursorRow_;
    return;
  }
  if (cursorRow_ == regionBottom_) scrollUp();
}

// The scrolling region one row up; a blank row comes in at its bottom.
void TerminalDouble::scrollUp() {
  const auto top = cells_.begin() + static_cast<std::ptrdiff_t>((regionTop_ - 1) * columns_);
  const auto end = cells_.begin() + static_cast<std::ptrdiff_t>(regionBottom_ * columns_);
  // Moving forward is correct for this overlap because the destination lies before the source.
  // With region 1 to 24 and 80 columns, cells 80 to 1919 move to 0 to 1839, and 1840 to 1919 are
  // blanked.
  std::move(top + columns_, end, top);
  std::fill(end - columns_, end, Cell{});
}

}  // namespace kavrin::testing
