// The output-name prompt: the line editor driven by PC-98 key events on the emulated machine, its
// special keys and key definitions, and whole runs that end at the prompt.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "conversion/messages.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using conversion::PROMPT_OUTPUT_NAME;
using platform::CursorShape;
using platform::KeyEvent;
using namespace platform;  // scan codes

const std::string PROMPT(PROMPT_OUTPUT_NAME);  // 39 cells: the input starts at column 40
const std::string DB = "A:\\LIST.ARC";

// Full-width あ, カ, ナ and half-width ｶ, ﾅ as Shift_JIS.
const std::string A_WIDE = "\x82\xA0";
// The second byte of this character is the plain letter J (4Ah), and that of NA_WIDE below is i.
// Code that looked at bytes singly would take them for ASCII letters, which makes the pair useful
// for the word-move test.
const std::string KA_WIDE = "\x83J";
const std::string NA_WIDE = "\x83i";
const std::string KA_HALF = "\xB6";
const std::string NA_HALF = "\xC5";

// One step of a key script: typed text (one key event per character), a PC-98 key, or a burst
// of typed text that arrives within one poll of the host, so its bytes are all waiting at once.
struct Press {
  // Outside a burst, read() gives each event a poll of its own; in a burst the whole vector goes
  // in during one poll.
  std::vector<KeyEvent> events;
  bool burst = false;
};

// Splits text into key events, with both bytes of a double-byte character in one event. Control
// codes go in as characters too, so T("\x0b") stands for Ctrl-K and not for the HOME/CLR key,
// which needs K().
Press T(std::string_view text) {
  Press p;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: bytes from 80h up would otherwise be negative. A lead
    // byte with nothing after it is sent as a single byte, so substr never takes half of a missing
    // pair.
    const std::size_t n = isLeadByte(static_cast<std::uint8_t>(text[i])) && i + 1 < text.size() ? 2 : 1;
    p.events.push_back(KeyEvent::character(std::string(text.substr(i, n))));
    // Skips the trail byte. For "a" + A_WIDE the second event starts at i = 1 with n = 2; i
    // becomes 2 here and 3 in the loop, which ends it.
    i += n - 1;
  }
  return p;
}
Press K(std::uint8_t scan, bool shift = false, bool ctrl = false) { return {{KeyEvent::key(scan, shift, ctrl)}, false}; }
Press BURST(std::string_view text) {
  Press p = T(text);
  p.burst = true;
  return p;
}
std::string many(std::size_t n, char c = 'a') { return std::string(n, c); }

// Thrown in place of ending the program, so that a test can catch the break and still look at the
// screen.
struct BreakEnded {};

// breakEnding() is declared as not returning, so the fake has to leave by an exception;
// checkBreak() just counts, which shows that the editor asks for breaks while it reads.
class FakeBreakWatch final : public console::BreakWatch {
 public:
  int checks = 0;
  void checkBreak() override { ++checks; }
  [[noreturn]] void breakEnding() override { throw BreakEnded{}; }
};

// The editor on its own: machine, special keys, text screen and a break watch that throws.
// The host presses one group of key events per poll; the hardware cursor and its form are
// noted just before the last group (normally the RETURN) is pressed.
struct Rig {
  // The order of these members matters: they are built from top to bottom, and the machine takes
  // host and files, the key table takes the machine, and the editor takes all that stands before
  // it.
  MemoryFiles files;
  ScriptedHost host;
  platform::Machine machine{host, files};
  console::KeyTable keyTable{machine};
  console::TextScreen screen{machine, keyTable};
  FakeBreakWatch watch;
  console::LineEditor editor{machine, screen, keyTable, watch};
  // One entry per poll: read() fills the queue before the editor starts, and the poll handler
  // empties it from the front.
  std::deque<std::vector<KeyEvent>> groups;
  std::pair<int, int> cursorBeforeLast{0, 0};
  CursorShape shapeBeforeLast = CursorShape::HIDDEN;

