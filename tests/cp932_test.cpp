// The host's one converter between codesets and its UTF-8 decoding.
#include "platform/host/cp932.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavrin::platform {
namespace {

// 日本 in Shift_JIS and in UTF-8; 5Ch as the trail byte of 表.
constexpr std::string_view NIHON_SJIS = "\x93\xFA\x96\x7B";
constexpr std::string_view NIHON_UTF8 = "\xE6\x97\xA5\xE6\x9C\xAC";
constexpr std::string_view HYOU_SJIS = "\x95\x5C";
constexpr std::string_view HYOU_UTF8 = "\xE8\xA1\xA8";

TEST(CodesetConverter, ConvertsBothWaysThroughCp932) {
  CodesetConverter toUtf8(UTF_8, CP932);
  CodesetConverter toSjis(CP932, UTF_8);
  ASSERT_TRUE(toUtf8.available());
  ASSERT_TRUE(toSjis.available());
  EXPECT_EQ(toUtf8.convert(NIHON_SJIS), std::string(NIHON_UTF8));
  EXPECT_EQ(toUtf8.convert(HYOU_SJIS), std::string(HYOU_UTF8));
  EXPECT_EQ(toSjis.convert(NIHON_UTF8), std::string(NIHON_SJIS));
  EXPECT_EQ(toUtf8.convert(""), std::string());
}

TEST(CodesetConverter, RefusesWhatHasNoForm) {
  CodesetConverter toUtf8(UTF_8, CP932);
  CodesetConverter toSjis(CP932, UTF_8);
  EXPECT_EQ(toUtf8.convert("A\x93"), std::nullopt);            // a lead byte without its partner
  EXPECT_EQ(toSjis.convert("\xF0\x9F\x98\x80"), std::nullopt);  // an emoji has no Shift_JIS form
  EXPECT_EQ(toSjis.convert("\xE6\x97"), std::nullopt);         // a character cut short
  EXPECT_EQ(toUtf8.convert(NIHON_SJIS), std::string(NIHON_UTF8));
}

// A codeset with shift states: each text ends back in ASCII, and one that failed halfway leaves
// no state behind for the next.
TEST(CodesetConverter, EachTextStartsAndEndsInTheInitialShiftState) {
  CodesetConverter toJis("ISO-2022-JP", UTF_8);
  ASSERT_TRUE(toJis.available());
  EXPECT_EQ(toJis.convert(NIHON_UTF8), std::string("\x1B$BF|K\\\x1B(B"));
  EXPECT_EQ(toJis.convert(std::string(NIHON_UTF8) + "\xF0\x9F\x98\x80"), std::nullopt);
  EXPECT_EQ(toJis.convert("A"), std::string("A"));
}

TEST(CodesetConverter, GrowsForAResultLongerThanThreeBytesAByte) {
  CodesetConverter toUtf32("UTF-32LE", UTF_8);
  ASSERT_TRUE(toUtf32.available());
  const std::string ascii(100, 'a');
  const auto wide = toUtf32.convert(ascii);
  ASSERT_TRUE(wide);
  ASSERT_EQ(wide->size(), 400u);
  EXPECT_EQ((*wide)[396], 'a');
  EXPECT_EQ((*wide)[399], '\0');
}

TEST(CodesetConverter, WithoutTheHostConverterNothingConverts) {
  CodesetConverter none(UTF_8, "NO-SUCH-CODESET");
  EXPECT_FALSE(none.available());
  EXPECT_EQ(none.convert("A"), std::nullopt);
}

TEST(Utf8, SingleCodePointTakesExactlyOneWellFormedCharacter) {
  struct Case {
    std::string_view text;
    std::optional<char32_t> point;
  };
  const Case cases[] = {
      {"A", U'A'},
      {"\xC2\xA5", U'¥'},
      {HYOU_UTF8, U'表'},
      {"\xF0\x9F\x98\x80", U'\U0001F600'},
      {"", std::nullopt},
      {"AB", std::nullopt},                  // two characters
      {"\xE8\xA1", std::nullopt},            // cut short
      {"\xA1", std::nullopt},                // a continuation byte alone
      {"\xC0\xAF", std::nullopt},            // overlong
      {"\xE0\x80\xAF", std::nullopt},        // overlong in three bytes
      {"\xED\xA0\x80", std::nullopt},        // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},    // beyond U+10FFFF
      {"\xE8\x41\xA8", std::nullopt},        // a second byte that is no continuation
      {"\xE8\xA1\x41", std::nullopt},        // a third byte that is no continuation
  };
  for (const Case& c : cases) EXPECT_EQ(singleCodePoint(c.text), c.point) << testing::PrintToString(std::string(c.text));
}

std::string inUtf8(std::string_view sjis) {
  Utf8FromShiftJis converter;
  std::string out;
  converter.convert(sjis, out);
  converter.finish(out);
  return out;
}

TEST(Utf8FromShiftJis, GivesEachCodeItsCharacterAndWhatHasNoneAStandInOfItsWidth) {
  struct Case {
    std::string_view sjis;
    std::string_view utf8;
  };
  const Case cases[] = {
      {"A\\~\r\n\x1A\x7F", "A\\~\r\n\x1A\x7F"},  // ASCII and the control bytes as they are
      {NIHON_SJIS, NIHON_UTF8},
      {HYOU_SJIS, HYOU_UTF8},
      {"\xB1\xDF", "ｱﾟ"},                 // the half-width katakana
      {"\x87\x40\xFA\x40", "①ⅰ"},        // the NEC and IBM extensions CP932 has
      {"\x85\x40\x85\x7B", "！￥"},        // NEC row 9, full-width ASCII, its backslash the yen sign
      {"\x85\x9F", "。"},                  // NEC row 10, full-width katakana
      {"\x86\x40\x86\x9F", "─"
                            "\xE2\x95\x9E"},  // NEC rows 11 and 12, box drawing in code order
      {"\x81\xAD", "〓"},                  // a code that CP932 leaves unassigned
      {"\xF0\x40", "〓"},                  // the user-defined area, private use in CP932
      {"\x80\xA0\xFD\xFE\xFF", "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // bytes that are no character
      {"\x93\r\n", "\uFFFD\r\n"},          // a lead byte whose next byte is no trail byte
      {"a\x93", "a\uFFFD"},                // a lead byte at the very end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inUtf8(c.sjis), std::string(c.utf8)) << testing::PrintToString(std::string(c.sjis));
  }
}

TEST(Utf8FromShiftJis, AnyPiecesGiveTheSameTextAsTheWhole) {
  const std::string sjis = std::string("[ ") + std::string(NIHON_SJIS) + " ] \x85\x40\xB1" + std::string(HYOU_SJIS) + "\x81\xAD\x80\r\n";
  const std::string whole = inUtf8(sjis);
  for (std::size_t cut = 0; cut <= sjis.size(); ++cut) {
    Utf8FromShiftJis converter;
    std::string out;
    converter.convert(std::string_view(sjis).substr(0, cut), out);
    converter.convert(std::string_view(sjis).substr(cut), out);
    converter.finish(out);
    EXPECT_EQ(out, whole) << "cut at " << cut;
  }
  Utf8FromShiftJis byteByByte;
  std::string out;
  for (const char b : sjis) byteByByte.convert(std::string_view(&b, 1), out);
  byteByByte.finish(out);
  EXPECT_EQ(out, whole);
}

}  // namespace
}  // namespace kavrin::platform
