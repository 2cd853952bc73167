// The DOS console driver: what direct and fast console output do to text memory and the cursor.
#include <gtest/gtest.h>

#include "tool.hpp"

namespace kavrin::testing {
namespace {

struct Console {
  Tool tool;
  platform::ConsoleDriver& driver = tool.machine.consoleDriver();
  void put(std::string_view bytes) {
    for (const char c : bytes) tool.machine.fastOutput(static_cast<std::uint8_t>(c));
  }
};

TEST(ConsoleDriver, WritesBytesAndActsOnItsControlBytes) {
  struct Case {
    std::string bytes;
    std::vector<std::pair<int, std::string>> rows;
    int row, column;
  };
  const std::vector<Case> cases = {
      {"ab\r\ncd", {{1, "ab"}, {2, "cd"}}, 2, 3},
      {"abc\x08X", {{1, "abX"}}, 1, 4},
      {"a\tb", {{1, "a       b"}}, 1, 10},
      {"ab\x1e" "c", {{1, "cb"}}, 1, 2},
      {"ab\x1a" "c", {{1, "c"}}, 1, 2},
      {"\x88\x9F" "x", {{1, "\x88\x9F" "x"}}, 1, 4},
      {std::string(80, 'a') + "b", {{1, std::string(80, 'a')}, {2, "b"}}, 2, 2},
      {"\x1b[3;5Hz", {{3, "    z"}}, 3, 6},
      {"\x1b[2;7fz", {{2, "      z"}}, 2, 8},
      {"abc\x1b[1;2H\x1b[K", {{1, "a"}}, 1, 2},
      {"abc\x1b[2Jd", {{1, "d"}}, 1, 2},
      {"a\x1b[?99zb\x1b(Bc", {{1, "abc"}}, 1, 4},  // unknown sequences are swallowed, not shown
      // Numbers stop growing; a sequence the console cannot act on is swallowed up to its final byte.
      {"\x1b[99999999999;99999999999Hz", {{25, std::string(79, ' ') + "z"}}, 24, 1},
      {"\x1b[1?2;3Hz", {{1, "z"}}, 1, 2},
      {"\x1b[>3;5Hz", {{1, "z"}}, 1, 2},
      {"\x1b[" + std::string(40, '0') + "3;5Hz", {{1, "z"}}, 1, 2},
      {"\x1b[" + std::string(29, '0') + "3;5Hz", {{3, "    z"}}, 3, 6},
      {"\x1b[2 qz\x1b[1:2Hy", {{1, "zy"}}, 1, 3},
      // A character written over one half of a double-width character blanks the other half.
      {"ab\x88\x9F\x1b[1;3Hx", {{1, "abx"}}, 1, 4},
      {"ab\x88\x9F\x1b[1;4Hx", {{1, "ab x"}}, 1, 5},
      {"ab\x88\x9F\x88\x9F\x1b[1;4H\x93\xFA", {{1, "ab \x93\xFA"}}, 1, 6},
      {"\x88\x9F\x88\x9F\x1b[1;2H\t", {{1, ""}}, 1, 9},
      {"\x88\x9F\x08\x1b[K", {{1, ""}}, 1, 2},  // and so does erasing from a right half
  };
  for (const auto& c : cases) {
    Console console;
    console.put(c.bytes);
    for (const auto& [r, text] : c.rows) EXPECT_EQ(console.tool.row(r), text) << c.bytes << " row " << r;
    EXPECT_EQ(console.driver.row(), c.row) << c.bytes;
    EXPECT_EQ(console.driver.column(), c.column) << c.bytes;
    EXPECT_EQ(console.tool.cursor(), std::make_pair(c.row, c.column)) << c.bytes;  // the hardware cursor follows
  }
}

TEST(ConsoleDriver, TheBreakNoticeLeavesNoHalfCharacterBehind) {
  // A name typed at the prompt ends in 亜 (columns 46 and 47); the editor's cursor went back to
  // column 40 and the notice is written there through the console.
  Console console;
  console.put("\x1b[5;40Habcdef\x88\x9F\x1b[5;40H*Break*");
  EXPECT_EQ(console.tool.row(5), std::string(39, ' ') + "*Break*");
  EXPECT_EQ(console.tool.word(5, 46), '*');
  EXPECT_EQ(console.tool.word(5, 47), 0x0020);  // not the right half of 亜
}

TEST(ConsoleDriver, SwitchesTheFunctionKeyLineAndTheCursor) {
  Console console;
  EXPECT_TRUE(console.driver.functionKeyLineShown());
  console.put("\x1b[>1h");
  EXPECT_FALSE(console.driver.functionKeyLineShown());
  console.put("\x1b[>5h");
  EXPECT_FALSE(console.driver.cursorShown());
  console.put("\x1b[>5l\x1b[>1l");
  EXPECT_TRUE(console.driver.cursorShown());
  EXPECT_TRUE(console.driver.functionKeyLineShown());
}

TEST(ConsoleDriver, ScrollsAboveTheFunctionKeyLineOnly) {
  Console console;
  console.put("\x1b[25;1Hbottom");  // the function-key line's row: the console still lets it be written
  console.put("\x1b[24;1H");
  console.put("x\r\ny");
  EXPECT_EQ(console.tool.row(23), "x");
  EXPECT_EQ(console.tool.row(24), "y");
  EXPECT_EQ(console.tool.row(25), "bottom");
  // With the line off the whole screen scrolls.
  Console open;
  open.put("\x1b[>1h\x1b[25;1Hlast\r\n");
  EXPECT_EQ(open.tool.row(24), "last");
}

TEST(ConsoleDriver, DirectOutputGoesToRedirectedStandardOutput) {
  Tool tool;
  tool.files.stdoutRedirected = true;
  for (const char c : std::string_view("*Break*")) tool.machine.directOutput(static_cast<std::uint8_t>(c));
  EXPECT_EQ(tool.files.stdoutBytes, "*Break*");
  EXPECT_EQ(tool.row(1), "");
  tool.machine.directOutput(0x07);
  EXPECT_EQ(tool.files.stdoutBytes, "*Break*\x07");
  EXPECT_EQ(tool.host.bells, 0);
  Tool console;
  console.machine.directOutput(0x07);
  EXPECT_EQ(console.host.bells, 1);
  // Inside an escape sequence and after a lead byte, 07h is a byte of them and rings nothing.
  for (const std::string_view bytes : {"\x1b\x07", "\x1b[\x07", "\x88\x07"}) {
    Tool quiet;
    for (const char c : bytes) quiet.machine.directOutput(static_cast<std::uint8_t>(c));
    EXPECT_EQ(quiet.host.bells, 0) << bytes.size();
  }
}

}  // namespace
}  // namespace kavrin::testing