  // Queues the script, installs the poll handler, prepares a blank screen and runs the editor on
  // the real prompt. With an empty script, as in the redirected tests, the queue holds nothing and
  // input has to come from stdinBytes. An exception from the editor passes through to the test.
  std::string read(const std::vector<Press>& script, const std::function<void(console::TextScreen&)>& before = {}) {
    for (const auto& press : script) {
      if (press.burst) {
        groups.push_back(press.events);
      } else {
        for (const auto& e : press.events) groups.push_back({e});
      }
    }
    host.onPoll = [this](platform::Keyboard& keyboard) {
      // A script without a RETURN, or one whose RETURN ended nothing, runs out here; the host is
      // then marked as gone and no further key is pressed.
      if (groups.empty()) {
        host.gone = true;
        return;
      }
      // Taken before the last group is pressed, when the effects of the earlier groups are already
      // on the display. After RETURN it would be too late, since the end of the line moves the
      // cursor and puts its form back.
      if (groups.size() == 1) {
        cursorBeforeLast = cursor();
        shapeBeforeLast = machine.display().cursorShape();
      }
      for (const auto& e : groups.front()) keyboard.press(e);
      groups.pop_front();
    };
    screen.setUpScreen();
    screen.clearScreen();
    // Runs after the clearing so that a cursor position set by the test is still in force when the
    // prompt is written.
    if (before) before(screen);
    return editor.readLine(PROMPT_OUTPUT_NAME);
  }

  // The hardware cursor as a row and column counted from 1: cell 89 is row 2, column 10.
  // screenCursor() below is the text screen's own position, where the next output goes, and the
  // two are checked separately.
  std::pair<int, int> cursor() const {
    const int cell = machine.display().cursorCell();
    return {cell / 80 + 1, cell % 80 + 1};
  }
  std::pair<int, int> screenCursor() const { return {screen.row(), screen.column()}; }
  std::uint16_t word(int r, int c) const {
    return machine.textMemory().characters[static_cast<std::size_t>(TextMemory::cell(r, c))];
  }
  // Turns one row of text memory back into Shift_JIS bytes, so that it can be compared with typed
  // text. Trailing blanks are dropped, so a row that was never written and one that was blanked
  // both give "". Tests that care about a blank at the end look at word() instead.
  std::string row(int r) const {
    std::string bytes;
    for (int c = 1; c <= 80; ++c) {
      const std::uint16_t w = word(r, c);
      // A zero high byte marks a single-width cell whose low byte is the character itself, control
      // codes included.
      if ((w & 0xFF00) == 0) {
        bytes += static_cast<char>(w & 0xFF);
      } else if ((w & 0x80) == 0) {
        // The left half of a double-width character yields both bytes. The right half has bit 80h
        // set and is passed over, or the character would come out twice.
        const auto sjis = leftWordToSjis(w);
        bytes += static_cast<char>(sjis[0]);
        bytes += static_cast<char>(sjis[1]);
      }
    }
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
    return bytes;
  }
};

// cursorRow stands last with a default, so that cases staying on the first row can leave it out.
// On that row the column is 40 plus the cells before the cursor.
struct EditCase {
  const char* what;
  std::vector<Press> script;
  std::string line;
  int cursorColumn;  // just before the last key
  int bells;
  int cursorRow = 1;
};

// Each case gets a new Rig, so bells, insert mode and screen contents can't carry over from the
// case before.
void expectCases(const std::vector<EditCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    EXPECT_EQ(rig.read(c.script), c.line);
    EXPECT_EQ(rig.cursorBeforeLast, std::make_pair(c.cursorRow, c.cursorColumn));
    EXPECT_EQ(rig.host.bells, c.bells);
  }
}

