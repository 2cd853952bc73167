// The terminal's bytes as PC-98 key events. Every case is decoded whole, split in two at every
// byte and fed byte by byte: the decoder keeps its state between reads, so all must agree.
#include "platform/host/terminal/key_decoder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kavrin::platform {
namespace {

KeyEvent key(std::uint8_t scan) { return KeyEvent::key(scan); }
KeyEvent shifted(std::uint8_t scan) { return KeyEvent::key(scan, true, false); }
KeyEvent ctrl(std::uint8_t scan) { return KeyEvent::key(scan, false, true); }
KeyEvent ctrlShifted(std::uint8_t scan) { return KeyEvent::key(scan, true, true); }
KeyEvent typed(std::string bytes) { return KeyEvent::character(std::move(bytes)); }
const KeyEvent UNMAPPABLE = KeyEvent::character("");

constexpr std::uint8_t F(int n) { return static_cast<std::uint8_t>(SCAN_F1 + n - 1); }

// Events written out in full, so that a failure shows what came instead.
std::string describe(const std::vector<KeyEvent>& events) {
  std::string s;
  char buf[8];
  for (const KeyEvent& e : events) {
    if (e.scanCode == SCAN_CHARACTER) {
      s += "char[";
      for (const char c : e.text) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
        s += buf;
      }
      s += "]";
    } else {
      std::snprintf(buf, sizeof buf, "key%02X", static_cast<unsigned>(e.scanCode));
      s += buf;
      if (!e.text.empty()) s += "+text";
    }
    if (e.shift) s += "+shift";
    if (e.ctrl) s += "+ctrl";
    s += ' ';
  }
  return s;
}

std::string hex(std::string_view bytes) { return describe({KeyEvent::character(std::string(bytes))}); }

struct Case {
  std::string bytes;
  std::vector<KeyEvent> expected;
};

// Feeds `bytes` in the pieces that `cuts` marks, and checks the events and that nothing is left.
void expectDecodes(const Case& c, const std::vector<std::size_t>& cuts, const std::string& how,
                   TerminalCodeset codeset, const std::vector<TerminalKey>& keys, int lateReports) {
  KeyDecoder decoder(codeset, keys);
  if (lateReports > 0) decoder.dropLateReports(lateReports);
  std::vector<KeyEvent> out;
  std::size_t from = 0;
  for (const std::size_t to : cuts) {
    decoder.feed(std::string_view(c.bytes).substr(from, to - from), out);
    from = to;
  }
  decoder.feed(std::string_view(c.bytes).substr(from), out);
  EXPECT_EQ(describe(out), describe(c.expected)) << "input " << hex(c.bytes) << how;
  EXPECT_FALSE(decoder.hasPending()) << "input " << hex(c.bytes) << how;
}

// `lateReports`: the cursor answers still owed when the bytes come (dropLateReports).
void expectTable(const std::vector<Case>& table, TerminalCodeset codeset = TerminalCodeset::UTF8,
                 const std::vector<TerminalKey>& keys = {}, int lateReports = 0) {
  for (const Case& c : table) {
    expectDecodes(c, {}, " whole", codeset, keys, lateReports);
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      expectDecodes(c, {cut}, " split at " + std::to_string(cut), codeset, keys, lateReports);
    }
    std::vector<std::size_t> every;
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) every.push_back(cut);
    expectDecodes(c, every, " byte by byte", codeset, keys, lateReports);
  }
}

