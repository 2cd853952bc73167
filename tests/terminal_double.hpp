// A terminal with no I/O: it applies the bytes this program sends to a terminal (cursor position,
// erase display, colours, cursor form and visibility, auto-wrap, the scrolling region and its
// scroll up, UTF-8 text) to a grid of cells, so that tests assert what a user would see rather
// than escape bytes. East Asian wide and full-width characters take two columns, everything else
// one. A Shift_JIS or EUC-JP terminal takes text in its codeset instead, a double-byte character
// two columns, and keeps it as UTF-8. Anything it does not know, and a
// wide character that does not fit, is kept as a problem, so a test can demand none.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/cp932.hpp"
#include "platform/host/terminal/terminal_codeset.hpp"

namespace kavrin::testing {

struct CellAttributes {
  int foreground = -1;  // 0-7 from SGR 30-37, -1 the terminal's default
  bool reverse = false;
  bool underline = false;
  bool blink = false;
  bool operator==(const CellAttributes&) const = default;
};

class TerminalDouble {
 public:
  TerminalDouble(int rows, int columns, platform::TerminalCodeset codeset = platform::TerminalCodeset::UTF8);

  // From now on draws as a terminal set for CJK widths: every character two columns wide but
  // ASCII, the half-width katakana, the control pictures, ¥ and ♦ (the narrow ones kavrin draws).
  void drawAmbiguousWide() { ambiguousWide_ = true; }

  // Applies `bytes`; a sequence or character may be split across calls.
  void feed(std::string_view bytes);

  // Row r (1-based) as UTF-8, trailing blanks trimmed.
  std::string row(int r) const;
  // The text in the cell at (r, c): "" for the right half of a wide character.
  const std::string& text(int r, int c) const;
  const CellAttributes& attributes(int r, int c) const;

  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  bool cursorVisible() const { return cursorVisible_; }
  // The last DECSCUSR parameter: 0 the terminal's normal form, 2 block, 4 underline.
  int cursorShape() const { return cursorShape_; }
  bool autoWrap() const { return autoWrap_; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  struct Cell {
    std::string text = " ";
    CellAttributes attributes;
  };
  enum class State { GROUND, ESCAPE, CSI };

  Cell& at(int r, int c) { return cells_[static_cast<std::size_t>((r - 1) * columns_ + (c - 1))]; }
  const Cell& at(int r, int c) const { return cells_[static_cast<std::size_t>((r - 1) * columns_ + (c - 1))]; }
  void byte(unsigned char b);
  void csi(char final);
  void sgr(const std::vector<int>& parameters);
  void print(int width, const std::string& text);
  void doubleByte(unsigned char b);
  void breakWideAt(int r, int c);
  void lineFeed();
  void scrollUp();

  int rows_;
  int columns_;
  std::vector<Cell> cells_;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  bool pendingWrap_ = false;
  bool cursorVisible_ = true;
  int cursorShape_ = 0;
  bool autoWrap_ = true;
  int regionTop_ = 1;
  int regionBottom_ = rows_;
  CellAttributes pen_;
  State state_ = State::GROUND;
  std::string sequence_;  // the CSI bytes after ESC [
  std::string utf8_;      // an unfinished UTF-8 character
  std::size_t utf8Size_ = 0;
  platform::TerminalCodeset codeset_;
  bool ambiguousWide_ = false;
  std::string doubleByte_;  // an unfinished Shift_JIS or EUC-JP character
  std::size_t doubleByteSize_ = 0;
  std::shared_ptr<platform::CodesetConverter> toUtf8_;  // from a Shift_JIS or EUC-JP codeset
  std::vector<std::string> problems_;
};

}  // namespace kavrin::testing