TEST(LineEditorEditing, EditingCodesOnAShortLine) {
  // A hex escape takes in every hex digit that follows, so text beginning with a to f stands in a
  // literal of its own, as in "\x1d" "b". The zero byte is built as a std::string because a
  // literal would end at it. In "two bytes ending on a first half", x replaces a and y the first
  // half of the wide character; its second half becomes a blank, giving "xy ".
  expectCases({
      {"RETURN at once", {T("\r")}, "", 40, 0},
      {"blanks before and after are kept", {T("  a b  \r")}, "  a b  ", 47, 0},
      {"overwrite at the end lengthens the line", {T("abc\x0b" "wxyz\r")}, "wxyz", 44, 0},
      {"one byte over the first half of a double-byte character", {T(A_WIDE + "b\x0bx\r")}, "x b", 41, 0},
      {"two bytes ending on a first half", {T("a" + A_WIDE + "\x0bxy\r")}, "xy ", 42, 0},
      {"insert mode (Ctrl-R)", {T("abc\x0b\x12x\r")}, "xabc", 41, 0},
      {"BS deletes the character before the cursor", {T("abc\x08\r")}, "ab", 42, 0},
      {"BS deletes a double-byte character whole", {T("a" + A_WIDE + "\x08\r")}, "a", 41, 0},
      {"BS at position 0 deletes the character under the cursor", {T("abc\x0b\x08\r")}, "bc", 40, 0},
      {"BS on an empty line", {T("\x08\r")}, "", 40, 0},
      {"left at position 0 does nothing", {T("a\x1d\x1d" "b\r")}, "b", 41, 0},
      {"right passes a double-byte character", {T(A_WIDE + "b\x0b\x1c" "c\r")}, A_WIDE + "c", 43, 0},
      {"right at the end types a blank", {T("ab\x1c" "c\r")}, "ab c", 44, 0},
      {"TAB at position 5 types 3 blanks", {T("abcde\tx\r")}, "abcde   x", 49, 0},
      {"TAB at position 8 types 8 blanks", {T("abcdefgh\tx\r")}, "abcdefgh        x", 57, 0},
      {"ESC erases the whole line", {T("abc\x1d\x1b" "x\r")}, "x", 41, 0},
      {"Ctrl-U erases the whole line", {T("abc\x0b\x1c\x15" "x\r")}, "x", 41, 0},
      {"RETURN mid-line takes the whole line", {T("abcdef\x1d\x1d\x1d\r")}, "abcdef", 43, 0},
      {"Ctrl-E erases to the end", {T("abcdef\x1d\x1d\x1d\x05\r")}, "abc", 43, 0},
      {"HOME (Ctrl-K) and HELP (Ctrl-N)", {T("abc\x0b\x0e" "d\r")}, "abcd", 44, 0},
      {"stored control bytes", {T("\x01\x04\x0f\x10\x11\x13\x16\x1a" "a\r")}, "\x01\x04\x0f\x10\x11\x13\x16\x1a" "a", 49, 0},
      {"Ctrl-J does nothing", {T("a\x0a" "b\r")}, "ab", 42, 0},
      {"codes without an action beep", {T("a\x07\x0c\x1e\x1f"), T(std::string(1, '\0')), T("b\r")}, "ab", 42, 5},
  });
}

TEST(LineEditorEditing, StoredControlBytesShowAsSingleCells) {
  Rig rig;
  rig.read({T("\x01\x1a" "a\r")});
  EXPECT_EQ(rig.row(1), PROMPT + "\x01\x1a" "a");
}

TEST(LineEditorEditing, EscapeBlanksWhatTheLineNoLongerCovers) {
  Rig rig;
  // The line covers 8 cells and the cursor stands at 6 when ESC comes, so cells on both sides of
  // it have to be blanked before x is typed at column 40.
  rig.read({T("abc" + A_WIDE + "def\x1d\x1d\x1b" "x\r")});
  EXPECT_EQ(rig.row(1), PROMPT + "x");
}

TEST(LineEditorEditing, CursorTakesTheInsertFormInInsertMode) {
  Rig rig;
  rig.read({T("a\x12" "b\r")});
  EXPECT_EQ(rig.shapeBeforeLast, CursorShape::UNDERLINE);
  // The block form comes back at the end of the line although insert mode was still on.
  EXPECT_EQ(rig.machine.display().cursorShape(), CursorShape::BLOCK);

  Rig overwrite;
  overwrite.read({T("a\x12\x12" "b\r")});
  EXPECT_EQ(overwrite.shapeBeforeLast, CursorShape::BLOCK);
}

// "abcカナd efｶﾅgh": full-width kana are word characters, half-width kana separate words.
TEST(LineEditorEditing, WordMovesOverMixedKanaAndAscii) {
  // Positions: abc at 0, the two wide kana at 3 and 5, d at 7, the blank at 8, ef at 9, the
  // half-width kana at 11 and 12, gh at 13, and the end at 15. The words therefore start at 0, 9
  // and 13.
  const std::string line = "abc" + KA_WIDE + NA_WIDE + "d ef" + KA_HALF + NA_HALF + "gh";
  ASSERT_EQ(line.size(), 15u);
  struct Case {
    const char* keys;
    int position;
  };
  // The keys start from position 15, the end of the line. Ctrl-B goes back to 13, 9 and 0 and then
  // stays; Ctrl-F after Ctrl-K goes on to 9, 13 and the end. Four presses of right from 0 reach 5,
  // as the fourth crosses both bytes of a wide character.
  const Case cases[] = {
      {"\x02", 13},         {"\x02\x02", 9},         {"\x02\x02\x02", 0},         {"\x02\x02\x02\x02", 0},
      {"\x0b\x06", 9},      {"\x0b\x06\x06", 13},    {"\x0b\x06\x06\x06", 15},
      {"\x0b\x1c\x1c\x1c\x06", 9},  // from カ
      {"\x0b\x1c\x1c\x1c\x1c\x02", 0},  // from ナ
      {"\x1d\x1d\x1d\x02", 9},  // from ｶ
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Rig rig;
    EXPECT_EQ(rig.read({T(line), T(c.keys), T("\r")}), line);
    EXPECT_EQ(rig.cursorBeforeLast, std::make_pair(1, 40 + c.position));
  }
}

