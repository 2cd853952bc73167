// The text screen in text memory: wraps, double-width characters, scrolling, control bytes,
// attributes, the 20-line mode and redirected output.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "conversion/messages.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using console::TextScreen;

// 亜 (JIS 3021) and its text-memory words.
const std::string KANJI = "\x88\x9F";
constexpr std::uint16_t KANJI_LEFT = 0x2110;
constexpr std::uint16_t KANJI_RIGHT = 0x2190;

struct Screen : ::testing::Test {
  Tool tool;
  TextScreen& screen = tool.screen;
  void SetUp() override {
    screen.setUpScreen();
    screen.clearScreen();
  }
};

TEST_F(Screen, PendingWrapAtColumn80) {
  screen.showText(std::string(80, 'a'));
  EXPECT_EQ(screen.column(), 81);
  EXPECT_EQ(screen.row(), 1);
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(tool.cursor(), std::make_pair(1, 80));  // the platform cursor stays on the last cell
  // An empty line in the pending wrap moves down two rows, leaving one blank row.
  screen.showLine({});
  EXPECT_EQ(screen.row(), 3);
  EXPECT_EQ(screen.column(), 1);
  EXPECT_EQ(tool.row(2), "");
  // A text that ends exactly in column 80, followed by its line end, gives one row.
  screen.showLine(std::string(80, 'b'));
  EXPECT_EQ(screen.row(), 4);
  EXPECT_EQ(screen.column(), 1);
  EXPECT_EQ(tool.row(4), "");
}

TEST_F(Screen, CursorRowInThePendingWrapOnTheLastRows) {
  screen.moveCursor(24, 1);
  screen.showText(std::string(80, 'a'));
  EXPECT_EQ(screen.cursorRow(), 24);  // the region will scroll
  screen.moveCursor(25, 1);
  screen.showText(std::string(80, 'b'));
  EXPECT_EQ(screen.cursorRow(), 24);  // from the bottom row the next character lands on the region's last row
}

TEST_F(Screen, DoubleWidthCharacterNeverSplitAtColumn80) {
  screen.showText(std::string(79, 'a') + KANJI + "z");
  EXPECT_EQ(tool.word(1, 80), 0x0020);
  EXPECT_EQ(tool.word(2, 1), KANJI_LEFT);
  EXPECT_EQ(tool.word(2, 2), KANJI_RIGHT);
  EXPECT_EQ(tool.word(2, 3), 'z');
  EXPECT_EQ(tool.row(2), KANJI + "z");
}

// A double-byte character that meets the right edge goes whole to the next row, whether its
// second byte is itself in a lead-byte range or not, whether a run or a TAB brought it to the
// edge, and whether it ends the text or not.
TEST(ScreenEdge, ADoubleByteCharacterAtTheEdgeGoesWholeToTheNextRow) {
  struct Character {
    std::string bytes;
    std::uint16_t left;  // its text-memory word; the right half has bit 7 set
  };
  const std::vector<Character> characters = {
      {"\x93\xFA", 0x7C26},  // 日: second byte in a lead-byte range
      {"\x88\x9F", 0x2110},  // 亜: likewise
      {"\x96\x7B", 0x5C2B},  // 本: second byte outside them
  };
  const std::vector<std::string> approaches = {
      std::string(79, 'a'),               // a run reaches column 80
      std::string(72, 'a') + "\t",        // a TAB reaches the pending wrap
  };
  for (const auto& c : characters) {
    for (const auto& before : approaches) {
      for (const std::string after : {"", "z"}) {
        Tool t;
        t.screen.setUpScreen();
        t.screen.clearScreen();
        const std::string text = before + c.bytes + after;
        t.screen.showText(text);
        const std::string what = std::to_string(before.size()) + " bytes, then " + std::to_string(c.left) + after;
        EXPECT_EQ(t.word(1, 80), 0x0020) << what;
        EXPECT_EQ(t.word(2, 1), c.left) << what;
        EXPECT_EQ(t.word(2, 2), c.left | 0x0080) << what;
        EXPECT_EQ(t.row(2), c.bytes + after) << what;
        EXPECT_EQ(t.screen.row(), 2) << what;
        EXPECT_EQ(t.screen.column(), 3 + static_cast<int>(after.size())) << what;
      }
    }
  }
}

TEST_F(Screen, WritingOverOneHalfBlanksTheOther) {
  screen.showText(KANJI + KANJI);
  screen.moveCursor(1, 2);
  screen.showText("x");  // over the right half of the first
  EXPECT_EQ(tool.word(1, 1), 0x0020);
  EXPECT_EQ(tool.word(1, 2), 'x');
  EXPECT_EQ(tool.word(1, 3), KANJI_LEFT);
  screen.moveCursor(1, 3);
  screen.showText("y");  // over the left half of the second
  EXPECT_EQ(tool.word(1, 4), 0x0020);
  EXPECT_EQ(tool.row(1), " xy");
}

TEST_F(Screen, ScrollingKeepsTheBottomRow) {
  auto& memory = tool.machine.textMemory();
  memory.characters[static_cast<std::size_t>(platform::TextMemory::cell(25, 1))] = 'B';
  for (int r = 1; r <= 24; ++r) screen.showLine("row" + std::to_string(r));
  // 24 line ends from row 1: the last one scrolled the region once.
  EXPECT_EQ(tool.row(1), "row2");
  EXPECT_EQ(tool.row(23), "row24");
  EXPECT_EQ(tool.row(24), "");
  EXPECT_EQ(tool.row(25), "B");
  EXPECT_EQ(screen.row(), 24);
}

