// The line editor behind the output-name prompt. One EditSession holds the state of one readLine
// (the line, the cursor's byte position, insert mode, the type-ahead batch, the wrap pads) and
// draws through the screen's byte writer. The screen cursor is moved only by writing bytes and by
// the byte writer's cursor-left code, so `shown_` (the cells from the input start to the screen
// cursor) stays true even when the scrolling region scrolls under a long line.
//
// Character boundaries are always found by scanning forward from the line's start: a trail byte
// (40h-FCh) can look like a lead byte, so the line is never read backwards.
#include "console/line_editor.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "failure.hpp"

namespace kavrin::console {

namespace {

using platform::isLeadByte;

constexpr std::uint8_t CURSOR_LEFT = 0x1D;  // the byte writer's cursor left
constexpr std::uint8_t BLANK = 0x20;

// The control-byte table: what a typed byte below 20h is. An editing code is its own value
// (ESC stands for Ctrl-U); AS_CHARACTER bytes go into the line; 00h is refused.
constexpr std::uint8_t AS_CHARACTER = 0xFF;
constexpr std::uint8_t REFUSED = 0x00;
constexpr std::array<std::uint8_t, 0x20> CONTROL_BYTES = {
    REFUSED,      AS_CHARACTER, 0x02,         0x03,         AS_CHARACTER, 0x05,         0x06,         0x07,
    0x08,         0x09,         0x0A,         0x0B,         0x0C,         0x0D,         0x0E,         AS_CHARACTER,
    AS_CHARACTER, AS_CHARACTER, 0x12,         AS_CHARACTER, 0x14,         0x15,         AS_CHARACTER, AS_CHARACTER,
    AS_CHARACTER, AS_CHARACTER, AS_CHARACTER, 0x15,         0x1C,         0x1D,         0x1E,         0x1F,
};

bool isAsciiWordByte(std::uint8_t b) {
  return (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A);
}

// One key as the editor takes it.
struct Key {
  enum class Kind : std::uint8_t { NONE, CHARACTER, EDITING } kind = Kind::NONE;
  std::string character;  // one byte, or a lead byte with its partner
  std::uint8_t code = 0;  // the editing code

  static Key none() { return {}; }
  static Key of(std::string bytes) { return {Kind::CHARACTER, std::move(bytes), 0}; }
  static Key editing(std::uint8_t code) { return {Kind::EDITING, {}, code}; }
};

class EditSession {
 public:
  EditSession(platform::Machine& machine, TextScreen& screen, BreakWatch& breakWatch)
      : screen_(screen), machine_(machine), breakWatch_(breakWatch), fromConsole_(!screen.inputRedirected()) {}

  std::string run(std::string_view prompt, KeyTable& keyTable);

 private:
  struct EditingAction {
    std::uint8_t code;
    void (EditSession::*act)();
  };
  static const std::array<EditingAction, 16> ACTIONS;

  // --- reading keys ---
  Key readKey();
  Key consoleKey();
  Key redirectedKey();
  Key fromControlTable(std::uint8_t byte);
  std::uint8_t consoleByte();
  std::uint8_t consolePartner();
  std::uint8_t redirectedByte();
  bool keyWaiting();
  [[noreturn]] void inputEnded();

  // --- typing ---
  void take(const Key& key);
  void hold(const std::string& character);
  void putHeld();
  void type(std::string_view bytes);

  // --- the line's characters ---
  std::size_t length() const { return line_.size(); }
  std::uint8_t byteAt(std::size_t p) const { return static_cast<std::uint8_t>(line_[p]); }
  std::size_t widthAt(std::size_t p) const { return isLeadByte(byteAt(p)) && p + 1 < length() ? 2 : 1; }
  std::size_t nextStart(std::size_t p) const { return p + widthAt(p); }
  std::vector<std::size_t> characterStarts() const;
  std::size_t previousStart(std::size_t p) const;
  bool startsCharacter(std::size_t p) const;
  bool isWordCharacter(std::size_t p) const { return widthAt(p) == 2 || isAsciiWordByte(byteAt(p)); }