TEST(KeyDecoderKeys, EveryKeyOfTheTable) {
  expectTable({
      // Keys typed as control bytes.
      {"\r", {key(SCAN_RETURN)}},
      {"\n", {key(SCAN_RETURN)}},
      {"\t", {key(SCAN_TAB)}},
      {"\x08", {key(SCAN_BS)}},
      {"\x7f", {key(SCAN_BS)}},
      // f·1 to f·4: SS3, VT220 and bare CSI forms.
      {"\x1bOP", {key(F(1))}},
      {"\x1bOQ", {key(F(2))}},
      {"\x1bOR", {key(F(3))}},
      {"\x1bOS", {key(F(4))}},
      {"\x1b[11~", {key(F(1))}},
      {"\x1b[12~", {key(F(2))}},
      {"\x1b[13~", {key(F(3))}},
      {"\x1b[14~", {key(F(4))}},
      {"\x1b[P", {key(F(1))}},
      {"\x1b[S", {key(F(4))}},
      // f·5 to f·10, vf·1, STOP.
      {"\x1b[15~", {key(F(5))}},
      {"\x1b[17~", {key(F(6))}},
      {"\x1b[18~", {key(F(7))}},
      {"\x1b[19~", {key(F(8))}},
      {"\x1b[20~", {key(F(9))}},
      {"\x1b[21~", {key(F(10))}},
      {"\x1b[23~", {key(SCAN_VF1)}},
      {"\x1b[24~", {key(SCAN_STOP)}},
      {"\x1b[57362u", {key(SCAN_STOP)}},  // Pause in the keyboard protocol
      // Linux console function keys.
      {"\x1b[[A", {key(F(1))}},
      {"\x1b[[B", {key(F(2))}},
      {"\x1b[[C", {key(F(3))}},
      {"\x1b[[D", {key(F(4))}},
      {"\x1b[[E", {key(F(5))}},
      // Arrows, CSI and SS3.
      {"\x1b[A", {key(SCAN_UP)}},
      {"\x1b[B", {key(SCAN_DOWN)}},
      {"\x1b[C", {key(SCAN_RIGHT)}},
      {"\x1b[D", {key(SCAN_LEFT)}},
      {"\x1bOA", {key(SCAN_UP)}},
      {"\x1bOB", {key(SCAN_DOWN)}},
      {"\x1bOC", {key(SCAN_RIGHT)}},
      {"\x1bOD", {key(SCAN_LEFT)}},
      // The editing keys.
      {"\x1b[H", {key(SCAN_HOME_CLR)}},
      {"\x1b[1~", {key(SCAN_HOME_CLR)}},
      {"\x1b[7~", {key(SCAN_HOME_CLR)}},
      {"\x1bOH", {key(SCAN_HOME_CLR)}},
      {"\x1b[F", {key(SCAN_HELP)}},
      {"\x1b[4~", {key(SCAN_HELP)}},
      {"\x1b[8~", {key(SCAN_HELP)}},
      {"\x1bOF", {key(SCAN_HELP)}},
      {"\x1b[2~", {key(SCAN_INS)}},
      {"\x1b[3~", {key(SCAN_DEL)}},
      {"\x1b[5~", {key(SCAN_ROLL_DOWN)}},
      {"\x1b[6~", {key(SCAN_ROLL_UP)}},
      {"\x1b[Z", {shifted(SCAN_TAB)}},
      // The keypad in application mode.
      {"\x1bOM", {key(SCAN_RETURN)}},
      {"\x1bOp", {typed("0")}},
      {"\x1bOy", {typed("9")}},
      {"\x1bOk", {typed("+")}},
      // Keys in a row, as a fast typist or a paste delivers them.
      {"a\x1b[Ab\x1bOP\r", {typed("a"), key(SCAN_UP), typed("b"), key(F(1)), key(SCAN_RETURN)}},
  });
}

TEST(KeyDecoderKeys, ModifierForms) {
  expectTable({
      {"\x1b[1;2A", {shifted(SCAN_UP)}},
      {"\x1b[1;5A", {ctrl(SCAN_UP)}},
      {"\x1b[1;6A", {ctrlShifted(SCAN_UP)}},
      // Alt has no PC-98 counterpart: its forms keep only their Shift and Ctrl bits.
      {"\x1b[1;3A", {key(SCAN_UP)}},
      {"\x1b[1;4A", {shifted(SCAN_UP)}},
      {"\x1b[1;7A", {ctrl(SCAN_UP)}},
      {"\x1b[1;8A", {ctrlShifted(SCAN_UP)}},
      {"\x1b[1;5D", {ctrl(SCAN_LEFT)}},
      {"\x1b[1;2H", {shifted(SCAN_HOME_CLR)}},
      {"\x1b[1;5F", {ctrl(SCAN_HELP)}},
      {"\x1b[3;5~", {ctrl(SCAN_DEL)}},
      {"\x1b[2;2~", {shifted(SCAN_INS)}},
      {"\x1b[5;5~", {ctrl(SCAN_ROLL_DOWN)}},
      {"\x1b[15;2~", {shifted(F(5))}},
      {"\x1b[21;6~", {ctrlShifted(F(10))}},
      {"\x1b[23;5~", {ctrl(SCAN_VF1)}},
      {"\x1b[24;2~", {shifted(SCAN_STOP)}},
      {"\x1b[1;2P", {shifted(F(1))}},
      {"\x1b[1;5Q", {ctrl(F(2))}},
      {"\x1b[1;2R", {shifted(F(3))}},
      {"\x1b[1;8R", {ctrlShifted(F(3))}},  // Ctrl+Alt+Shift, the last modifier that is no report
      {"\x1b[1;6S", {ctrlShifted(F(4))}},
      {"\x1bO2P", {shifted(F(1))}},     // older xterm: the modifier as the only parameter
      {"\x1bO1;5Q", {ctrl(F(2))}},
      {"\x1b[1;5Z", {ctrlShifted(SCAN_TAB)}},
  });
}

