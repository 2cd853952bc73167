// TextScreen: the tool's texts on the PC-98 text screen. It writes character and attribute words
// straight into text memory and keeps its own cursor (column 81 is the pending wrap); screen text
// does not pass through the DOS console. With standard output redirected, texts go there instead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "failure.hpp"
#include "platform/machine/machine.hpp"

namespace kavrin::console {

class KeyTable;

inline constexpr int SCREEN_COLUMNS = 80;
using platform::INITIAL_ATTRIBUTE;
using platform::TAB_WIDTH;

enum class CursorForm : std::uint8_t { BLOCK, INSERT, HIDDEN };

// The progress row is written once per record but seen once a frame: the cells of a text are held
// back, as pieces of a row each, and put into text memory only when text memory is next looked at
// or written (a frame, the console, any other screen operation); a later text on the same cells
// replaces the last piece unseen. A text's bells, cursor moves and line ends act at once. A scroll
// of the region only turns it (see scrollRegion) and moves the held pieces up a row, and text
// memory is put straight when next looked at. Text memory at every look is what writing each text
// at once would have made it.
class TextScreen final : public platform::TextMemoryWriter {
 public:
  TextScreen(platform::Machine& machine, KeyTable& keyTable);

  // Once, at start-up: mode, display, region, attributes, platform cursor, function-key line off,
  // and the device information of standard output and input.
  void setUpScreen();
  // Blanks the scrolling region and the bottom row; cursor to row 1, column 1.
  void clearScreen();
  // Foreground 0-31, background 0-7 or absent; failure code 5 outside those.
  void setTextColour(int foreground, std::optional<int> background = std::nullopt);
  // The row on which the next character will appear.
  std::uint16_t cursorRow() const;
  // Column 1-80, a row of the scrolling region (or the bottom row while the key-label row is
  // off); failure code 5 otherwise.
  void moveCursor(int row, int column);
  void showText(std::string_view text) { showText(text, nullptr); }
  // The same for the `count` bytes at `text`, whose caller keeps the two bytes before them for the
  // screen to write over (the record loop's line): redirected, the CR LF of a wrap goes there, in
  // one write with the text.
  void showTextWithRoom(char* text, std::size_t count) { showText({text, count}, text - 2); }
  // The progress row's line: moveCursor(cursorRow(), 1), then showTextWithRoom(text, count), with
  // the platform cursor moved once where nothing looks in between. `controlFree`: the caller knows
  // that no byte of the text is below 20h (the record loop's composition tells), which spares the
  // look for control bytes that act.
  void showRowWithRoom(char* text, std::size_t count, bool controlFree = false) {
    const int row = cursorRow();
    checkCursorPlace(row, 1);
    if (outputRedirected_) {
      // Where standard output shows the run as lines, each line starts a line of its own: the
      // counter past the row's end makes it wrap first.
      if (rowsAsLines_ && outputColumn_ > 1) outputColumn_ = SCREEN_COLUMNS + 1;
      if (controlFree) {
        showPlainRedirected(text, count);
        return;
      }
      showText({text, count}, text - 2);
      return;
    }
    showRowOnScreen(row, text, count, controlFree);
  }
  void showLine(std::string_view text);
  void beep();
  // At the end of every run: the screen, the key definitions and the console cursor given back.
  void restoreScreen();
  // Brings the console's own cursor to this screen's cursor (ESC [ row ; column H).
  void consoleCursorToScreen();

