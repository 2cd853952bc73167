// The text between the tool's Shift_JIS and a terminal that gets the run as lines: what standard
// output's bytes become in each codeset, and what a typed line becomes, whole or cut anywhere.
#include "platform/host/terminal/plain_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/cp932.hpp"

namespace kavrin::testing {
namespace {

using platform::PlainLines;
using platform::TerminalCodeset;

// `utf8` in the terminal's codeset, through the host's converter (the test's own expectation,
// not the converter under test: that one goes through the glyph tables).
std::string inCodeset(TerminalCodeset codeset, std::string_view utf8) {
  if (codeset == TerminalCodeset::UTF8) return std::string(utf8);
  platform::CodesetConverter converter(platform::iconvName(codeset), platform::UTF_8);
  return converter.convert(utf8).value_or("(no conversion)");
}

constexpr TerminalCodeset ALL_CODESETS[] = {TerminalCodeset::UTF8, TerminalCodeset::SHIFT_JIS, TerminalCodeset::EUC_JP,
                                            TerminalCodeset::STRICT_SHIFT_JIS};

std::string codesetName(TerminalCodeset codeset) { return platform::iconvName(codeset); }

// Standard output as a run writes it: the banner, the prompt and the echoed name, a record line
// with a kanji subject, the closing message, and a *Break* at the end of a line left open.
const std::string RUN_TEXT =
    "\r\n\x82\x71\x82\x68\x82\x75\x82\x60\x82\x6d\x97\x70  QUORVEL\r\n\t\t\tLIST.ARC\r\n"
    "A:\\OUT.TXT\r\n"
    "KAKEI.LZH    : 353211 : \x89\xc6\x8c\x76\x95\xeb\x83\x5c\x83\x74\x83\x67\r\n"
    "OUT.TXT\x82\xc9\x81\x41\r\n*Break*";

TEST(PlainLines, StandardOutputIsTheScreensTextInTheTerminalsCodesetWithLineFeeds) {
  for (const TerminalCodeset codeset : ALL_CODESETS) {
    SCOPED_TRACE(codesetName(codeset));
    PlainLines lines(codeset);
    // The PC-98 shows 5Ch as the yen sign; a Japanese codeset's own 5Ch is that already.
    const std::string yen = codeset == TerminalCodeset::UTF8 ? "\xC2\xA5" : "\\";
    const std::string expected = "\n" + inCodeset(codeset, "ＲＩＶＡＮ用") + "  QUORVEL\n\t\t\tLIST.ARC\nA:" + yen +
                                 "OUT.TXT\nKAKEI.LZH    : 353211 : " + inCodeset(codeset, "家計簿ソフト") + "\nOUT.TXT" +
                                 inCodeset(codeset, "に、") + "\n*Break*";
    EXPECT_EQ(lines.toTerminal(RUN_TEXT), expected);
    EXPECT_TRUE(lines.lineOpen());
    EXPECT_EQ(lines.toTerminal("\r\n"), "\n");
    EXPECT_FALSE(lines.lineOpen());
  }
}

// A record's control bytes never reach the terminal as themselves: an escape sequence in a
// subject is shown, not obeyed. TAB and the bell stay; CR, LF and CR LF are one line end each.
TEST(PlainLines, ControlBytesAreShownAndLineEndsAreOneLineFeed) {
  for (const TerminalCodeset codeset : ALL_CODESETS) {
    SCOPED_TRACE(codesetName(codeset));
    PlainLines lines(codeset);
    constexpr char BYTES[] = "a\x1b[2Jb\x1a\x01\x00\x7f|\t|\x07|\rx\ny\r\n\n";
    const std::string out(lines.toTerminal(std::string_view(BYTES, sizeof BYTES - 1)));
    for (const char c : out) {
      const auto b = static_cast<unsigned char>(c);
      EXPECT_TRUE(b >= 0x20 || b == '\t' || b == '\n' || b == 0x07) << static_cast<int>(b);
    }
    EXPECT_NE(out.find("[2Jb"), std::string::npos) << out;
    EXPECT_NE(out.find("|\t|\x07|\nx\ny\n\n"), std::string::npos) << out;
  }
}

// A codeset gets only what it has: the NEC row-13 ① (87h 40h) reaches a CP932 terminal as its own
// code, every other as a character of its codeset, never as bytes it would reject.
TEST(PlainLines, ACharacterTheCodesetLacksComesAsOneItHas) {
  for (const TerminalCodeset codeset : ALL_CODESETS) {
    SCOPED_TRACE(codesetName(codeset));
    PlainLines lines(codeset);
    const std::string out(lines.toTerminal("\x87\x40\x87\x54"));  // ① Ⅰ
    if (codeset == TerminalCodeset::SHIFT_JIS) {
      EXPECT_EQ(out, "\x87\x40\x87\x54");
    } else if (codeset == TerminalCodeset::UTF8) {
      EXPECT_EQ(out, "①Ⅰ");  // without the blank that pads a one-column form in its cell
    } else {
      EXPECT_NE(out.find_first_not_of("\x87\x40\x54"), std::string::npos);
      platform::CodesetConverter strict(platform::UTF_8, platform::iconvName(codeset));
      EXPECT_TRUE(strict.convert(out).has_value());
    }
  }
}

// Standard output is written out wherever its buffer happens to end: a character or a CR LF cut
// there comes out as it would whole.
TEST(PlainLines, AnyCutOfTheBytesGivesWhatTheWholeGives) {
  for (const TerminalCodeset codeset : ALL_CODESETS) {
    SCOPED_TRACE(codesetName(codeset));
    const std::string whole(PlainLines(codeset).toTerminal(RUN_TEXT));
    for (std::size_t cut = 0; cut <= RUN_TEXT.size(); ++cut) {
      PlainLines lines(codeset);
      std::string out(lines.toTerminal(std::string_view(RUN_TEXT).substr(0, cut)));
      out += lines.toTerminal(std::string_view(RUN_TEXT).substr(cut));
      ASSERT_EQ(out, whole) << "cut at " << cut;
    }
  }
}

struct TypedCase {
  TerminalCodeset codeset;
  std::string typed;     // what the terminal's line discipline hands over
  std::string shiftJis;  // what the line editor reads
};

// The typed line in Shift_JIS: characters of the terminal's codeset converted, Enter as CR; one
// without a Shift_JIS form as the 00h that the editor refuses with a beep; the sequence of an
// arrow key (which a line discipline passes on as bytes) dropped. Cut anywhere, the same.
TEST(PlainLines, ATypedLineArrivesAsShiftJisWhateverItsCut) {
  const std::string ka = "\x89\xc6";  // 家
  const std::vector<TypedCase> cases = {
      {TerminalCodeset::UTF8, "家.txt\n", ka + ".txt\r"},
      {TerminalCodeset::UTF8, "a\xE2\x98\x83" "b\n", std::string("a\0b\r", 4)},  // ☃: no Shift_JIS form
      {TerminalCodeset::UTF8, "a\x1b[Ab\tc\n", "ab\tc\r"},
      {TerminalCodeset::UTF8, "\xEF\xBD\xB1\n", "\xB1\r"},  // a half-width katakana is one byte
      {TerminalCodeset::EUC_JP, inCodeset(TerminalCodeset::EUC_JP, "家.txt") + "\n", ka + ".txt\r"},
      {TerminalCodeset::EUC_JP, "a\x8F\xB0\xA1" "b\n", std::string("a\0b\r", 4)},  // JIS X 0212
      {TerminalCodeset::STRICT_SHIFT_JIS, ka + ".txt\n", ka + ".txt\r"},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(codesetName(c.codeset) + ": " + c.typed);
    EXPECT_EQ(PlainLines(c.codeset).fromTerminal(c.typed), c.shiftJis);
    for (std::size_t cut = 1; cut < c.typed.size(); ++cut) {
      PlainLines lines(c.codeset);
      std::string got = lines.fromTerminal(c.typed.substr(0, cut));
      got += lines.fromTerminal(c.typed.substr(cut));
      EXPECT_EQ(got, c.shiftJis) << "cut at " << cut;
    }
  }
}

// After a line typed on the terminal, the tool's echo of it (the next line it writes) is left
// out, wherever the bytes are cut: the terminal's own echo shows the name and ended its line. A
// bell that rang for a refused character still rings; what follows the echo is all there.
TEST(PlainLines, TheToolsEchoOfATypedLineIsLeftOut) {
  const std::string written = "\x07" "a\x89\xc6.txt\r\n\r\nKAKEI.LZH\r\n";
  for (std::size_t cut = 0; cut <= written.size(); ++cut) {
    PlainLines lines(TerminalCodeset::UTF8);
    EXPECT_EQ(lines.toTerminal("prompt:"), "prompt:");
    EXPECT_TRUE(lines.lineOpen());
    EXPECT_EQ(lines.fromTerminal("a\xE2\x98\x83\xE5\xAE\xB6.txt\n"), std::string("a\0\x89\xc6.txt\r", 9));
    EXPECT_FALSE(lines.lineOpen());
    std::string out(lines.toTerminal(std::string_view(written).substr(0, cut)));
    out += lines.toTerminal(std::string_view(written).substr(cut));
    ASSERT_EQ(out, "\x07\nKAKEI.LZH\n") << "cut at " << cut;
    EXPECT_FALSE(lines.lineOpen());
  }
}

TEST(PlainLines, RunAsLinesWhenAskedOrWithoutCursorAddressing) {
  EXPECT_TRUE(platform::plainModeSetting("1"));
  for (const char* setting : {static_cast<const char*>(nullptr), "", "0", "yes", "11"}) {
    EXPECT_FALSE(platform::plainModeSetting(setting)) << (setting == nullptr ? "unset" : setting);
  }
  platform::TerminalCapabilities drawing;
  platform::TerminalCapabilities dumb;
  dumb.addressesCursor = false;
  EXPECT_FALSE(platform::runsAsLines(false, drawing));
  EXPECT_TRUE(platform::runsAsLines(true, drawing));
  EXPECT_TRUE(platform::runsAsLines(false, dumb));
}

}  // namespace
}  // namespace kavrin::testing