TEST(KeyDecoderText, AsciiAndUtf8BecomeShiftJis) {
  expectTable({
      {"a", {typed("a")}},
      {" ~", {typed(" "), typed("~")}},
      {"\xE3\x81\x82", {typed("\x82\xA0")}},  // あ
      {"\xE6\xBC\xA2", {typed("\x8A\xBF")}},  // 漢
      {"\xE3\x80\x9C", {typed("\x81\x60")}},  // 〜, the wave dash input methods send
      {"\xEF\xBD\xA1", {typed("\xA1")}},      // ｡ U+FF61, the first half-width katakana
      {"\xEF\xBD\xB1", {typed("\xB1")}},      // ｱ
      {"\xEF\xBE\x9F", {typed("\xDF")}},      // ﾟ U+FF9F, the last
      {"\xF0\x9F\x98\x80", {UNMAPPABLE}},     // an emoji: no Shift_JIS form
      {"\xE2\x82\xAC", {UNMAPPABLE}},         // the euro sign
      {"\xC2\xA0", {UNMAPPABLE}},             // no-break space: CP932's user byte A0h is no character
      {"a\xE3\x81\x84\xEF\xBD\xB6z", {typed("a"), typed("\x82\xA2"), typed("\xB6"), typed("z")}},  // aいｶz
  });
}

TEST(KeyDecoderText, MalformedUtf8IsDropped) {
  expectTable({
      {"\x80x", {typed("x")}},                  // a stray continuation byte
      {"\xC0\xAFx", {typed("x")}},              // an overlong lead
      {"\xE0\x80\xAFx", {typed("x")}},          // an overlong three-byte form
      {"\xED\xA0\x80x", {typed("x")}},          // a surrogate
      {"\xF4\x90\x80\x80x", {typed("x")}},      // beyond U+10FFFF
      {"\xF5\x80x", {typed("x")}},
      {"\xE3\x81x", {typed("x")}},              // cut short by ASCII
      {"\xE3\x81\x1b[A", {key(SCAN_UP)}},       // cut short by a sequence
      {"\xE3\xE3\x81\x82", {typed("\x82\xA0")}},  // a new lead starts afresh
  });
}

// Keys and the shared control bytes decode alike in every codeset; only text differs.
const std::vector<Case> KEYS_IN_EVERY_CODESET = {
    {"a\r", {typed("a"), key(SCAN_RETURN)}},
    {"\x1b[D\x1b[1;5C", {key(SCAN_LEFT), ctrl(SCAN_RIGHT)}},
    {"\x1b[24~\x7f\t", {key(SCAN_STOP), key(SCAN_BS), key(SCAN_TAB)}},
};

TEST(KeyDecoderText, ShiftJisIsTakenAsItIs) {
  expectTable(KEYS_IN_EVERY_CODESET, TerminalCodeset::SHIFT_JIS);
  expectTable({
      {"\x83\x8A\x83X\x83g", {typed("\x83\x8A"), typed("\x83X"), typed("\x83g")}},  // リスト
      {"\x95\x5C", {typed("\x95\x5C")}},  // 表: 5Ch as the trail byte
      {"\xB1\xDFz", {typed("\xB1"), typed("\xDF"), typed("z")}},  // ｱﾟ: half-width katakana, one byte each
      {"\x85\x40", {typed("\x85\x40")}},  // NEC row 9, which the PC-98 has and CP932 has not
      {"\xFC\xFC", {typed("\xFC\xFC")}},
      {"\x82\xA0\x1b[D", {typed("\x82\xA0"), key(SCAN_LEFT)}},
      // Bytes that start no character, and a lead byte without a partner, are dropped.
      {"\x80x\xA0y\xFDz", {typed("x"), typed("y"), typed("z")}},
      {"\x82 x", {typed(" "), typed("x")}},
      {"\x82\r", {key(SCAN_RETURN)}},
      {"\x82\x1b[A", {key(SCAN_UP)}},
  }, TerminalCodeset::SHIFT_JIS);
}