TEST_F(Screen, ControlBytesInAProgressLine) {
  struct Case {
    std::string text;
    std::vector<std::pair<int, std::string>> rows;
    int row, column, bells;
  };
  const std::vector<Case> cases = {
      {"ab\rcd", {{5, "ab"}, {6, "cd"}}, 6, 3, 0},
      {"ab\ncd", {{5, "ab"}, {6, "cd"}}, 6, 3, 0},
      {"ab\tc", {{5, "ab      c"}}, 5, 10, 0},
      {"ab\x07" "c", {{5, "abc"}}, 5, 4, 1},
      {"ab\x0b" "cd", {{1, "cd"}, {5, "ab"}}, 1, 3, 0},
      {"ab\x0c" "cd", {{1, "cd"}, {5, ""}}, 1, 3, 0},
      // What comes before the last form feed is blanked; its bells still ring.
      {"a\x07" "b\n\x0c" "c\x07\x0c" "de", {{1, "de"}, {2, ""}, {5, ""}}, 1, 3, 2},
      // After a lead byte, a form feed byte is the second byte of a double-byte character.
      {"\x88\x0c" "y", {{1, ""}}, 5, 4, 0},
      // The same in texts of more than one block of sixteen bytes, the last one overlapping.
      {std::string(20, 'x') + "\x0c" "ab", {{1, "ab"}, {5, ""}}, 1, 3, 0},
      {std::string(17, 'x') + "\x88\x0c" "y", {{1, ""}}, 5, 21, 0},
      {std::string(15, 'x') + "\x88\x0c" "y", {{1, ""}}, 5, 19, 0},
      {"\x07" + std::string(14, 'x') + "\x07\x07\x0c" "z", {{1, "z"}, {5, ""}}, 1, 2, 3},
      {"a\x01\x1b" "b", {{5, std::string("a\x01\x1b" "b")}}, 5, 5, 0},
  };
  for (const auto& c : cases) {
    Tool t;
    t.screen.setUpScreen();
    t.screen.clearScreen();
    t.screen.moveCursor(5, 1);
    t.screen.showText(c.text);
    for (const auto& [r, text] : c.rows) EXPECT_EQ(t.row(r), text) << c.text << " row " << r;
    EXPECT_EQ(t.screen.row(), c.row) << c.text;
    EXPECT_EQ(t.screen.column(), c.column) << c.text;
    EXPECT_EQ(t.host.bells, c.bells) << c.text;
  }
}

// A clear blanks every row, the bottom row too, in the colour it was made in, whatever the region's
// turn; a text after it finds its row blank. Records with a form feed clear on every record.
TEST_F(Screen, AClearBlanksEveryRowInItsColour) {
  for (int r = 1; r <= 25; ++r) {
    screen.moveCursor(r, 1);
    screen.showText(std::string(80, static_cast<char>('A' + r)));
  }
  screen.moveCursor(24, 1);
  screen.showText("\n\n");  // the region turned
  screen.setTextColour(2);
  const std::uint8_t green = screen.outputAttribute();
  screen.clearScreen();
  screen.setTextColour(7);
  screen.showText("a\tb");
  EXPECT_EQ(tool.row(1), "a       b");
  EXPECT_EQ(tool.attribute(1, 1), platform::INITIAL_ATTRIBUTE);
  EXPECT_EQ(tool.attribute(1, 10), green);
  for (int r = 2; r <= 25; ++r) {
    EXPECT_EQ(tool.row(r), "") << r;
    EXPECT_EQ(tool.attribute(r, 1), green) << r;
    EXPECT_EQ(tool.attribute(r, 80), green) << r;
  }
  EXPECT_EQ(tool.cursor(), std::make_pair(1, 10));
}

// The record loop's line goes through showRowWithRoom: text memory, the cursor, the platform
// cursor and what a bell in the line shows are those of moveCursor(cursorRow(), 1) and
// showTextWithRoom, from a cursor anywhere (the pending wrap on the region's last row too).
TEST_F(Screen, TheProgressRowsLineIsAMoveAndAText) {
  const std::string line78 = std::string(30, 'a') + KANJI + std::string(46, 'b');
  const std::vector<std::string> texts = {
      line78, std::string(78, '\0'), "ab\x07" "cd", "x\ty\rz", "a\x01\x1b" "b", std::string(80, 'w') + "v", ""};
  struct Start {
    int row, column;
    std::string before;
  };
  const std::vector<Start> starts = {{5, 1, ""}, {5, 40, "held"}, {24, 1, std::string(80, 'p')}, {12, 70, KANJI + "q"}};
  for (const auto& start : starts) {
    for (const auto& text : texts) {
      Tool apart;
      Tool joined;
      std::vector<std::pair<int, int>> cursorsAtBells[2];
      int index = 0;
      for (Tool* t : {&apart, &joined}) {
        t->screen.setUpScreen();
        t->screen.clearScreen();
        for (int r = 1; r <= 24; ++r) t->screen.showLine("row " + std::to_string(r) + std::string(60, 'r'));
        t->screen.moveCursor(start.row, start.column);
        t->screen.showText(start.before);
        auto& cursors = cursorsAtBells[index++];
        t->host.onBell = [t, &cursors] { cursors.push_back(t->cursor()); };
      }
      std::string room(2 + text.size(), '-');
      text.copy(room.data() + 2, text.size());
      apart.screen.moveCursor(apart.screen.cursorRow(), 1);
      apart.screen.showTextWithRoom(room.data() + 2, text.size());
      std::string joinedRoom = room;
      joined.screen.showRowWithRoom(joinedRoom.data() + 2, text.size());
      const std::string what = "text of " + std::to_string(text.size()) + " bytes after \"" + start.before + "\"";
      for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ(joined.row(r), apart.row(r)) << what << ", row " << r;
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(joined.attribute(r, c), apart.attribute(r, c)) << what;
      }
      EXPECT_EQ(joined.screen.row(), apart.screen.row()) << what;
      EXPECT_EQ(joined.screen.column(), apart.screen.column()) << what;
      EXPECT_EQ(joined.cursor(), apart.cursor()) << what;
      EXPECT_EQ(cursorsAtBells[1], cursorsAtBells[0]) << what;
    }
  }
}