  // --- for the line editor and the special keys ---
  // The byte writer: one byte at the cursor, a lead byte held for the next, control bytes acting.
  void writeByte(std::uint8_t byte);
  // A text through the byte writer as it takes a text not held back, each run of cells and each
  // control byte on its own: what the screen's own ways with a text must leave in text memory and
  // the cursor (the tests hold them to it).
  void showTextCellByCell(std::string_view text);
  // Puts the platform cursor on the cursor's cell in the given form.
  void showCursor(CursorForm form);
  void lineEnd();
  int row() const { return row_; }
  int column() const { return column_; }
  int rows() const { return rows_; }
  int lastRegionRow() const { return rows_ - 1; }
  bool outputRedirected() const { return outputRedirected_; }
  bool inputRedirected() const { return inputRedirected_; }
  // Writes the accepted line's bytes to redirected standard output, then CR LF.
  void echoToOutput(std::string_view text);
  // Ctrl-T: the key-label row on the bottom row, on or off; the cursor stays where it is.
  void switchKeyLabelRow(const std::array<std::string_view, 10>& labels);
  std::uint8_t outputAttribute() const { return outputAttribute_; }

  // Puts the held pieces into text memory and the region straight.
  void settle() override;

 private:
  void showText(std::string_view text, char* room);
  bool holdBack(std::string_view text, bool controlFree = false);
  bool holdBackActing(std::string_view text);
  void hold(std::string_view text);
  // Failure code 5 unless (row, column) is a place moveCursor takes.
  void checkCursorPlace(int row, int column) const {
    const bool rowValid = (row >= 1 && row <= lastRegionRow()) || (row == rows_ && !keyLabelRow_);
    if (!rowValid || column < 1 || column > SCREEN_COLUMNS) raiseFailure(ILLEGAL_FUNCTION_CALL);
  }
  [[gnu::noinline]] void showRowOnScreen(int row, char* text, std::size_t count, bool controlFree);
  void settleText();
  void untwist();
  platform::TextMemory& memory();
  // Text memory's row (0-based) that holds the screen's row `row`, the region's turn counted.
  std::size_t memoryRowOf(int row) const;
  std::size_t cellOf(int row, int column) const;
  // A row's character and attribute words in text memory, column 1 at index 0.
  struct RowCells {
    std::uint16_t* characters;
    std::uint16_t* attributes;
  };
  // A row for this screen's own writes: the held pieces put in first, and the row blanked now
  // if the last clear left it to be.
  RowCells rowCells(int row);
  void putBlankRow(std::size_t memoryRow);
  void putBlankRows();
  void putCells(RowCells cells, std::uint16_t word, int width);
  void putCharacter(std::uint16_t word, int width);
  void blankLeftHalfBefore(RowCells cells, int column) const;
  void blankRightHalfAfter(RowCells cells, int lastColumn) const;
  void runFrom(std::string_view text, std::size_t& i);
  void runInto(RowCells cells, std::string_view text, std::size_t& i);
  void putTab(RowCells cells);
  void showTextThrough(std::string_view text, bool cellByCell);
  void writeCellByCell(std::string_view text, std::size_t i);
  void writeFrom(std::string_view text, std::size_t i);
  void holdFrom(std::string_view text, std::size_t i);
  void holdRun(std::string_view text, std::size_t& i);
  void holdTab();
  void controlByte(std::uint8_t byte);
  void moveByOne(std::uint8_t byte);
  void scrollRegion();
  void fillRow(int row);
  // The platform cursor on the cursor's cell (column 80 for the pending wrap), and the form when it
  // changed. In line: the progress row passes here twice a record.
  void syncPlatformCursor() {
    if (outputRedirected_) return;
    const int column = column_ > SCREEN_COLUMNS ? SCREEN_COLUMNS : column_;
    machine_.display().crtSetCursor(static_cast<std::uint16_t>(platform::TextMemory::cell(row_, column) * 2));
    // The form goes to the display controller when it changes; the same form again changes nothing.
    if (sentForm_ != form_) [[unlikely]] sendCursorForm();
  }
  [[gnu::noinline]] void sendCursorForm();
  void sendConsoleCursor(int row, int column);
  void showTextRedirected(std::string_view text, char* room);