TEST(LineEditorLimits, TheLineHoldsAtMost255Bytes) {
  // The first row holds 41 cells of input and each further one 80, so 255 bytes leave 255 - 201 =
  // 54 on row 4 and the cursor at column 55. A TAB at position 254 needs 2 blanks to reach 256,
  // and is refused whole instead of being cut to the one byte that fits.
  expectCases({
      {"255 bytes: typing at the end is refused", {T(many(255)), T("b\r")}, many(255), 55, 1, 4},
      {"255 bytes: typing in insert mode is refused", {T(many(255)), T("\x0b\x12" "b\r")}, many(255), 40, 1},
      {"255 bytes: overwriting inside still works", {T(many(255)), T("\x0b" "b\r")}, "b" + many(254), 41, 0},
      {"254 bytes: a double-byte character is refused, one byte accepted",
       {T(many(254)), T(A_WIDE), T("b\r")}, many(254) + "b", 55, 1, 4},
      {"254 bytes: a TAB of two blanks is refused", {T(many(254)), T("\t\r")}, many(254), 54, 1, 4},
  });
}

// Keys that are all waiting at once go into the line in batches of up to 16 bytes, each batch
// all or nothing.
TEST(LineEditorLimits, WaitingKeysGoInAsBatches) {
  // Sums behind the cases: 250 + 8 passes 255, so nothing goes in. 240 + 16 = 256 is refused, but
  // the remaining 4 fit. With 15 bytes held, a wide character would make 17, so the 15 go in first
  // (254) and the pair is refused by itself. Without BURST each key would arrive alone and no
  // batch would form.
  expectCases({
      {"a batch that would pass 255 is refused whole with one beep",
       {T(many(250)), BURST("bcdefghi"), T("\r")}, many(250), 50, 1, 4},
      {"20 waiting bytes: a batch of 16, then one of 4",
       {T(many(240)), BURST(many(20, 'b')), T("\r")}, many(240) + many(4, 'b'), 44, 1, 4},
      {"a double-byte character after 15 held bytes starts a new batch",
       {T(many(239)), BURST(many(15, 'b') + A_WIDE), T("\r")}, many(239) + many(15, 'b'), 54, 1, 4},
  });
}

TEST(LineEditorScreen, LongInputContinuesOnTheNextRow) {
  Rig rig;
  // Columns 40 to 80 take 41 characters, which leaves 9 for row 2 and the cursor at column 10.
  EXPECT_EQ(rig.read({T(many(50)), T("\r")}), many(50));
  EXPECT_EQ(rig.row(1), PROMPT + many(41));
  EXPECT_EQ(rig.row(2), many(9));
  EXPECT_EQ(rig.cursorBeforeLast, std::make_pair(2, 10));
  EXPECT_EQ(rig.screenCursor(), std::make_pair(3, 1));  // below the whole input
}

TEST(LineEditorScreen, TheLineEndStartsFromTheCursorsRow) {
  Rig rig;
  // Ctrl-K puts the cursor back on row 1 before RETURN. The whole line is still returned, but the
  // new output position is counted from the cursor's row and not from the last row of the input.
  EXPECT_EQ(rig.read({T(many(50)), T("\x0b\r")}), many(50));
  EXPECT_EQ(rig.cursorBeforeLast, std::make_pair(1, 40));
  EXPECT_EQ(rig.screenCursor(), std::make_pair(2, 1));  // the next output covers part of the input
  EXPECT_EQ(rig.row(2), many(9));
}

TEST(LineEditorScreen, TextEndingAtColumn80PutsTheCursorOnTheNextRow) {
  Rig rig;
  // 41 characters fill the row exactly, so the cursor waits on row 2 and RETURN moves on from
  // there to row 3.
  rig.read({T(many(41)), T("\r")});
  EXPECT_EQ(rig.cursorBeforeLast, std::make_pair(2, 1));
  EXPECT_EQ(rig.row(2), "");
  EXPECT_EQ(rig.screenCursor(), std::make_pair(3, 1));  // row 2 stays empty
}