// A text whose only acting bytes are bells is held back when it lands whole on the row:
// it must leave the cells, the cursor and the bells that the byte writer gives, over
// a row whose double-width characters its ends cut, and whether it lands whole or not.
TEST(HeldBackText, BellsGiveWhatTheByteWriterGives) {
  const std::vector<std::string> texts = {"ab\x07" "cd", "\x07", "\x07\x07x\x07", "a\tb", "\t", KANJI + "\t" + KANJI + "\x07",
                                          "\x88\x07z", "\x88\tz", "x\x07\ty\t", std::string(79, 'a') + "\x07",
                                          std::string(78, 'a') + "\t", std::string(76, 'a') + "\tq", std::string(79, 'a') + KANJI,
                                          std::string(80, 'a') + "\x07", "\x07" + std::string(80, 'b') + "\x07" "c"};
  for (const int column : {1, 2, 40, 73, 79}) {
    for (const auto& text : texts) {
      Tool byBytes;
      Tool atOnce;
      for (Tool* t : {&byBytes, &atOnce}) {
        t->screen.setUpScreen();
        t->screen.clearScreen();
        for (int r = 5; r <= 6; ++r) {
          t->screen.moveCursor(r, 1);
          t->screen.showText(std::string(39, 'r') + KANJI + KANJI + std::string(37, 's'));
        }
        t->screen.moveCursor(5, column);
      }
      // A cursor move right and back, which changes nothing before column 80, sends the text
      // through the byte writer.
      byBytes.screen.showText("\x1c\x1d" + text);
      atOnce.screen.showText(text);
      const std::string what = "\"" + text + "\" from column " + std::to_string(column);
      for (int r = 5; r <= 6; ++r) {
        EXPECT_EQ(atOnce.row(r), byBytes.row(r)) << what << ", row " << r;
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(atOnce.word(r, c), byBytes.word(r, c)) << what << ", row " << r << " column " << c;
      }
      EXPECT_EQ(atOnce.screen.row(), byBytes.screen.row()) << what;
      EXPECT_EQ(atOnce.screen.column(), byBytes.screen.column()) << what;
      EXPECT_EQ(atOnce.cursor(), byBytes.cursor()) << what;
      EXPECT_EQ(atOnce.host.bells, byBytes.host.bells) << what;
    }
  }
}

TEST_F(Screen, TabsThatReachTheEdgeWrap) {
  screen.moveCursor(1, 75);
  screen.showText("\tX");
  EXPECT_EQ(screen.column(), 2);
  EXPECT_EQ(tool.row(2), "X");
}

TEST_F(Screen, ALoneLeadByteAtTheEndOfATextIsOneCell) {
  screen.showText(std::string(77, 'a') + "\x83");
  EXPECT_EQ(tool.word(1, 78), 0x0083);
  EXPECT_EQ(screen.column(), 79);
  // Meeting the pending wrap it is dropped, and no wrap takes place.
  screen.moveCursor(2, 1);
  screen.showText(std::string(80, 'b') + "\x83");
  EXPECT_EQ(screen.row(), 2);
  EXPECT_EQ(screen.column(), 81);
}

TEST_F(Screen, MoveCursorRefusesPlacesOffTheScreen) {
  for (const auto& [row, column] : std::vector<std::pair<int, int>>{{0, 1}, {26, 1}, {1, 0}, {1, 81}}) {
    try {
      screen.moveCursor(row, column);
      ADD_FAILURE() << row << "," << column;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code, ILLEGAL_FUNCTION_CALL);
    }
  }
  EXPECT_NO_THROW(screen.moveCursor(25, 80));
}

TEST(ScreenColours, FollowTheAttributeTable) {
  struct Case {
    int foreground;
    std::optional<int> background;
    std::uint8_t attribute;
  };
  const std::vector<Case> cases = {
      {7, std::nullopt, 0xE1}, {0, std::nullopt, 0x01}, {1, std::nullopt, 0x21}, {2, std::nullopt, 0x81},
      {3, std::nullopt, 0xA1}, {4, std::nullopt, 0x41}, {5, std::nullopt, 0x61}, {6, std::nullopt, 0xC1},
      {15, std::nullopt, 0xE1}, {17, std::nullopt, 0x23}, {0, 2, 0x85}, {16, 4, 0x47}, {7, 4, 0xE1},
  };
  for (const auto& c : cases) {
    Tool tool;
    tool.screen.setUpScreen();
    tool.screen.setTextColour(c.foreground, c.background);
    tool.screen.showText("x");
    EXPECT_EQ(tool.attribute(1, 1), c.attribute) << c.foreground;
    EXPECT_EQ(tool.screen.outputAttribute(), c.attribute) << c.foreground;
  }
  Tool tool;
  tool.screen.setUpScreen();
  for (const auto& [fg, bg] : std::vector<std::pair<int, int>>{{32, 0}, {-1, 0}, {7, 8}}) {
    try {
      tool.screen.setTextColour(fg, bg);
      ADD_FAILURE() << fg << "/" << bg;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code, ILLEGAL_FUNCTION_CALL);
    }
  }
}

TEST(ScreenSetUp, TakesTheMachineAsItFindsIt) {
  Tool tool;
  auto& display = tool.machine.display();
  display.crtSetMode(platform::TEXT_MODE_20_LINES | platform::TEXT_MODE_40_COLUMNS);
  display.crtStartGraphics();
  display.crtStopText();
  display.setCursorCell(platform::TextMemory::cell(22, 7));  // below the 20-line bottom row
  tool.screen.setUpScreen();
  EXPECT_EQ(display.crtGetMode(), platform::TEXT_MODE_20_LINES);
  EXPECT_TRUE(display.textOn());
  EXPECT_FALSE(display.graphicsOn());
  EXPECT_EQ(tool.screen.rows(), 20);
  EXPECT_EQ(tool.screen.row(), 19);
  EXPECT_EQ(tool.screen.column(), 7);
  EXPECT_FALSE(tool.machine.consoleDriver().functionKeyLineShown());
  tool.screen.restoreScreen();
  EXPECT_TRUE(tool.machine.consoleDriver().functionKeyLineShown());
  EXPECT_EQ(display.crtGetMode(), platform::TEXT_MODE_20_LINES);  // 80 columns from now on
}