  // --- screen places ---
  bool padBefore(std::size_t p) const { return std::binary_search(pads_.begin(), pads_.end(), p); }
  int placeOf(std::size_t p) const;
  int padCellOf(std::size_t p) const;
  int endCells() const { return static_cast<int>(length() + pads_.size()); }

  // --- drawing ---
  void put(std::uint8_t byte) { screen_.writeByte(byte); }
  void showCharacter(std::size_t p);
  void showBlank();
  void stepBack(int cells);
  void showSpan(std::size_t from, std::size_t to);
  void settle();
  void moveTo(std::size_t target);
  void redrawFrom(std::size_t from, int oldEnd);

  // --- editing codes ---
  void edit(std::uint8_t code);
  void accept();
  void breakInput();
  void backspace();
  void deleteCharacter();
  void left();
  void right();
  void home();
  void toEnd();
  void wordLeft();
  void wordRight();
  void eraseToEnd();
  void eraseLine();
  void tab();
  void switchInsert() { insert_ = !insert_; }
  void switchKeyLabels() { screen_.switchKeyLabelRow(KeyTable::keyLabels()); }
  void nothing() {}

  TextScreen& screen_;
  platform::Machine& machine_;
  BreakWatch& breakWatch_;
  const bool fromConsole_;

  std::string line_;
  std::size_t cursor_ = 0;          // byte position, always at the start of a character
  bool insert_ = false;
  std::string held_;                // the type-ahead batch, not yet in the line
  std::vector<std::size_t> pads_;   // positions of the characters with a wrap pad before them, sorted
  int shown_ = 0;                   // cells from the input start to the screen cursor
  bool done_ = false;
};

const std::array<EditSession::EditingAction, 16> EditSession::ACTIONS = {{
    {0x0D, &EditSession::accept},           // RETURN, Ctrl-M
    {0x03, &EditSession::breakInput},       // Ctrl-C
    {0x08, &EditSession::backspace},        // BS, Ctrl-H
    {0x7F, &EditSession::deleteCharacter},  // DEL
    {0x1D, &EditSession::left},             // left, Ctrl-]
    {0x1C, &EditSession::right},            // right, Ctrl-\ (backslash)
    {0x0B, &EditSession::home},             // HOME/CLR, Ctrl-K
    {0x0E, &EditSession::toEnd},            // HELP, Ctrl-N
    {0x02, &EditSession::wordLeft},         // Ctrl-B
    {0x06, &EditSession::wordRight},        // Ctrl-F
    {0x05, &EditSession::eraseToEnd},       // Ctrl-E
    {0x15, &EditSession::eraseLine},        // ESC, Ctrl-U
    {0x09, &EditSession::tab},              // TAB, Ctrl-I
    {0x12, &EditSession::switchInsert},     // INS, Ctrl-R
    {0x14, &EditSession::switchKeyLabels},  // Ctrl-T
    {0x0A, &EditSession::nothing},          // Ctrl-J
}};

std::string EditSession::run(std::string_view prompt, KeyTable& keyTable) {
  screen_.showText(prompt);
  if (screen_.column() > SCREEN_COLUMNS) {
    // A prompt that filled its row: the input starts on the next row, on a blank written there.
    put(BLANK);
    put(CURSOR_LEFT);
  }
  if (fromConsole_) keyTable.load();
  while (!done_) {
    take(readKey());
    if (!held_.empty() && !keyWaiting()) putHeld();
  }
  screen_.showCursor(CursorForm::BLOCK);
  if (screen_.outputRedirected()) screen_.echoToOutput(line_);
  return line_;
}

// ---------------------------------------------------------------------------------------------
// Reading keys

Key EditSession::readKey() { return fromConsole_ ? consoleKey() : redirectedKey(); }

Key EditSession::consoleKey() {
  screen_.showCursor(insert_ ? CursorForm::INSERT : CursorForm::BLOCK);
  const std::uint8_t b = consoleByte();
  if (isLeadByte(b)) {
    const std::uint8_t partner = consolePartner();
    if (partner == 0x00) {
      screen_.beep();  // the line never holds a 00h byte
      return Key::none();
    }
    return Key::of({static_cast<char>(b), static_cast<char>(partner)});
  }
  if (b == KEY_MARKER) return Key::editing(KeyTable::translate(consolePartner()));
  return fromControlTable(b);
}

Key EditSession::redirectedKey() {
  std::uint8_t b = redirectedByte();
  if (isLeadByte(b)) {
    const std::uint8_t partner = redirectedByte();
    if (partner == 0x00) {
      screen_.beep();
      return Key::none();
    }
    return Key::of({static_cast<char>(b), static_cast<char>(partner)});
  }
  // A file's lines may end in a lone LF: it ends the name as the CR of a DOS text line does.
  if (b == 0x0A) b = 0x0D;
  return fromControlTable(b);
}

Key EditSession::fromControlTable(std::uint8_t byte) {
  if (byte >= 0x20) return Key::of(std::string(1, static_cast<char>(byte)));
  const std::uint8_t meaning = CONTROL_BYTES[byte];
  if (meaning == REFUSED) {
    screen_.beep();
    return Key::none();
  }
  if (meaning == AS_CHARACTER) return Key::of(std::string(1, static_cast<char>(byte)));
  return Key::editing(meaning);
}

// Direct console input asked again and again, with the STOP-key check between two asks; between
// them the host sleeps until a key or a signal comes, so an idle prompt costs nothing.
std::uint8_t EditSession::consoleByte() {
  for (;;) {
    breakWatch_.checkBreak();
    if (auto b = machine_.directInput()) return *b;
    // No key can ever come (the terminal is gone): the run ends as the STOP key ends it.
    if (machine_.keyboardGone()) breakWatch_.breakEnding();
    machine_.awaitInput(platform::WAIT_FOR_KEY);
  }
}

// The second byte of a double-byte character or a special key arrives with the first, so the
// editor waits for it without looking at the STOP key.
std::uint8_t EditSession::consolePartner() {
  const auto b = machine_.waitInput();
  if (!b) breakWatch_.breakEnding();
  return *b;
}

std::uint8_t EditSession::redirectedByte() {
  char c = 0;
  const auto got = machine_.files().read(platform::STDIN_HANDLE, &c, 1);
  if (!got.ok() || got.value == 0) inputEnded();
  return static_cast<std::uint8_t>(c);
}

void EditSession::inputEnded() {
  putHeld();
  done_ = true;
  showSpan(cursor_, length());
  raiseFailure(INPUT_PAST_END);
}

bool EditSession::keyWaiting() { return fromConsole_ && machine_.keyboard().hasTypeAhead(); }

// ---------------------------------------------------------------------------------------------
// Typing

void EditSession::take(const Key& key) {
  switch (key.kind) {
    case Key::Kind::CHARACTER: hold(key.character); return;
    case Key::Kind::EDITING:
      putHeld();
      edit(key.code);
      return;
    case Key::Kind::NONE: return;
  }
}

void EditSession::hold(const std::string& character) {
  if (held_.size() + character.size() > TYPE_AHEAD_SIZE) putHeld();
  held_ += character;
}

void EditSession::putHeld() {
  if (held_.empty()) return;
  const std::string batch = std::move(held_);
  held_.clear();
  type(batch);
}

// Puts a batch of typed bytes into the line at the cursor, all or nothing.
void EditSession::type(std::string_view bytes) {
  const std::size_t n = bytes.size();
  const std::size_t newLength = insert_ ? length() + n : std::max(length(), cursor_ + n);
  if (newLength > INPUT_LINE_LIMIT) {
    screen_.beep();
    return;
  }
  const int oldEnd = endCells();
  if (insert_) {
    line_.insert(cursor_, bytes);
  } else {
    // A double-byte character whose first byte is the last one replaced keeps a blank for its
    // second half.
    const std::size_t last = cursor_ + n - 1;
    if (last < length() && widthAt(last) == 2 && startsCharacter(last)) {
      line_[last] = ' ';
      line_[last + 1] = ' ';
    }
    line_.replace(cursor_, std::min(n, length() - cursor_), bytes);
  }
  const std::size_t from = cursor_;
  cursor_ += n;
  redrawFrom(from, oldEnd);
}

// ---------------------------------------------------------------------------------------------
// Characters of the line, from a forward scan

std::vector<std::size_t> EditSession::characterStarts() const {
  std::vector<std::size_t> starts;
  for (std::size_t p = 0; p < length(); p = nextStart(p)) starts.push_back(p);
  return starts;
}

std::size_t EditSession::previousStart(std::size_t p) const {
  std::size_t previous = 0;
  for (std::size_t q = 0; q < p; q = nextStart(q)) previous = q;
  return previous;
}

// Whether p starts a character, scanning from the cursor (which always does) when p lies behind it.
bool EditSession::startsCharacter(std::size_t p) const {
  std::size_t q = p >= cursor_ ? cursor_ : 0;
  while (q < p) q = nextStart(q);
  return q == p;
}

// The cells from the input start to the character at p: one per byte before it, one per pad up
// to and including its own.
int EditSession::placeOf(std::size_t p) const {
  const auto padsUpTo = std::upper_bound(pads_.begin(), pads_.end(), p) - pads_.begin();
  return static_cast<int>(p) + static_cast<int>(padsUpTo);
}

// The cells to the place where a pad before p stands, or would stand.
int EditSession::padCellOf(std::size_t p) const {
  const auto padsBefore = std::lower_bound(pads_.begin(), pads_.end(), p) - pads_.begin();
  return static_cast<int>(p) + static_cast<int>(padsBefore);
}

// ---------------------------------------------------------------------------------------------
// Drawing

void EditSession::showCharacter(std::size_t p) {
  const std::size_t width = widthAt(p);
  for (std::size_t k = 0; k < width; ++k) put(byteAt(p + k));
  shown_ += static_cast<int>(width);
}

void EditSession::showBlank() {
  put(BLANK);
  ++shown_;
}

// Cell by cell; left of column 1 is column 80 of the row above.
void EditSession::stepBack(int cells) {
  for (int k = 0; k < cells; ++k) put(CURSOR_LEFT);
  shown_ -= cells;
}

// Writes the characters from `from` up to `to` again, with the pads between them, so the screen
// cursor passes over them as the line stands.
void EditSession::showSpan(std::size_t from, std::size_t to) {
  for (std::size_t p = from; p < to; p = nextStart(p)) {
    showCharacter(p);
    if (nextStart(p) <= to && padBefore(nextStart(p))) showBlank();
  }
}

// The cursor always stands on a cell: in the pending wrap, the character under it (or a blank at
// the end of the line) is written at column 1 of the next row and the cursor put onto it.
void EditSession::settle() {
  if (screen_.column() <= SCREEN_COLUMNS) return;
  if (cursor_ < length()) {
    const int width = static_cast<int>(widthAt(cursor_));
    showCharacter(cursor_);
    stepBack(width);
  } else {
    showBlank();
    stepBack(1);
  }
}

void EditSession::moveTo(std::size_t target) {
  if (target < cursor_) {
    stepBack(shown_ - placeOf(target));
  } else {
    showSpan(cursor_, target);
  }
  cursor_ = target;
  settle();
}

// After a change at `from`: the line written again from there, the pads from there placed anew,
// the cells up to the old end (`oldEnd` cells from the input start) blanked, and the screen
// cursor brought back to the cursor's place.
void EditSession::redrawFrom(std::size_t from, int oldEnd) {
  stepBack(shown_ - padCellOf(from));
  pads_.erase(std::lower_bound(pads_.begin(), pads_.end(), from), pads_.end());
  for (std::size_t p = from; p < length(); p = nextStart(p)) {
    if (widthAt(p) == 2 && screen_.column() == SCREEN_COLUMNS) {
      showBlank();
      pads_.push_back(p);
    }
    showCharacter(p);
  }
  while (shown_ < oldEnd) showBlank();
  stepBack(shown_ - placeOf(cursor_));
  settle();
}

// ---------------------------------------------------------------------------------------------
// Editing codes

void EditSession::edit(std::uint8_t code) {
  for (const auto& action : ACTIONS) {
    if (action.code == code) {
      (this->*action.act)();
      return;
    }
  }
  if (code >= FIRST_FUNCTION_KEY_CODE && code <= LAST_FUNCTION_KEY_CODE) {
    const std::string_view text = KeyTable::functionKeyString(code);
    if (!text.empty()) type(text);
    return;
  }
  screen_.beep();
}

// The line end starts from the cursor's row: the next output begins at column 1 below it.
void EditSession::accept() {
  done_ = true;
  showSpan(cursor_, length());
  stepBack(shown_ - placeOf(cursor_));
  screen_.lineEnd();
}

void EditSession::breakInput() {
  done_ = true;
  showSpan(cursor_, length());
  breakWatch_.breakEnding();
}

void EditSession::backspace() {
  if (length() == 0) return;
  // At position 0 the character under the cursor goes.
  const std::size_t from = cursor_ > 0 ? previousStart(cursor_) : 0;
  const int oldEnd = endCells();
  line_.erase(from, widthAt(from));
  cursor_ = from;
  redrawFrom(from, oldEnd);
}

void EditSession::deleteCharacter() {
  if (cursor_ == length()) return;
  const int oldEnd = endCells();
  line_.erase(cursor_, widthAt(cursor_));
  redrawFrom(cursor_, oldEnd);
}

void EditSession::left() {
  if (cursor_ > 0) moveTo(previousStart(cursor_));
}

void EditSession::right() {
  if (cursor_ < length()) {
    moveTo(nextStart(cursor_));
  } else {
    type(" ");
  }
}

void EditSession::home() { moveTo(0); }

void EditSession::toEnd() { moveTo(length()); }

void EditSession::wordLeft() {
  const auto starts = characterStarts();
  auto i = static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), cursor_) - starts.begin());
  while (i > 0 && !isWordCharacter(starts[i - 1])) --i;
  while (i > 0 && isWordCharacter(starts[i - 1])) --i;
  moveTo(i < starts.size() ? starts[i] : length());
}

void EditSession::wordRight() {
  std::size_t p = cursor_;
  while (p < length() && isWordCharacter(p)) p = nextStart(p);
  while (p < length() && !isWordCharacter(p)) p = nextStart(p);
  moveTo(p);
}

void EditSession::eraseToEnd() {
  if (cursor_ == length()) return;
  const int oldEnd = endCells();
  line_.resize(cursor_);
  redrawFrom(cursor_, oldEnd);
}

void EditSession::eraseLine() {
  const int oldEnd = endCells();
  line_.clear();
  cursor_ = 0;
  redrawFrom(0, oldEnd);
}

void EditSession::tab() {
  const std::size_t blanks = static_cast<std::size_t>(TAB_WIDTH) - cursor_ % static_cast<std::size_t>(TAB_WIDTH);
  type(std::string(blanks, ' '));
}

}  // namespace

std::string LineEditor::readLine(std::string_view prompt) {
  EditSession session(machine_, screen_, breakWatch_);
  return session.run(prompt, keyTable_);
}

}  // namespace kavrin::console