  // A text without a control byte that acts, redirected, in one write with the CR LF of a wrap
  // put in the two bytes before it; the counter moved by its length (a double-byte character is
  // two bytes and two columns, any other byte one). In line: the record loop's line comes here.
  void showPlainRedirected(char* text, std::size_t count) {
    if (outputColumn_ > SCREEN_COLUMNS) {
      text[-2] = '\r';
      text[-1] = '\n';
      writeOutput(text - 2, static_cast<std::uint16_t>(count + 2));
      outputColumn_ = 1 + static_cast<int>(count);
      return;
    }
    if (count != 0) writeOutput(text, static_cast<std::uint16_t>(count));
    outputColumn_ += static_cast<int>(count);
  }
  // The paths of a text with control bytes that act on the screen, or with TAB to CR on redirected
  // output, out of line, so that the record loop's texts pay nothing for them.
  [[gnu::noinline]] void showTextByBytes(std::string_view text, unsigned kinds);
  void showTextOnScreen(std::string_view text, unsigned kinds);
  [[gnu::noinline]] void showLayoutTextRedirected(std::string_view text);
  void writeOutput(const char* bytes, std::uint16_t count) {
    // The result is ignored on purpose: a full disk behind standard output does not stop the run.
    (void)machine_.files().write(platform::STDOUT_HANDLE, bytes, count);
  }

  platform::Machine& machine_;
  KeyTable& keyTable_;
  int rows_ = 25;
  int row_ = 1;
  int column_ = 1;
  std::uint8_t outputAttribute_ = INITIAL_ATTRIBUTE;
  std::uint8_t fillAttribute_ = INITIAL_ATTRIBUTE;
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t pendingLead_ = 0;
  bool outputRedirected_ = false;
  bool inputRedirected_ = false;
  int outputColumn_ = 1;
  bool rowsAsLines_ = false;  // the progress row's lines one to a line (DosFileService::showsAsLines)
  bool functionKeyLineOff_ = false;
  bool keyLabelRow_ = false;
  CursorForm form_ = CursorForm::BLOCK;
  std::optional<CursorForm> sentForm_;  // the form the display controller was last given
  // A held-back piece of text: cells of one row from `column` on, a byte a cell (a pair two, a
  // lone lead byte at a text's end one), written with `attribute` when text memory is next looked
  // at or written. A TAB is held as its blanks, a pair that meets column 80 as the blank there.
  struct HeldPiece {
    std::uint32_t row;  // on a row of the region: the row plus the scrolls before it was held
    std::uint8_t column;
    std::uint8_t attribute;
    std::uint8_t length;
    bool scrolls;  // on a row of the region, which every scroll moves up one
    bool open;     // a run of the same text that starts where it ends joins it
    std::array<char, SCREEN_COLUMNS> bytes;
  };
  // The row a held piece stands on now; 0 or less once the region scrolled it away.
  int rowOf(const HeldPiece& piece) const {
    return piece.scrolls ? static_cast<int>(piece.row - scrolls_) : static_cast<int>(piece.row);
  }
  HeldPiece& lastHeld() { return held_[(heldFirst_ + heldCount_ - 1) % HELD_PIECES]; }
  HeldPiece& newHeld();
  void foldLast();
  // The held pieces in the order they were written: a record with a line feed scrolls the
  // region, and what it wrote before stays held, a row higher, until the region scrolls it away.
  static constexpr std::size_t HELD_PIECES = 64;
  std::array<HeldPiece, HELD_PIECES> held_;
  std::size_t heldFirst_ = 0;
  std::size_t heldCount_ = 0;
  // How often the region scrolled (modulo 2^32): a held piece's row counts from it.
  std::uint32_t scrolls_ = 0;
  // How many rows the region stands turned in text memory: its row r is text memory's row
  // (r - 1 + turn_) mod the region's rows, plus 1.
  int turn_ = 0;
  // A clear blanks no cells: it marks every row of text memory (bit r - 1 for row r) to be blanked
  // with its attribute when the row is next written here or text memory is looked at. Records
  // with a form feed clear the screen on every record.
  std::uint32_t blankRows_ = 0;
  std::uint8_t blankAttribute_ = INITIAL_ATTRIBUTE;
};

}  // namespace kavrin::console