TEST(ScreenSetUp, CursorFormsFollowTheLineMode) {
  for (const bool twenty : {false, true}) {
    Tool tool;
    if (twenty) tool.machine.display().crtSetMode(platform::TEXT_MODE_20_LINES);
    tool.screen.setUpScreen();
    tool.screen.showCursor(console::CursorForm::INSERT);
    const auto& form = tool.machine.display().cursorForm();
    ASSERT_EQ(form.size(), 3u);
    EXPECT_EQ(form[0], twenty ? 0x93 : 0x8F);
    EXPECT_EQ(form[1], twenty ? 0x10 : 0x0E);
    EXPECT_EQ(form[2], (twenty ? 0x11 : 0x0F) * 8 + 3);
    EXPECT_EQ(tool.machine.display().cursorShape(), platform::CursorShape::UNDERLINE);
    tool.screen.showCursor(console::CursorForm::HIDDEN);
    EXPECT_EQ(tool.machine.display().cursorShape(), platform::CursorShape::HIDDEN);
    tool.screen.showCursor(console::CursorForm::BLOCK);
    EXPECT_EQ(tool.machine.display().cursorShape(), platform::CursorShape::BLOCK);
  }
}

TEST(WholeRunScreen, TwentyLineModeKeepsTheLayout) {
  Tool tool;
  tool.machine.display().crtSetMode(platform::TEXT_MODE_20_LINES);
  std::string db;
  for (int i = 0; i < 30; ++i) db += record("F" + std::to_string(i), "1", "93-01-02", "C", "s");
  tool.files.put("A:\\LIST.ARC", db);
  tool.host.type("x\r");
  ASSERT_EQ(tool.run(), 0);
  EXPECT_EQ(tool.row(2), std::string(conversion::TITLE_LINE));
  EXPECT_EQ(tool.row(7).substr(0, 4), "F29 ");
  EXPECT_EQ(tool.row(9), "X" + std::string(conversion::MSG_WRITTEN));
  EXPECT_EQ(tool.cursor(), std::make_pair(11, 1));
}

TEST(WholeRunScreen, RecordLineEndsMoveTheProgressRowDown) {
  Tool tool;
  std::string db;
  for (int i = 0; i < 3; ++i) db += record("F" + std::to_string(i), "1", "93-01-02", "C", "ab\rcd");
  tool.files.put("A:\\LIST.ARC", db);
  tool.host.type("x\r");
  ASSERT_EQ(tool.run(), 0);
  // Each record carries the rest of its line one row down; the next starts on that row.
  EXPECT_EQ(tool.row(7).substr(0, 3), "F0 ");
  EXPECT_EQ(tool.row(8).substr(0, 3), "F1 ");
  EXPECT_EQ(tool.row(9).substr(0, 3), "F2 ");
  EXPECT_EQ(tool.row(10), "cd");
  EXPECT_EQ(tool.row(11), "");
  EXPECT_EQ(tool.row(12), "X" + std::string(conversion::MSG_WRITTEN));
}

TEST(RedirectedOutput, TextsGoToStandardOutputWithCrLf) {
  Tool tool;
  tool.files.stdoutRedirected = true;
  tool.files.put("A:\\LIST.ARC", record("A", "1", "93-01-02", "C", "s") + record("B", "2", "93-01-02", "C", "t") +
                                     record("C", "3", "93-01-02", "C", "u"));
  tool.files.stdinBytes = "x\r";
  ASSERT_EQ(tool.run(), 0);
  const std::string line = [] {
    std::string l = "A            : 1      : 93-01-02 : C      : s";
    l.resize(78, ' ');
    return l;
  }();
  std::string b = line, c = line;
  b[0] = 'B';
  b[15] = '2';
  b[44] = 't';
  c[0] = 'C';
  c[15] = '3';
  c[44] = 'u';
  const std::string expected = "\r\n" + std::string(conversion::TITLE_LINE) + "\r\n" + std::string(conversion::CREDIT_LINE) +
                               "\r\n\r\n" + std::string(conversion::PROMPT_OUTPUT_NAME) + "x\r\n\r\n" +
                               // two progress lines per output line: a text begun beyond column 80 gets CR LF first
                               line + b + "\r\n" + c + "\r\n\r\n" + "X" + std::string(conversion::MSG_WRITTEN) + "\r\n\r\n";
  EXPECT_EQ(tool.files.stdoutBytes, expected);
  // The screen was still cleared; the cursor never moved.
  EXPECT_EQ(tool.row(2), "");
}

TEST(RedirectedOutput, CountsColumnsForTabsAndDoubleBytes) {
  Tool tool;
  tool.files.stdoutRedirected = true;
  tool.screen.setUpScreen();
  tool.screen.showText("\t\t\t\t\t\t\t\t\t\t" + KANJI);  // column 81 + 2
  tool.screen.showText("x");
  tool.screen.showText("a\nb");
  EXPECT_EQ(tool.files.stdoutBytes, "\t\t\t\t\t\t\t\t\t\t" + KANJI + "\r\nxa\r\nb");
  // A line end anywhere in a short or a longer text: in a whole block of bytes looked at
  // together, or in the last few bytes.
  for (const std::size_t length : {5u, 12u, 18u, 40u, 78u}) {
    for (std::size_t at = 0; at < length; ++at) {
      Tool t;
      t.files.stdoutRedirected = true;
      t.screen.setUpScreen();
      std::string text(length, 'a');
      text[at] = '\r';
      t.screen.showText(text);
      EXPECT_EQ(t.files.stdoutBytes, std::string(at, 'a') + "\r\n" + std::string(length - 1 - at, 'a'))
          << length << " " << at;
    }
  }
}

// Redirected output of texts with control bytes that act is found sixteen and 64 bytes at a time;
// it must be what the plain rule gives byte by byte: CR and LF become CR LF, the column follows
// TAB, LF, VT, FF and CR, and a lead byte takes the byte after it (whatever it is) as its partner.
// A wrong column shows in where the texts that follow wrap.
struct RedirectedRule {
  std::string out;
  int column = 1;
  void show(std::string_view text) {
    if (column > 80) {
      out += "\r\n";
      column = 1;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto b = static_cast<std::uint8_t>(text[i]);
      if (platform::isLeadByte(b) && i + 1 < text.size()) {
        out += text.substr(i, 2);
        column += 2;
        ++i;
      } else if (b == 0x0D || b == 0x0A) {
        out += "\r\n";
        column = 1;
      } else {
        out += static_cast<char>(b);
        column = b == 0x09 ? ((column - 1) / 8 + 1) * 8 + 1 : b == 0x0B || b == 0x0C ? 1 : column + 1;
      }
    }
  }
};