TEST(KeyDecoderText, EucJpBecomesShiftJis) {
  expectTable(KEYS_IN_EVERY_CODESET, TerminalCodeset::EUC_JP);
  expectTable({
      {"\xA5\xEA\xA5\xB9\xA5\xC8", {typed("\x83\x8A"), typed("\x83X"), typed("\x83g")}},  // リスト
      {"\xC9\xBD", {typed("\x95\x5C")}},   // 表
      {"\xB4\xC1", {typed("\x8A\xBF")}},   // 漢
      {"\xA1\xC1", {typed("\x81\x60")}},   // 〜
      {"\xA1\xA1", {typed("\x81\x40")}},   // the full-width blank, the first code
      {"\xFE\xFE", {typed("\xEF\xFC")}},   // the last
      {"\x8E\xB1\x8E\xDF", {typed("\xB1"), typed("\xDF")}},  // ｱﾟ after SS2
      {"\x8F\xB0\xA1", {UNMAPPABLE}},       // JIS X 0212 has no Shift_JIS code: it beeps
      {"\x8E\xA4\xA4\xA2", {typed("\xA4"), typed("\x82\xA0")}},  // ﾤ after SS2, then あ
      {"\x80x\xFFy", {typed("x"), typed("y")}},
      {"\x8E" "Az", {typed("A"), typed("z")}},   // SS2 without a katakana
      {"\xA4x", {typed("x")}},
      {"\xA4\x1b[A", {key(SCAN_UP)}},
  }, TerminalCodeset::EUC_JP);
}

TEST(KeyDecoderControl, ControlBytesTypeThemselvesExceptTheKeys) {
  for (int b = 0x00; b <= 0x1F; ++b) {
    const std::string bytes(1, static_cast<char>(b));
    KeyDecoder decoder;
    std::vector<KeyEvent> out;
    decoder.feed(bytes, out);
    std::vector<KeyEvent> expected;
    switch (b) {
      case 0x08: expected = {key(SCAN_BS)}; break;
      case 0x09: expected = {key(SCAN_TAB)}; break;
      case 0x0A:
      case 0x0D: expected = {key(SCAN_RETURN)}; break;
      case 0x1B: expected = {}; break;  // held: see the Esc tests
      default: expected = {typed(bytes)}; break;
    }
    EXPECT_EQ(describe(out), describe(expected)) << "byte " << b;
  }
}

TEST(KeyDecoderControl, CtrlCIsTheByte03) {
  expectTable({{"\x03", {typed("\x03")}}, {"a\x03z", {typed("a"), typed("\x03"), typed("z")}}});
}