TEST(LineEditorScreen, ADoubleWidthCharacterAtColumn80LeavesAWrapPad) {
  struct Case {
    const char* keys;
    std::pair<int, int> cursor;
  };
  // The cursor goes from column 1 of row 2 straight to column 79 of row 1 and back: the pad at
  // column 80 is no position of the line, so one press of left or right passes it.
  const Case cases[] = {
      {"", {2, 3}},
      {"\x1d", {2, 1}},
      {"\x1d\x1d", {1, 79}},
      {"\x1d\x1d\x1c", {2, 1}},
      {"\x1d\x1d\x1c\x1c", {2, 3}},
      {"\x0b\x0e", {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    Rig rig;
    // 40 characters fill columns 40 to 79. The wide character needs two cells and only column 80
    // is left, so it moves to row 2. The pad exists on the screen alone and is absent from the
    // returned line.
    EXPECT_EQ(rig.read({T(many(40) + A_WIDE), T(c.keys), T("\r")}), many(40) + A_WIDE);
    // Checked as a word because row() drops trailing blanks and couldn't show the pad.
    EXPECT_EQ(rig.word(1, 80), BLANK_WORD);
    EXPECT_EQ(rig.row(2), A_WIDE);
    EXPECT_EQ(rig.cursorBeforeLast, c.cursor);
  }
}

TEST(LineEditorScreen, WrapPadsArePlacedAnewAfterAChange) {
  Rig rig;
  // One byte inserted before: the double-width character now starts at column 1 itself.
  EXPECT_EQ(rig.read({T(many(40) + A_WIDE + "\x0b\x12" "b"), T("\r")}), "b" + many(40) + A_WIDE);
  EXPECT_EQ(rig.row(1), PROMPT + "b" + many(40));
  EXPECT_EQ(rig.row(2), A_WIDE);
  EXPECT_EQ(rig.cursorBeforeLast, std::make_pair(1, 41));

  // BS takes the inserted b out again, so the wide character no longer starts a row by itself and
  // the pad has to return.
  Rig back;
  EXPECT_EQ(back.read({T(many(40) + A_WIDE + "\x0b\x12" "b\x08"), T("\r")}), many(40) + A_WIDE);
  EXPECT_EQ(back.word(1, 80), BLANK_WORD);
  EXPECT_EQ(back.row(2), A_WIDE);

  // Once the wide character is deleted nothing needs to wrap: position 40 is column 80 of row 1
  // again, and row 2 must be blank.
  Rig gone;
  EXPECT_EQ(gone.read({T(many(40) + A_WIDE + "\x08"), T("\r")}), many(40));
  EXPECT_EQ(gone.row(2), "");
  EXPECT_EQ(gone.cursorBeforeLast, std::make_pair(1, 80));
}

TEST(LineEditorScreen, ALineRunningPastTheRegionScrollsIt) {
  Rig rig;
  const auto onRow24 = [](console::TextScreen& screen) { screen.moveCursor(24, 1); };
  // The prompt starts on row 24, the last row that scrolls, so the 42nd character moves everything
  // up by one. Ten presses of left then go from position 50 to 40, which is column 80 of row 23:
  // the editor's idea of where the input starts has to move with the scroll.
  EXPECT_EQ(rig.read({T(many(50) + many(10, '\x1d')), T("\r")}, onRow24), many(50));
  EXPECT_EQ(rig.row(23), PROMPT + many(41));
  EXPECT_EQ(rig.row(24), many(9));
  EXPECT_EQ(rig.row(25), "");
  EXPECT_EQ(rig.cursorBeforeLast, std::make_pair(23, 80));
}

TEST(LineEditorScreen, APromptEndingAtColumn80StartsTheInputOnTheNextRow) {
  Rig rig;
  // 39 cells from column 42 end at column 80, so the input starts at row 4, column 1, and "ab"
  // leaves the cursor at column 3.
  const auto atColumn42 = [](console::TextScreen& screen) { screen.moveCursor(3, 42); };
  EXPECT_EQ(rig.read({T("ab"), T("\r")}, atColumn42), "ab");
  EXPECT_EQ(rig.row(4), "ab");
  EXPECT_EQ(rig.cursorBeforeLast, std::make_pair(4, 3));
}

TEST(LineEditorBreak, CtrlCEndsAsABreakAfterWritingTheRestAgain) {
  Rig rig;
  EXPECT_THROW(rig.read({T("abc\x0b\x03")}), BreakEnded);
  // Ctrl-K had put the cursor at column 40. Writing the rest again brings it behind "abc", so what
  // follows the break does not cover the input.
  EXPECT_EQ(rig.screenCursor(), std::make_pair(1, 43));
  // The number of checks depends on how often the editor polls, so the test asks just for one or
  // more.
  EXPECT_GT(rig.watch.checks, 0);
}

struct RedirectedCase {
  const char* what;
  std::string input;
  std::string line;
};

TEST(LineEditorRedirected, ReadsTheNameFromStandardInput) {
  // Control codes from standard input edit the line as typed ones do: the TAB at position 2 gives
  // 6 blanks, and two BS turn "abc" into "a". FFh does not open a double-byte pair, so it is kept
  // as a byte of its own.
  const RedirectedCase cases[] = {
      {"a name and a CR", "name\r", "name"},
      {"a lone LF ends the name too", "name\n", "name"},
      {"TAB", "ab\tc\r", "ab      c"},
      {"BS", "abc\x08\x08" "d\r", "ad"},
      {"ESC", "abc\x1b" "xyz\r", "xyz"},
      {"a double-byte character and FFh", A_WIDE + "\xff\r", A_WIDE + "\xff"},
      {"bytes after the CR stay unread", "ab\rcd\r", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.files.stdinBytes = c.input;
    EXPECT_EQ(rig.read({}), c.line);
    EXPECT_EQ(rig.row(1), PROMPT + c.line);  // echoed as if typed
    // Redirected input needs no special keys, so the key table is never loaded, no key control
    // call is made and the definitions equal those of a new keyboard.
    EXPECT_FALSE(rig.keyTable.loaded());
    EXPECT_TRUE(rig.machine.keyboard().keyControlCalls().empty());
    EXPECT_EQ(rig.machine.keyboard().definitions(), platform::Keyboard().definitions());
  }
}

TEST(LineEditorRedirected, InputEndingBeforeACarriageReturnFails) {
  Rig rig;
  rig.files.stdinBytes = "abc\x0b";
  // A try block instead of EXPECT_THROW, because the code inside the Failure has to be checked and
  // the screen afterwards.
  try {
    rig.read({});
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, INPUT_PAST_END);
  }
  EXPECT_EQ(rig.row(1), PROMPT + "abc");
  EXPECT_EQ(rig.screenCursor(), std::make_pair(1, 43));  // the rest written again
}

// --- special keys -------------------------------------------------------------------------

TEST(KeyTable, EditingKeysActAsTheirControlKeys) {
  // BS leaves "ab" at position 2, and the TAB then fills up to position 8, hence column 48. DEL at
  // the end of the line finds nothing to delete and does not beep.
  expectCases({
      {"left", {T("abc"), K(SCAN_LEFT), T("x\r")}, "abx", 43, 0},
      {"right", {T("abc"), K(SCAN_HOME_CLR), K(SCAN_RIGHT), T("x\r")}, "axc", 42, 0},
      {"HOME/CLR", {T("abc"), K(SCAN_HOME_CLR), T("x\r")}, "xbc", 41, 0},
      {"HELP", {T("abc"), K(SCAN_HOME_CLR), K(SCAN_HELP), T("x\r")}, "abcx", 44, 0},
      {"INS", {T("abc"), K(SCAN_HOME_CLR), K(SCAN_INS), T("x\r")}, "xabc", 41, 0},
      {"DEL", {T("abc"), K(SCAN_HOME_CLR), K(SCAN_DEL), T("\r")}, "bc", 40, 0},
      {"DEL at the end", {T("abc"), K(SCAN_DEL), T("\r")}, "abc", 43, 0},
      {"ESC", {T("abc"), K(SCAN_ESC), T("\r")}, "", 40, 0},
      {"BS and TAB", {T("abc"), K(SCAN_BS), K(SCAN_TAB), T("\r")}, "ab      ", 48, 0},
  });
}

TEST(KeyTable, FunctionKeysAreSilentAndOtherKeysBeep) {
  std::vector<Press> silent = {T("ab")};
  // The sum is an int, so it is cast back to the type of a scan code.
  for (std::uint8_t k = 0; k < 10; ++k) silent.push_back(K(static_cast<std::uint8_t>(SCAN_F1 + k)));
  silent.push_back(K(SCAN_VF1));
  silent.push_back(K(SCAN_VF1 + 1));
  silent.push_back(T("\r"));

  // Twelve keys stand between the two pieces of text, and twelve bells are expected: one per key,
  // with nothing added to the line.
  std::vector<Press> beeping = {T("ab"), K(SCAN_ROLL_UP), K(SCAN_ROLL_DOWN), K(SCAN_UP), K(SCAN_DOWN),
                                K(SCAN_HOME_CLR, true), K(SCAN_VF1 + 2), K(SCAN_VF1 + 3), K(SCAN_VF1 + 4),
                                K(SCAN_F1, true), K(SCAN_F1 + 9, false, true), K(SCAN_VF1, true),
                                K(SCAN_VF1 + 1, false, true), T("\r")};
  expectCases({
      {"f·1-f·10, vf·1, vf·2", silent, "ab", 42, 0},
      {"ROLL UP/DOWN, arrows up/down, SHIFT+HOME/CLR, vf·3-vf·5, SHIFT and CTRL function keys", beeping, "ab", 42, 12},
  });
}

TEST(KeyTable, CtrlTSwitchesTheKeyLabelRow) {
  Rig on;
  EXPECT_EQ(on.read({T("ab\x14\r")}), "ab");
  // The labels stand 8 cells apart. Showing them must leave the input row and the cursor as they
  // were, so typing can go on.
  EXPECT_EQ(on.row(25), "1       2       3       4       5       6       7       8       9       10");
  EXPECT_EQ(on.row(1), PROMPT + "ab");
  EXPECT_EQ(on.cursorBeforeLast, std::make_pair(1, 42));

  Rig off;
  EXPECT_EQ(off.read({T("ab\x14\x14" "c\r")}), "abc");
  EXPECT_EQ(off.row(25), "");
  EXPECT_EQ(off.cursorBeforeLast, std::make_pair(1, 43));
}

// SpecialKeyTable as its layouts list it: FFh and the key code at the head of each field.
std::vector<std::uint8_t> expectedTable(bool newLayout) {
  struct Group {
    std::size_t width;
    std::vector<std::uint8_t> codes;
    bool old;
  };
  const std::vector<Group> groups = {
      {16, {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44}, true},
      {16, {0x85, 0x86, 0xD4, 0xD5, 0xD6}, false},
      {16, {0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D}, true},
      {16, {0x87, 0x88, 0xD7, 0xD8, 0xD9}, false},
      {6, {0x51, 0x49, 0x52, 0x53, 0x48, 0x4B, 0x4D, 0x50, 0x47, 0x4F, 0x77}, true},
      {16, {0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67}, false},
      {16, {0x89, 0x8A, 0xDA, 0xDB, 0xDC}, false},
  };
  std::vector<std::uint8_t> bytes;
  for (const auto& g : groups) {
    if (!newLayout && !g.old) continue;
    for (const auto code : g.codes) {
      // Zero bytes fill the field behind the two at its head.
      std::vector<std::uint8_t> field(g.width, 0x00);
      field[0] = 0xFF;
      field[1] = code;
      bytes.insert(bytes.end(), field.begin(), field.end());
    }
  }
  return bytes;
}

TEST(KeyTable, BothLayoutsAreLoadedByteForByte) {
  struct Case {
    platform::DosVersion version;
    std::uint16_t ax;
    std::size_t size;
    std::vector<std::uint16_t> controlCalls;
  };
  const Case cases[] = {
      {{6, 20}, 0x00FF, 786, {0x0000}},
      {{3, 30}, 0x00FF, 786, {0x0000}},
      {{3, 10}, 0x0000, 386, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Rig rig;
    // Has to come before read(), since the table is loaded there and its layout depends on the
    // version.
    rig.machine.setVersion(c.version);
    rig.read({T("a\r")});
    const auto expected = expectedTable(c.ax == 0x00FF);
    // Stops the test if the helper's own table has the wrong length, as the comparisons below
    // would then mean nothing.
    ASSERT_EQ(expected.size(), c.size);
    EXPECT_EQ(console::KeyTable::specialKeyTable(c.ax == 0x00FF), expected);
    // readLine() leaves the table loaded when it returns; the standard definitions come back with
    // giveBack().
    EXPECT_EQ(rig.machine.keyboard().readKeyDefinitions(c.ax), expected);
    EXPECT_EQ(rig.machine.keyboard().keyControlCalls(), c.controlCalls);
    rig.keyTable.giveBack();
    EXPECT_EQ(rig.machine.keyboard().definitions(), platform::Keyboard().definitions());
  }
}

TEST(KeyTable, EachEditingKeyDoesWhatItsControlKeyDoes) {
  struct Case {
    const char* what;
    Press key;
    char control;
  };
  const Case cases[] = {
      {"HOME/CLR, Ctrl-K", K(SCAN_HOME_CLR), '\x0B'},  {"SHIFT+HOME/CLR, Ctrl-L", K(SCAN_HOME_CLR, true), '\x0C'},
      {"HELP, Ctrl-N", K(SCAN_HELP), '\x0E'},          {"INS, Ctrl-R", K(SCAN_INS), '\x12'},
      {"right", K(SCAN_RIGHT), '\x1C'},                {"left", K(SCAN_LEFT), '\x1D'},
      {"up", K(SCAN_UP), '\x1E'},                      {"down", K(SCAN_DOWN), '\x1F'},
  };
  // From the middle of a line, so that every move and switch leaves its own mark on it.
  const auto around = [](const Press& key) { return std::vector<Press>{T("abcd"), K(SCAN_LEFT), K(SCAN_LEFT), key, T("x\r")}; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig byKey;
    Rig byControl;
    EXPECT_EQ(byKey.read(around(c.key)), byControl.read(around(T(std::string(1, c.control)))));
    EXPECT_EQ(byKey.cursorBeforeLast, byControl.cursorBeforeLast);
    EXPECT_EQ(byKey.host.bells, byControl.host.bells);
  }
}

// --- whole runs ending at the prompt ------------------------------------------------------

void putDatabase(Tool& tool) { tool.files.put(DB, record("HELLO.LZH", "  1234", "93-01-02", "USER01", "Sample")); }

// Counts created files of whatever name. The database itself does not count, since put() leaves
// the list of created files empty.
bool listingCreated(const Tool& tool) { return !tool.files.created.empty(); }

TEST(LineEditorRun, CtrlCOrStopAtThePromptEndsTheRunAsABreak) {
  struct Case {
    const char* what;
    std::function<void(ScriptedHost&)> keys;
  };
  const Case cases[] = {
      {"Ctrl-C", [](ScriptedHost& host) { host.type("ab\x03x"); }},
      {"STOP", [](ScriptedHost& host) {
         host.type("ab");
         host.press(SCAN_STOP);
         host.type("x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tool tool;
    putDatabase(tool);
    c.keys(tool.host);
    EXPECT_EQ(tool.run(), 130);  // a break, reported as an interrupt
    EXPECT_FALSE(listingCreated(tool));
    // The break text follows the input directly, and the x typed after the break never reaches the
    // line.
    EXPECT_EQ(tool.row(5), PROMPT + "ab*Break*");
    EXPECT_EQ(tool.machine.keyboard().definitions(), platform::Keyboard().definitions());
  }
}

TEST(LineEditorRun, RedirectedInputWithoutACarriageReturnShowsTheBadNameMessage) {
  Tool tool;
  putDatabase(tool);
  tool.files.stdinBytes = "abc";
  EXPECT_EQ(tool.run(), 1);  // the bad name route
  // The message continues on the input's row, right behind the text read so far.
  EXPECT_EQ(tool.row(5), PROMPT + "abc" + std::string(conversion::MSG_BAD_NAME));
  EXPECT_FALSE(listingCreated(tool));
  EXPECT_TRUE(tool.machine.keyboard().keyControlCalls().empty());
}

TEST(LineEditorRun, RedirectedOutputGetsTheAcceptedLineOnce) {
  Tool tool;
  putDatabase(tool);
  tool.files.stdoutRedirected = true;
  tool.host.type("out.txt\r");
  EXPECT_EQ(tool.run(), 0);
  // Prompt, name and line end have to stand together in the redirected output, so echoes of single
  // keys between them would not match.
  EXPECT_NE(tool.files.stdoutBytes.find(PROMPT + "out.txt\r\n"), std::string::npos);
  // The prompt went to the redirected output and left the screen cursor at the top, so the typed
  // name starts at column 1 without it.
  EXPECT_EQ(tool.row(1), "out.txt");  // typed from the screen cursor's place
  EXPECT_TRUE(tool.files.exists("A:\\OUT.TXT"));
}

TEST(KeyTable, DefinitionsAreGivenBackAtEveryEnd) {
  struct Case {
    const char* what;
    std::string keys;
    int status;
  };
  // Ctrl-A is stored in the line as a byte, as the editing cases show, and it is what makes the
  // name bad here.
  const Case cases[] = {
      {"normal end", "out.txt\r", 0},
      {"empty name", "\r", 0},
      {"bad name route", "a\x01\r", 1},
      {"break", "a\x03x", 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tool tool;
    putDatabase(tool);
    tool.host.type(c.keys);
    std::vector<std::uint8_t> duringRun;
    tool.host.onPoll = [&](platform::Keyboard& keyboard) {
      // The table is copied during the run because it has been given back by the time run()
      // returns. The test for an empty copy keeps the first one.
      if (duringRun.empty() && tool.keyTable.loaded()) duringRun = keyboard.readKeyDefinitions(0x00FF);
    };
    EXPECT_EQ(tool.run(), c.status);
    EXPECT_EQ(duringRun, expectedTable(true));
    EXPECT_EQ(tool.machine.keyboard().definitions(), platform::Keyboard().definitions());
    // One call when the table is loaded and one when it is given back, in that order, whichever
    // way the run ends.
    EXPECT_EQ(tool.machine.keyboard().keyControlCalls(), (std::vector<std::uint16_t>{0x0000, 0x0001}));
  }
}

}  // namespace
}  // namespace kavrin::testing