// A redirected screen and the rule side by side.
struct RuledScreen {
  Tool tool;
  RedirectedRule rule;
  RuledScreen() {
    tool.files.stdoutRedirected = true;
    tool.screen.setUpScreen();
  }
  void show(std::string_view text) {
    tool.screen.showText(text);
    rule.show(text);
  }
};

struct Draws {
  std::uint32_t seed = 1993;
  std::uint32_t below(std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  }
};

TEST(RedirectedOutput, TextsWithActingBytesGiveTheBytesAndColumnsOfTheByteRule) {
  const std::string palette = std::string("aaaa  \x07\x09\x0A\x0B\x0C\x0D\x1C\x1F\x00\x7F\x81\x82\xA0\x9F\xE0\xFC\x40", 24);
  Draws draw;
  for (int run = 0; run < 200; ++run) {
    RuledScreen ruled;
    for (int text = 0; text < 6; ++text) {
      const std::size_t lengths[] = {draw.below(200), 16, 63, 64, 65, 78, 80, 128, draw.below(20)};
      std::string bytes(lengths[draw.below(9)], 'a');
      for (char& c : bytes) c = palette[draw.below(static_cast<std::uint32_t>(palette.size()))];
      ruled.show(bytes);
      ruled.show(std::string(draw.below(81), 'y'));
    }
    ASSERT_EQ(ruled.tool.files.stdoutBytes, ruled.rule.out) << "run " << run;
  }
}

// The record loop's lines come as the progress row's line with room before it, and the texts are
// full of control bytes: records made of them, a CR or LF or TAB after runs of lead bytes of every
// length that end anywhere (a run's last byte a lead byte whose partner is the control byte, or a
// partner itself), double-byte characters cut at the line's end, and lines that start past column
// 80 and wrap. Every byte and every wrap must be the byte rule's.
TEST(RedirectedOutput, RecordLinesFullOfControlBytesGiveTheByteRule) {
  // CR, LF, TAB, BS, VT, FF, 1Ah, the bell, the cursor moves, lead bytes, partners of every kind.
  const std::string controls = std::string("\x0D\x0A\x09\x08\x0B\x0C\x1A\x07\x1C\x1D\x1E\x1F\x00\x7F", 14);
  const std::string leads = "\x81\x88\x9F\xE0\xFC";
  const std::string others = "a \x40\xA0\xFD\x80";
  Draws draw;
  const auto pick = [&draw](const std::string& from) { return from[draw.below(static_cast<std::uint32_t>(from.size()))]; };
  for (int run = 0; run < 300; ++run) {
    RuledScreen ruled;
    for (int line = 0; line < 8; ++line) {
      const std::size_t lengths[] = {78, 78, 78, 1 + draw.below(15), 16, 63, 64, 65, 127, 128, 129, 200 + draw.below(400)};
      std::string text(lengths[draw.below(12)], 'a');
      const std::uint32_t kind = draw.below(4);
      for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint32_t d = draw.below(10);
        text[i] = kind == 0 ? pick(controls)                          // a record of control bytes
                  : kind == 1 ? (d < 6 ? pick(leads) : pick(controls))  // long runs of lead bytes
                  : d < 3     ? pick(controls)
                  : d < 6     ? pick(leads)
                              : pick(others);
      }
      // A run of lead bytes of a drawn length up to a drawn place, then a control byte.
      if (draw.below(2) == 0) {
        const std::size_t end = draw.below(static_cast<std::uint32_t>(text.size()));
        const std::size_t length = std::min<std::size_t>(end, draw.below(9));
        for (std::size_t k = end - length; k < end; ++k) text[k] = pick(leads);
        text[end] = pick(controls);
      }
      // A double-byte character cut at the line's end.
      if (draw.below(4) == 0) text.back() = pick(leads);
      if (draw.below(3) == 0) {
        // As the record loop gives it: in its room, with what the composition tells.
        std::string room = "##" + text;
        const bool controlFree = std::none_of(text.begin(), text.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x20; });
        ruled.tool.screen.showRowWithRoom(room.data() + 2, text.size(), controlFree);
        ruled.rule.show(text);
      } else {
        ruled.show(text);
      }
      // A plain text of a drawn length after it, which wraps where the column says.
      ruled.show(std::string(draw.below(90), 'y'));
    }
    ASSERT_EQ(ruled.tool.files.stdoutBytes, ruled.rule.out) << "run " << run;
  }
  // Longer texts of nothing but CRs, or CRs and TABs: more output than one write's gathering.
  for (const std::size_t length : {255u, 256u, 257u, 700u}) {
    RuledScreen ruled;
    std::string text(length, '\r');
    for (std::size_t k = 5; k < length && length % 2 == 1; k += 7) text[k] = '\t';
    ruled.show(text);
    ruled.show(std::string(30, 'z'));
    ruled.show(text);
    EXPECT_EQ(ruled.tool.files.stdoutBytes, ruled.rule.out) << length;
  }
}