TEST(KeyDecoderEsc, LoneEscWaitsForTheTimeout) {
  KeyDecoder decoder;
  std::vector<KeyEvent> out;
  decoder.feed("\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(decoder.hasPending());
  decoder.flushPending(out);
  EXPECT_EQ(describe(out), describe({key(SCAN_ESC)}));
  EXPECT_FALSE(decoder.hasPending());
  // Nothing is left over: the next byte is a key of its own.
  out.clear();
  decoder.feed("[", out);
  EXPECT_EQ(describe(out), describe({typed("[")}));
  decoder.flushPending(out);
  EXPECT_EQ(out.size(), 1u);
}

TEST(KeyDecoderEsc, EscFollowedByAnotherKeyIsTheEscKeyAndThatKey) {
  expectTable({
      {"\x1bx", {key(SCAN_ESC), typed("x")}},  // Alt+x
      {"\x1b\r", {key(SCAN_ESC), key(SCAN_RETURN)}},
      {"\x1b\x03", {key(SCAN_ESC), typed("\x03")}},
      {"\x1b\xE3\x81\x82", {key(SCAN_ESC), typed("\x82\xA0")}},
      {"\x1b\x1b[A", {key(SCAN_ESC), key(SCAN_UP)}},
  });
  KeyDecoder decoder;
  std::vector<KeyEvent> out;
  decoder.feed("\x1b\x1b", out);
  EXPECT_EQ(describe(out), describe({key(SCAN_ESC)}));
  EXPECT_TRUE(decoder.hasPending());
  decoder.flushPending(out);
  EXPECT_EQ(describe(out), describe({key(SCAN_ESC), key(SCAN_ESC)}));
}

TEST(KeyDecoderEsc, FlushDropsAnUnfinishedSequenceOrCharacter) {
  for (const std::string held : {"\x1b[", "\x1bO", "\x1b[1;", "\x1b[[", "\x1bO1", "\xE3", "\xE3\x81", "\xF0\x9F\x98"}) {
    KeyDecoder decoder;
    std::vector<KeyEvent> out;
    decoder.feed(held, out);
    EXPECT_TRUE(decoder.hasPending()) << hex(held);
    decoder.flushPending(out);
    EXPECT_FALSE(decoder.hasPending()) << hex(held);
    // What follows is decoded afresh, not as the rest of what was held.
    decoder.feed("A", out);
    EXPECT_EQ(describe(out), describe({typed("A")})) << hex(held);
  }
  KeyDecoder idle;
  std::vector<KeyEvent> out;
  EXPECT_FALSE(idle.hasPending());
  idle.flushPending(out);
  EXPECT_TRUE(out.empty());
}

// Answers to the cursor question that came after the wait: the owed ones are dropped, Shift+F3's
// form among them, until any other key comes first; a report after that, or after the owed ones,
// is read as it always is.
TEST(KeyDecoderSequences, LateCursorAnswersAreDroppedUntilAKeyComes) {
  expectTable(
      {
          {"\x1b[1;2R", {}},
          {"\x1b[1;2R\x1b[1;2R", {shifted(F(3))}},
          {"\x1b[12;40Rx", {typed("x")}},
          {"a\x1b[1;2R", {typed("a"), shifted(F(3))}},
          {"\x1b[A\x1b[1;2R", {key(SCAN_UP), shifted(F(3))}},
          {"\x1b[99~\x1b[1;2R", {}},  // a swallowed sequence is no key
      },
      TerminalCodeset::UTF8, {}, 1);
  expectTable(
      {
          {"\x1b[1;1R\x1b[1;2R", {}},
          {"\x1b[1;1R\x1b[1;2R\x1b[1;5R", {ctrl(F(3))}},
          {"\x1b[1;1Rb\x1b[1;2R", {typed("b"), shifted(F(3))}},
      },
      TerminalCodeset::UTF8, {}, 2);
  // A lone Esc that the timeout made the Esc key is a key before them too.
  KeyDecoder decoder;
  decoder.dropLateReports(1);
  std::vector<KeyEvent> out;
  decoder.feed("\x1b", out);
  decoder.flushPending(out);
  decoder.feed("\x1b[1;2R", out);
  EXPECT_EQ(describe(out), describe({key(SCAN_ESC), shifted(F(3))}));
}

TEST(KeyDecoderSequences, UnknownAndMalformedSequencesAreSwallowedWhole) {
  const std::string longParameters = "\x1b[" + std::string(40, '1') + "~";
  std::vector<Case> table;
  for (const std::string& seq : {
           std::string("\x1b[99~"),         // a key number no terminal sends for our keys
           std::string("\x1b[?1;2c"),       // a device-attributes answer
           std::string("\x1b[1;1R"),        // late cursor-position reports
           std::string("\x1b[1;80R"),
           std::string("\x1b[24;5R"),
           std::string("\x1b[<0;10;5M"),    // a mouse report
           std::string("\x1b[200~"),        // bracketed-paste markers
           std::string("\x1b[201~"),
           std::string("\x1b[I"),           // focus in and out
           std::string("\x1b[O"),
           std::string("\x1b[2 q"),         // an intermediate byte
           std::string("\x1b[2A"),          // a cursor command, not a key
           std::string("\x1b[1;99A"),       // a modifier out of range
           std::string("\x1b[3;5;7~"),      // too many parameters
           std::string("\x1b[1:2A"),        // sub-parameters
           std::string("\x1b[57361u"),      // a keyboard-protocol key we do not have
           std::string("\x1bOz"),           // an SS3 key we do not know
           std::string("\x1b[[Z"),          // a Linux console key we do not know
           longParameters,
       }) {
    table.push_back({seq + "x", {typed("x")}});
  }
  expectTable(table);
}

TEST(KeyDecoderSequences, AByteThatCannotContinueASequenceEndsIt) {
  expectTable({
      {"\x1b[1\r", {key(SCAN_RETURN)}},
      {"\x1b[1;\x1b[B", {key(SCAN_DOWN)}},
      {"\x1bO\x03", {typed("\x03")}},
      {"\x1b[[\x7f", {key(SCAN_BS)}},
      {"\x1b[\xE3\x81\x82", {typed("\x82\xA0")}},
  });
}

// The Linux console's keys as its terminfo entry gives them: F1-F5 as ESC [ [ A-E, the editing
// keys in their VT220 forms. Its Shift and Ctrl forms are no key strings of the entry and still
// come through the xterm forms.
TEST(KeyDecoderTerminfo, TheLinuxConsolesKeys) {
  const std::vector<TerminalKey> keys = lookUpCapabilities("linux").keys;
  ASSERT_FALSE(keys.empty()) << "no terminfo entry for linux";
  expectTable({
      {"\x1b[[A", {key(F(1))}},
      {"\x1b[[B", {key(F(2))}},
      {"\x1b[[C", {key(F(3))}},
      {"\x1b[[D", {key(F(4))}},
      {"\x1b[[E", {key(F(5))}},
      {"\x1b[17~\x1b[21~", {key(F(6)), key(F(10))}},
      {"\x1b[23~\x1b[24~", {key(SCAN_VF1), key(SCAN_STOP)}},
      {"\x1b[2~\x1b[3~", {key(SCAN_INS), key(SCAN_DEL)}},
      {"\x1b[1~\x1b[4~", {key(SCAN_HOME_CLR), key(SCAN_HELP)}},
      {"\x1b[5~\x1b[6~", {key(SCAN_ROLL_DOWN), key(SCAN_ROLL_UP)}},
      {"\x1b[A\x1b[B\x1b[D\x1b[C", {key(SCAN_UP), key(SCAN_DOWN), key(SCAN_LEFT), key(SCAN_RIGHT)}},
      {"\x7f", {key(SCAN_BS)}},
      {"\x1b[1;2A\x1b[1;5D", {shifted(SCAN_UP), ctrl(SCAN_LEFT)}},
      {"\x1b[[Ax", {key(F(1)), typed("x")}},
  }, TerminalCodeset::UTF8, keys);
}

// A terminal whose keys are not xterm's (the VT52's: ESC A for up, ESC P for F1) gets them from
// its entry; the xterm forms, which many terminals send besides, still decode, and what starts
// like one of its keys but is none goes on as the xterm forms read it.
TEST(KeyDecoderTerminfo, KeysOfAnEntryComeBeforeTheXtermForms) {
  const std::vector<TerminalKey> keys = lookUpCapabilities("vt52").keys;
  ASSERT_FALSE(keys.empty()) << "no terminfo entry for vt52";
  expectTable({
      {"\x1b" "A\x1b" "B\x1b" "C\x1b" "D", {key(SCAN_UP), key(SCAN_DOWN), key(SCAN_RIGHT), key(SCAN_LEFT)}},
      {"\x1bP\x1bQ", {key(F(1)), key(F(2))}},
      {"\x1b[A\x1bOP", {key(SCAN_UP), key(F(1))}},
      {"\x1bx", {key(SCAN_ESC), typed("x")}},
      {"\x1b\x1b" "A", {key(SCAN_ESC), key(SCAN_UP)}},
  }, TerminalCodeset::UTF8, keys);
  // Without the entry the same bytes are the Esc key and a letter.
  expectTable({{"\x1b" "A", {key(SCAN_ESC), typed("A")}}});
}

TEST(KeyDecoderTerminfo, AHeldPrefixOfAKeyIsALoneEscWhenTheWaitRunsOut) {
  KeyDecoder decoder(TerminalCodeset::UTF8, lookUpCapabilities("vt52").keys);
  std::vector<KeyEvent> out;
  decoder.feed("\x1b", out);
  EXPECT_TRUE(decoder.hasPending());
  decoder.flushPending(out);
  EXPECT_EQ(describe(out), describe({key(SCAN_ESC)}));
  EXPECT_FALSE(decoder.hasPending());
}

}  // namespace
}  // namespace kavrin::platform