// The progress row's texts are held back until text memory is looked at; what is seen must be
// what writing every text at once would have made. One tool looks after every operation (so each
// text goes in at once), the other only after each group; both must see the same screen then.
TEST(HeldBackText, EveryLookSeesWhatWritingAtOnceMakes) {
  using Operation = std::function<void(Tool&)>;
  const auto at = [](int row, int column, std::string text) {
    return Operation([=](Tool& t) {
      t.screen.moveCursor(row, column);
      t.screen.showText(text);
    });
  };
  const auto here = [](std::string text) { return Operation([=](Tool& t) { t.screen.showText(text); }); };
  const auto onCursorRow = [](std::string text) {
    return Operation([=](Tool& t) {
      t.screen.moveCursor(t.screen.cursorRow(), 1);  // as the record loop does
      t.screen.showText(text);
    });
  };
  std::vector<std::pair<std::string, std::vector<Operation>>> groups = {
      {"the same cells again and again", {onCursorRow(std::string(78, 'a')), onCursorRow(std::string(78, 'b'))}},
      {"a shorter text over a longer one", {at(3, 1, std::string(60, 'c')), at(3, 1, "dd")}},
      {"another column, then a longer text", {at(3, 5, "eee"), at(3, 5, "ffffff")}},
      {"a right half after the end is blanked",
       {at(4, 1, std::string(77, 'g') + KANJI), at(4, 1, std::string(78, 'h'))}},
      {"a left half before the start is blanked", {at(5, 1, KANJI), at(5, 2, "i")}},
      {"double bytes and a lead byte at the end", {at(6, 1, "j" + KANJI + "k\x88"), at(6, 1, KANJI + KANJI + "\x88")}},
      {"a colour between two texts",
       {at(7, 1, "plain"), Operation([](Tool& t) { t.screen.setTextColour(2); }), at(7, 1, "green"),
        Operation([](Tool& t) { t.screen.setTextColour(7); })}},
      {"a TAB's text, a colour, and a text with a line end from where it ended",
       {at(15, 1, "ab\tc"), Operation([](Tool& t) { t.screen.setTextColour(2); }), here("de\nf"),
        Operation([](Tool& t) { t.screen.setTextColour(7); })}},
      {"a TAB's text that ends in a lone lead byte, then one from where it ended",
       {at(16, 1, "a\tb\x88"), here("cd\t"), here("\x88\ne")}},
      {"a text with a line feed after a held one", {at(8, 1, std::string(70, 'l')), at(8, 1, "m\nn")}},
      {"a line and its end", {at(9, 1, "o"), Operation([](Tool& t) { t.screen.showLine("pq"); })}},
      {"the console writes over it",
       {at(10, 1, "rrrr"), Operation([](Tool& t) {
          t.screen.moveCursor(10, 2);
          t.screen.consoleCursorToScreen();
          t.machine.directOutput('s');
        })}},
      {"the region scrolls under it",
       {at(24, 1, std::string(78, 't')), Operation([](Tool& t) { t.screen.showLine({}); })}},
      {"the key-label row on and off",
       {at(25, 1, "uuu"), Operation([](Tool& t) { t.screen.switchKeyLabelRow({}); }), at(24, 1, "uv"),
        Operation([](Tool& t) { t.screen.switchKeyLabelRow({}); })}},
      {"a text at the end of a row and past it", {at(11, 75, "vvvvvv"), at(11, 79, "ww"), at(11, 80, KANJI)}},
      {"the screen cleared", {at(12, 1, "xxxx"), Operation([](Tool& t) { t.screen.clearScreen(); })}},
      {"cleared, then part of a row written", {at(13, 1, std::string(80, 'y')), Operation([](Tool& t) { t.screen.clearScreen(); }),
                                               at(13, 40, "z\tz"), at(14, 1, "y")}},
      {"cleared in one colour, written in another",
       {Operation([](Tool& t) { t.screen.setTextColour(3); }), Operation([](Tool& t) { t.screen.clearScreen(); }),
        Operation([](Tool& t) { t.screen.setTextColour(7); }), at(2, 3, "a\nb" + KANJI)}},
      {"cleared, then the region scrolled", {Operation([](Tool& t) { t.screen.clearScreen(); }), at(24, 1, "c\nd\ne")}},
      {"form feeds in a progress line", {onCursorRow("f\x0c" "g\x07\n\x0c" + KANJI + "\th"), onCursorRow("i\x0c")}},
      {"cleared under the key-label row", {Operation([](Tool& t) { t.screen.switchKeyLabelRow({}); }),
                                           Operation([](Tool& t) { t.screen.clearScreen(); }), at(1, 1, "j"),
                                           Operation([](Tool& t) { t.screen.switchKeyLabelRow({}); })}},
  };
  // Records with a line feed scroll the region on every record, more often than it has rows.
  std::vector<Operation> scrolling = {at(24, 1, "first")};
  for (int n = 0; n < 30; ++n) {
    scrolling.push_back(onCursorRow("record " + std::to_string(n) + "\n" + KANJI + " after the line feed"));
    if (n == 12) scrolling.push_back(at(25, 1, "the bottom row stays"));
    if (n == 20) scrolling.push_back(Operation([](Tool& t) { t.screen.setTextColour(4); }));
  }
  groups.emplace_back("the region scrolled again and again", scrolling);
  groups.emplace_back("a look between two scrolls",
                      std::vector<Operation>{onCursorRow("a\nb"), Operation([](Tool& t) { (void)t.machine.textMemory(); }),
                                             onCursorRow("c\nd"), onCursorRow(std::string(78, 'e'))});
  groups.emplace_back("a line through the console after scrolls",
                      std::vector<Operation>{onCursorRow("f\ng"), Operation([](Tool& t) {
                                               t.screen.consoleCursorToScreen();
                                               t.machine.directOutput('h');
                                               t.machine.directOutput('\n');
                                             })});
  Tool atOnce;
  Tool held;
  for (Tool* t : {&atOnce, &held}) {
    t->screen.setUpScreen();
    t->screen.clearScreen();
  }
  for (const auto& [name, operations] : groups) {
    for (const auto& operation : operations) {
      operation(atOnce);
      (void)atOnce.machine.textMemory();  // the look that puts a held text in at once
      operation(held);
    }
    const auto& a = atOnce.machine.textMemory();
    const auto& b = held.machine.textMemory();
    EXPECT_EQ(a.characters, b.characters) << name;
    EXPECT_EQ(a.attributes, b.attributes) << name;
    EXPECT_EQ(atOnce.cursor(), held.cursor()) << name;
    EXPECT_EQ(std::make_pair(atOnce.screen.row(), atOnce.screen.column()),
              std::make_pair(held.screen.row(), held.screen.column()))
        << name;
  }
}

// Random texts of the bytes that act on the screen, among plain control bytes, double-byte
// characters (whole, cut, and with a control byte as the second byte) and ASCII, written over a
// screen of random texts in two colours, from random places and from the progress row's: every text
// and every look in between leaves text memory, the attributes, the cursor and the bells as the byte
// writer taking each run and each control byte on its own leaves them.
TEST(ByteWriter, EveryTextLeavesWhatTheCellByCellWriterLeaves) {
  std::mt19937 random(2024);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::string acting = "\x07\x09\x0A\x0B\x0D\x1C\x1D\x1E\x1F";
  // Half the texts keep to the row but for what they pass on the way: bells, TABs, the cursor moves.
  const std::string onTheRow = "\x07\x07\x09\x1C\x1D\x1E\x1F";
  const auto randomText = [&] {
    std::string text;
    const bool keepsToTheRow = pick(2) == 0;
    const int length = keepsToTheRow ? 1 + pick(50) : pick(4) == 0 ? 1 + pick(200) : 1 + pick(90);
    const int formFeeds = pick(4);  // a form feed now and then, not in every text
    const std::string& actingHere = keepsToTheRow ? onTheRow : acting;
    while (static_cast<int>(text.size()) < length) {
      switch (pick(10)) {
        case 0:
        case 1: text += actingHere[static_cast<std::size_t>(pick(static_cast<int>(actingHere.size())))]; break;
        case 2: text += formFeeds == 0 ? '\x0C' : '\x1C'; break;
        case 3: text += static_cast<char>(pick(keepsToTheRow ? 7 : 0x20)); break;  // any control byte, BS among them
        case 4: text += KANJI; break;
        case 5: text += "\x93"; text += static_cast<char>(pick(2) == 0 ? 0xFA : pick(0x20)); break;
        case 6: text += static_cast<char>(0x81 + pick(0x1F)); break;  // a lead byte, whatever follows
        case 7: text += std::string(static_cast<std::size_t>(1 + pick(keepsToTheRow ? 2 : 12)), '\t'); break;
        default: text += std::string(static_cast<std::size_t>(1 + pick(keepsToTheRow ? 6 : 30)), static_cast<char>('a' + pick(26))); break;
      }
    }
    return text;
  };
  for (int round = 0; round < 600; ++round) {
    Tool cellByCell;
    Tool screen;
    // Text memory to start from: characters, pairs and halves of pairs alone, in two colours.
    platform::TextMemory start;
    for (std::size_t cell = 0; cell < start.characters.size(); ++cell) {
      const int kind = pick(8);
      start.characters[cell] = kind == 0   ? static_cast<std::uint16_t>(KANJI_LEFT | (pick(2) == 0 ? 0x0080 : 0))
                               : kind == 1 ? static_cast<std::uint16_t>(pick(0x100))
                                           : static_cast<std::uint16_t>('A' + pick(26));
      if (kind == 0 && pick(2) == 0 && cell + 1 < start.characters.size()) {
        start.characters[cell] = KANJI_LEFT;
        start.characters[++cell] = KANJI_RIGHT;
      }
    }
    for (auto& attribute : start.attributes) attribute = static_cast<std::uint16_t>(pick(2) == 0 ? 0xE1 : 0x81);
    for (Tool* t : {&cellByCell, &screen}) {
      t->screen.setUpScreen();
      t->machine.textMemory() = start;
    }
    std::vector<std::string> done;
    // The texts come to one place again and again, as the progress row's do.
    int row = 1;
    int column = 1;
    for (int step = 0; step < 40; ++step) {
      const int what = pick(12);
      const std::string text = randomText();
      if (pick(4) == 0) {
        row = pick(3) == 0 ? 1 + pick(2) * 23 : 1 + pick(25);  // the top and the region's last row often
        column = pick(2) == 0 ? 1 : 1 + pick(80);
      }
      const int colour = pick(2) == 0 ? 7 : 2;
      const bool look = pick(6) == 0;
      // Now and then a run of record lines with line ends and TABs from the progress row's place,
      // more of them than the region has rows: what scrolls away unseen, and what stays.
      std::vector<std::string> burst;
      if (what >= 6 && pick(5) == 0) {
        for (int k = 0, count = 10 + pick(30); k < count; ++k) {
          std::string line = std::string(static_cast<std::size_t>(pick(60)), static_cast<char>('a' + k % 26));
          line += pick(2) == 0 ? "\n" : "\t" + KANJI + "\r";
          if (pick(4) == 0) line += KANJI.substr(0, 1) + "\n";  // a lead byte whose partner is the line feed
          line += std::string(static_cast<std::size_t>(pick(40)), 'z');
          if (pick(8) == 0) line += '\x0C';
          if (pick(8) == 0) line += '\x07';
          burst.push_back(line);
        }
      }
      for (Tool* t : {&cellByCell, &screen}) {
        TextScreen& s = t->screen;
        if (what == 0) {
          s.setTextColour(colour);
        } else if (what == 1) {
          s.showLine(text);
        } else {
          if (what < 6) {
            s.moveCursor(row, column);
          } else {
            s.moveCursor(s.cursorRow(), 1);  // as the record loop does
          }
          if (t == &cellByCell) {
            s.showTextCellByCell(text);
          } else {
            s.showText(text);
          }
          for (const std::string& line : burst) {
            s.moveCursor(s.cursorRow(), 1);
            if (t == &cellByCell) {
              s.showTextCellByCell(line);
            } else {
              s.showText(line);
            }
          }
        }
        if (look) (void)t->machine.textMemory();
      }
      done.push_back(std::to_string(what) + ":" + std::to_string(row) + "," + std::to_string(column) + ":" + text);
      for (const std::string& line : burst) done.push_back("  then on the cursor's row: " + line);
      // Text memory is looked at only now and then, and at the end: a look puts a held text in.
      const bool last = step == 39;
      if (!last && !look && cellByCell.screen.row() == screen.screen.row() &&
          cellByCell.screen.column() == screen.screen.column() && cellByCell.cursor() == screen.cursor() &&
          cellByCell.host.bells == screen.host.bells) {
        continue;
      }
      const auto& expected = cellByCell.machine.textMemory();
      const auto& got = screen.machine.textMemory();
      if (expected.characters != got.characters || expected.attributes != got.attributes ||
          cellByCell.screen.row() != screen.screen.row() || cellByCell.screen.column() != screen.screen.column() ||
          cellByCell.cursor() != screen.cursor() || cellByCell.host.bells != screen.host.bells) {
        std::string steps;
        for (const auto& d : done) steps += "\n  " + ::testing::PrintToString(d);
        for (int r = 1; r <= 25; ++r) EXPECT_EQ(screen.row(r), cellByCell.row(r)) << "row " << r;
        FAIL() << "round " << round << ", after the steps" << steps << "\n the cursor " << screen.screen.row() << ","
               << screen.screen.column() << " against " << cellByCell.screen.row() << "," << cellByCell.screen.column()
               << "; bells " << screen.host.bells << " against " << cellByCell.host.bells;
      }
    }
  }
}

// Records of zero bytes (a sparse LIST.ARC) and other control bytes that the screen draws as plain
// cells. The cells a text makes are worked out here from the text alone: each byte one cell with
// its own code, a lead byte and the byte after it a double-width pair, a half of a pair written
// over blanking the other half; they must be what the screen shows, whether the text is held back
// or goes in at once, and redirected output must get the bytes unchanged.
std::vector<std::uint16_t> expectedCells(std::vector<std::uint16_t> row, int column, std::string_view text) {
  const auto isRight = [](std::uint16_t w) { return (w & 0xFF00) != 0 && (w & 0x0080) != 0; };
  if (column > 1 && isRight(row[static_cast<std::size_t>(column)])) row[static_cast<std::size_t>(column - 1)] = 0x0020;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (platform::isLeadByte(b) && i + 1 < text.size()) {
      const std::uint16_t left = platform::sjisToLeftWord(b, static_cast<std::uint8_t>(text[++i]));
      row[static_cast<std::size_t>(column++)] = left;
      row[static_cast<std::size_t>(column++)] = static_cast<std::uint16_t>(left | 0x0080);
    } else {
      row[static_cast<std::size_t>(column++)] = b;
    }
  }
  if (column <= 80 && isRight(row[static_cast<std::size_t>(column)])) row[static_cast<std::size_t>(column)] = 0x0020;
  return row;
}

TEST(PlainControlBytes, AreCellsOnTheScreenAndBytesOnRedirectedOutput) {
  std::vector<std::pair<std::string, std::string>> texts = {
      {"a record of zero bytes", [] {
         conversion::FileListRecord zero;
         return conversion::composeListingLine(zero);
       }()},
      {"a lead byte before a zero byte", "a" + KANJI + std::string("\x88\x00", 2) + "b"},
      {"a zero byte after a pair at the end", KANJI + std::string(1, '\0')},
  };
  std::string every;
  // 00h-06h, 08h and 0Eh-1Bh: all but the bell, TAB to CR and the four cursor moves.
  for (int b = 0; b < 0x20; ++b) {
    if (b <= 0x06 || b == 0x08 || (b >= 0x0E && b <= 0x1B)) every += static_cast<char>(b);
  }
  texts.emplace_back("every plain control byte", every + "x" + every);
  for (const char b : every) texts.emplace_back("a lead byte before " + std::to_string(int(b)), "\x83" + std::string(1, b) + "z");
  for (const auto& [name, text] : texts) {
    for (const int column : {1, 2, 3, 81 - static_cast<int>(text.size())}) {
      for (const bool look : {false, true}) {
        Tool t;
        t.screen.setUpScreen();
        t.screen.clearScreen();
        // Double-width characters all along the row, so that the text cuts one at each end.
        t.screen.moveCursor(4, 1);
        std::string pairs;
        for (int k = 0; k < 40; ++k) pairs += KANJI;
        t.screen.showText(pairs);
        std::vector<std::uint16_t> before(81);
        for (int c = 1; c <= 80; ++c) before[static_cast<std::size_t>(c)] = t.word(4, c);
        t.screen.moveCursor(4, column);
        t.screen.showText(text);
        if (look) (void)t.machine.textMemory();
        t.screen.moveCursor(4, column);  // another screen operation: what was held back goes in
        const auto expected = expectedCells(before, column, text);
        for (int c = 1; c <= 80; ++c) {
          EXPECT_EQ(t.word(4, c), expected[static_cast<std::size_t>(c)]) << name << " at " << column << " column " << c;
        }
      }
    }
    Tool r;
    r.files.stdoutRedirected = true;
    r.screen.setUpScreen();
    r.screen.showText(text);
    r.screen.showText(text);
    // Neither text passes column 80, so no line end comes between them.
    EXPECT_EQ(r.files.stdoutBytes, text + text) << name;
  }
}

// A whole run over zero records and records of plain control bytes: the listing holds each line as
// composed here, the last progress row shows it cell for cell, and redirected output gets the bytes.
TEST(PlainControlBytes, WholeRunsListAndShowTheRecordsAsTheyAre) {
  std::string zero(256, '\0');
  std::string controls(256, '\x01');
  for (std::size_t k = 0; k < 66; ++k) controls[k] = static_cast<char>(k % 2 == 0 ? 0x1B : 0x0E);
  const auto lineOf = [](const std::string& r) {
    return r.substr(0, 12) + " : " + r.substr(60, 6) + " : " + r.substr(52, 8) + " : " + r.substr(46, 6) + " : " +
           r.substr(12, 34);
  };
  for (const auto& db : {zero + zero + zero, controls + zero + controls}) {
    std::string listing = LISTING_HEAD;
    std::string progress;
    int column = 1;  // redirected output's column, after the line end that follows the name
    for (std::size_t at = 0; at < db.size(); at += 256) {
      const std::string line = lineOf(db.substr(at, 256));
      listing += line + "\r\n";
      if (column > 80) {
        progress += "\r\n";
        column = 1;
      }
      progress += line;
      column += static_cast<int>(line.size());
    }
    listing += "\r\n";
    Tool screen;
    screen.files.put("A:\\LIST.ARC", db);
    screen.host.type("x\r");
    ASSERT_EQ(screen.run(), 0);
    EXPECT_EQ(screen.files.bytesOf("A:\\X"), listing);
    const std::string last = lineOf(db.substr(db.size() - 256));
    for (int c = 1; c <= 78; ++c) {
      EXPECT_EQ(screen.word(7, c), static_cast<std::uint8_t>(last[static_cast<std::size_t>(c - 1)])) << c;
    }
    Tool redirected;
    redirected.files.stdoutRedirected = true;
    redirected.files.put("A:\\LIST.ARC", db);
    redirected.files.stdinBytes = "x\r";
    ASSERT_EQ(redirected.run(), 0);
    EXPECT_EQ(redirected.files.bytesOf("A:\\X"), listing);
    EXPECT_NE(redirected.files.stdoutBytes.find("x\r\n\r\n" + progress + "\r\n\r\nX"), std::string::npos);
  }
}

}  // namespace
}  // namespace kavrin::testing
