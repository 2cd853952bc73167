// The terminal's bytes as PC-98 key events. One byte at a time through a small state machine:
// ground (text and control bytes), after ESC, inside a CSI (ESC [) or SS3 (ESC O) sequence,
// after the Linux console's ESC [ [, and inside a UTF-8, Shift_JIS or EUC-JP character.
// Sequences follow the ECMA-48 grammar (parameter bytes 30h-3Fh, intermediates 20h-2Fh, a final
// byte 40h-7Eh), so a sequence we do not know is still recognised whole and swallowed instead of
// being typed into the line.
//
// The terminal's own key strings are matched before that machine sees a byte: while the bytes
// since a key's first byte could still be one of them they are held, and when they turn out to
// be none they go through the machine as if they had just come, so that the xterm forms, which
// many terminals send besides their own, are read as before.
//
// Choices a reader might wonder about:
// - Malformed UTF-8 (a stray continuation byte, a lead byte that cannot start a character, an
//   overlong form, a surrogate, a character cut short by another byte) is dropped without a beep:
//   no key produced it, so there is nothing to refuse. The same holds for a Shift_JIS or EUC-JP
//   byte that cannot start a character, or a lead byte without a fitting partner.
// - Shift_JIS from the terminal is taken as it is, even a code CP932 has no character for: it may
//   be one the PC-98 has (its NEC rows). An EUC-JP character of JIS X 0212 (after 8Fh) has no
//   Shift_JIS code and beeps, like UTF-8 text without one.
// - Pause/Break has no form that is both common and unambiguous: the Linux console sends ESC [ P,
//   which is F1 elsewhere. Only the keyboard protocol's CSI 57362 u is taken as STOP; F12 is STOP
//   on every terminal.
// - ESC [ 1 ; m R is F3 with modifiers and also what a cursor-position report for row 1 looks
//   like. Only m = 2-8 (Shift, Alt, Ctrl and their mixtures) is read as F3; every other R with
//   parameters is a late report and swallowed. While the host says answers to its cursor
//   question are still owed (dropLateReports), the first ones of that form are the answers.
#include "platform/host/terminal/key_decoder.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/host/cp932.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::platform {

namespace {

// A sequence's parameter bytes are kept up to this length; a longer one cannot be a key and is
// swallowed, so a runaway sequence never grows the state.
constexpr std::size_t MAX_PARAMETER_BYTES = 16;
// Parameter values saturate here: large enough for the keyboard protocol's key numbers.
constexpr std::uint32_t MAX_PARAMETER_VALUE = 1'000'000;

constexpr std::uint8_t ESC = 0x1B;

enum class Mode : std::uint8_t { GROUND, ESCAPE, CSI, SS3, LINUX_FUNCTION, UTF8, DOUBLE_BYTE };

// Control bytes that are keys of their own; every other control byte types itself.
struct ControlKey {
  std::uint8_t byte;
  std::uint8_t scan;
};
constexpr std::array<ControlKey, 5> CONTROL_KEYS = {{
    {0x08, SCAN_BS},
    {0x09, SCAN_TAB},
    // Enter typed ahead, before raw mode turned off the CR-to-LF mapping, arrives as LF; so does
    // the keypad Enter of some terminals.
    {0x0A, SCAN_RETURN},
    {0x0D, SCAN_RETURN},
    {0x7F, SCAN_BS},  // the Backspace key of most terminals
}};

// CSI number ~ (VT220 forms): the number names the key; a second parameter is the modifier.
struct NumberedKey {
  std::uint32_t number;
  std::uint8_t scan;
};
constexpr std::array<NumberedKey, 20> TILDE_KEYS = {{
    {1, SCAN_HOME_CLR},  // Home (Find)
    {2, SCAN_INS},
    {3, SCAN_DEL},
    {4, SCAN_HELP},  // End (Select)
    {5, SCAN_ROLL_DOWN},  // Page Up
    {6, SCAN_ROLL_UP},    // Page Down
    {7, SCAN_HOME_CLR},
    {8, SCAN_HELP},
    {11, SCAN_F1},
    {12, SCAN_F1 + 1},
    {13, SCAN_F1 + 2},
    {14, SCAN_F1 + 3},
    {15, SCAN_F1 + 4},
    {17, SCAN_F1 + 5},
    {18, SCAN_F1 + 6},
    {19, SCAN_F1 + 7},
    {20, SCAN_F1 + 8},
    {21, SCAN_F1 + 9},
    {23, SCAN_VF1},   // F11
    {24, SCAN_STOP},  // F12
}};

// CSI number u (the keyboard protocol's form).
constexpr std::array<NumberedKey, 1> CSI_U_KEYS = {{
    {57362, SCAN_STOP},  // Pause
}};

// Final bytes of CSI 1 ; m X and SS3 X forms (xterm): the final byte names the key.
struct LetterKey {
  char final;
  std::uint8_t scan;
};
constexpr std::array<LetterKey, 10> LETTER_KEYS = {{
    {'A', SCAN_UP},
    {'B', SCAN_DOWN},
    {'C', SCAN_RIGHT},
    {'D', SCAN_LEFT},
    {'H', SCAN_HOME_CLR},
    {'F', SCAN_HELP},
    {'P', SCAN_F1},
    {'Q', SCAN_F1 + 1},
    {'R', SCAN_F1 + 2},
    {'S', SCAN_F1 + 3},
}};

// Linux console: ESC [ [ A to E.
constexpr std::array<LetterKey, 5> LINUX_FUNCTION_KEYS = {{
    {'A', SCAN_F1},
    {'B', SCAN_F1 + 1},
    {'C', SCAN_F1 + 2},
    {'D', SCAN_F1 + 3},
    {'E', SCAN_F1 + 4},
}};

// The numeric keypad in application mode (SS3 forms): Enter is RETURN, the rest type their
// characters, so a keypad left in application mode by an earlier program still works.
struct KeypadKey {
  char final;
  char typed;
};
constexpr std::array<KeypadKey, 16> KEYPAD_KEYS = {{
    {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'}, {'p', '0'}, {'q', '1'},
    {'r', '2'}, {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
}};

std::optional<std::uint8_t> numberedScan(const auto& table, std::uint32_t number) {
  for (const auto& row : table) {
    if (row.number == number) return row.scan;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> letterScan(const auto& table, std::uint8_t final) {
  for (const auto& row : table) {
    if (static_cast<std::uint8_t>(row.final) == final) return row.scan;
  }
  return std::nullopt;
}

// A sequence's parameters: at most two numbers, an omitted one counting as its default.
struct Parameters {
  std::size_t count = 0;
  std::array<std::uint32_t, 2> values{};
  bool present(std::size_t i) const { return i < count; }
  std::uint32_t valueOr(std::size_t i, std::uint32_t fallback) const {
    return present(i) && values[i] != 0 ? values[i] : fallback;
  }
};

// Digits and semicolons only: private markers (< = > ?), sub-parameters (:) and more than two
// parameters belong to reports and modes, never to a key.
std::optional<Parameters> parseParameters(std::string_view bytes) {
  Parameters p;
  if (bytes.empty()) return p;
  p.count = 1;
  for (const char c : bytes) {
    if (c == ';') {
      if (p.count == p.values.size()) return std::nullopt;
      ++p.count;
    } else if (c >= '0' && c <= '9') {
      std::uint32_t& v = p.values[p.count - 1];
      v = std::min<std::uint32_t>(v * 10 + static_cast<std::uint32_t>(c - '0'), MAX_PARAMETER_VALUE);
    } else {
      return std::nullopt;
    }
  }
  return p;
}

// The xterm modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8). Alt and Meta have no
// PC-98 counterpart and are ignored.
struct Modifiers {
  bool shift;
  bool ctrl;
};
std::optional<Modifiers> decodeModifiers(std::uint32_t parameter) {
  if (parameter < 1 || parameter > 16) return std::nullopt;
  const std::uint32_t bits = parameter - 1;
  return Modifiers{(bits & 1) != 0, (bits & 4) != 0};
}

constexpr char32_t HALF_WIDTH_KATAKANA_FIRST = 0xFF61;
constexpr char32_t HALF_WIDTH_KATAKANA_LAST = 0xFF9F;
constexpr std::uint8_t SINGLE_BYTE_KATAKANA_FIRST = 0xA1;

// The length of a Shift_JIS or EUC-JP character from its first byte (80h-FFh); 0 for a byte that
// cannot start one.
std::size_t doubleByteLength(TerminalCodeset codeset, std::uint8_t first) {
  if (isShiftJis(codeset)) return isHalfWidthKatakanaByte(first) ? 1 : isLeadByte(first) ? 2 : 0;
  if (first == EUC_SS3) return 3;
  return first == EUC_SS2 || isEucByte(first) ? 2 : 0;
}

bool continuesDoubleByte(TerminalCodeset codeset, std::uint8_t first, std::uint8_t b) {
  if (isShiftJis(codeset)) return isShiftJisTrail(b);
  return first == EUC_SS2 ? isHalfWidthKatakanaByte(b) : isEucByte(b);
}

// The Shift_JIS bytes of one whole Shift_JIS or EUC-JP character; empty when it has none.
std::string shiftJisOfDoubleByte(TerminalCodeset codeset, const std::string& character) {
  if (isShiftJis(codeset)) return character;
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(character[i]); };
  if (at(0) == EUC_SS2) return character.substr(1);
  if (at(0) == EUC_SS3) return {};
  // A JIS X 0208 pair: the JIS code is the bytes without their high bit.
  const auto sjis = leftWordToSjis(static_cast<std::uint16_t>(((at(1) & 0x7F) << 8) | ((at(0) & 0x7F) - 0x20)));
  return {static_cast<char>(sjis[0]), static_cast<char>(sjis[1])};
}

}  // namespace

struct KeyDecoder::State {
  State(TerminalCodeset c, std::vector<TerminalKey> k) : codeset(c), keys(std::move(k)) {}

  TerminalCodeset codeset;
  std::vector<TerminalKey> keys;  // the terminal's own key strings
  std::string keyBytes;           // the bytes that may still become one of them
  // UTF-8 to CP932, opened once; without it only ASCII and half-width katakana can be typed.
  CodesetConverter toShiftJis{CP932, UTF_8};
  Mode mode = Mode::GROUND;
  std::string parameters;   // of the sequence being read
  bool unusable = false;    // the sequence being read cannot be a key: swallow it whole
  std::string character;    // the bytes of the character being read, in the terminal's codeset
  std::size_t characterLength = 0;
  int lateReports = 0;      // cursor reports still owed by the terminal (dropLateReports)

  void take(std::uint8_t b, std::vector<KeyEvent>& out);
  void machine(std::uint8_t b, std::vector<KeyEvent>& out);
  void ground(std::uint8_t b, std::vector<KeyEvent>& out);
  void escape(std::uint8_t b, std::vector<KeyEvent>& out);
  void sequence(std::uint8_t b, std::vector<KeyEvent>& out);
  void linuxFunction(std::uint8_t b, std::vector<KeyEvent>& out);
  void utf8(std::uint8_t b, std::vector<KeyEvent>& out);
  void startDoubleByte(std::uint8_t b, std::vector<KeyEvent>& out);
  void doubleByte(std::uint8_t b, std::vector<KeyEvent>& out);

  void startSequence(Mode m);
  void finishCsi(std::uint8_t final, std::vector<KeyEvent>& out);
  void finishSs3(std::uint8_t final, std::vector<KeyEvent>& out) const;
  // Abandons the sequence or character being read and decodes `b` afresh.
  void restart(std::uint8_t b, std::vector<KeyEvent>& out);
  std::string shiftJisOf(std::string_view utf8Bytes);
};

void KeyDecoder::State::take(std::uint8_t b, std::vector<KeyEvent>& out) {
  if (keys.empty()) return machine(b, out);
  if (keyBytes.empty() && mode != Mode::GROUND) {
    if (mode != Mode::ESCAPE || b != ESC) return machine(b, out);
    // A second Esc: the first was the Esc key, and this one may start a key of the terminal's.
    out.push_back(KeyEvent::key(SCAN_ESC));
    mode = Mode::GROUND;
  }
  keyBytes.push_back(static_cast<char>(b));
  bool prefix = false;
  for (const TerminalKey& key : keys) {
    if (key.bytes == keyBytes) {
      out.push_back(KeyEvent::key(key.scan));
      keyBytes.clear();
      return;
    }
    prefix = prefix || key.bytes.starts_with(keyBytes);
  }
  if (prefix) return;
  // None of the terminal's keys: the bytes before this one go through the machine, and this one
  // may start a key afresh when they leave the machine on the ground.
  const std::string held = std::move(keyBytes);
  keyBytes.clear();
  for (std::size_t i = 0; i + 1 < held.size(); ++i) machine(static_cast<std::uint8_t>(held[i]), out);
  if (held.size() > 1) return take(b, out);
  machine(b, out);
}

void KeyDecoder::State::machine(std::uint8_t b, std::vector<KeyEvent>& out) {
  switch (mode) {
    case Mode::GROUND: ground(b, out); break;
    case Mode::ESCAPE: escape(b, out); break;
    case Mode::CSI:
    case Mode::SS3: sequence(b, out); break;
    case Mode::LINUX_FUNCTION: linuxFunction(b, out); break;
    case Mode::UTF8: utf8(b, out); break;
    case Mode::DOUBLE_BYTE: doubleByte(b, out); break;
  }
}

void KeyDecoder::State::ground(std::uint8_t b, std::vector<KeyEvent>& out) {
  if (b == ESC) {
    mode = Mode::ESCAPE;
    return;
  }
  for (const ControlKey& k : CONTROL_KEYS) {
    if (k.byte == b) {
      out.push_back(KeyEvent::key(k.scan));
      return;
    }
  }
  // Ctrl-A to Ctrl-_ (Ctrl-C among them) and printable ASCII type themselves.
  if (b < 0x80) {
    out.push_back(KeyEvent::character(std::string(1, static_cast<char>(b))));
    return;
  }
  if (codeset != TerminalCodeset::UTF8) return startDoubleByte(b, out);
  characterLength = utf8Length(b);
  if (characterLength == 0) return;  // malformed: dropped
  character.assign(1, static_cast<char>(b));
  mode = Mode::UTF8;
}

void KeyDecoder::State::escape(std::uint8_t b, std::vector<KeyEvent>& out) {
  if (b == '[') return startSequence(Mode::CSI);
  if (b == 'O') return startSequence(Mode::SS3);
  // Any other byte: the Esc key was pressed on its own (or as Alt), and the byte is a key of its
  // own. A second ESC starts over.
  out.push_back(KeyEvent::key(SCAN_ESC));
  mode = Mode::GROUND;
  ground(b, out);
}

void KeyDecoder::State::startSequence(Mode m) {
  mode = m;
  parameters.clear();
  unusable = false;
}

void KeyDecoder::State::sequence(std::uint8_t b, std::vector<KeyEvent>& out) {
  if (b >= 0x30 && b <= 0x3F) {
    if (parameters.size() == MAX_PARAMETER_BYTES) unusable = true;
    else parameters.push_back(static_cast<char>(b));
  } else if (b >= 0x20 && b <= 0x2F) {
    unusable = true;  // no key sequence has intermediates
  } else if (b >= 0x40 && b <= 0x7E) {
    if (mode == Mode::CSI && b == '[' && parameters.empty() && !unusable) {
      mode = Mode::LINUX_FUNCTION;
      return;
    }
    if (!unusable) (mode == Mode::CSI ? finishCsi(b, out) : finishSs3(b, out));
    mode = Mode::GROUND;
  } else {
    restart(b, out);  // a control byte or non-ASCII byte cannot continue a sequence
  }
}

void KeyDecoder::State::finishCsi(std::uint8_t final, std::vector<KeyEvent>& out) {
  const std::optional<Parameters> p = parseParameters(parameters);
  if (!p) return;
  if (final == 'R' && p->count == 2 && lateReports > 0) {
    --lateReports;
    return;
  }
  const std::optional<Modifiers> mods = decodeModifiers(p->valueOr(1, 1));
  if (!mods) return;
  const auto emit = [&](std::uint8_t scan) { out.push_back(KeyEvent::key(scan, mods->shift, mods->ctrl)); };

  if (final == '~' || final == 'u') {
    if (!p->present(0)) return;
    const std::uint32_t number = p->values[0];
    const auto scan = final == '~' ? numberedScan(TILDE_KEYS, number) : numberedScan(CSI_U_KEYS, number);
    if (scan) emit(*scan);
    return;
  }
  // The letter forms carry the key in the final byte; a first parameter other than 1 makes a
  // report (a cursor position) or a cursor command, not a key.
  if (p->valueOr(0, 1) != 1) return;
  if (final == 'Z') {
    out.push_back(KeyEvent::key(SCAN_TAB, true, mods->ctrl));  // Shift+Tab, back-tab
    return;
  }
  if (final == 'R' && p->present(1) && (p->values[1] < 2 || p->values[1] > 8)) return;  // a report
  if (const auto scan = letterScan(LETTER_KEYS, final)) emit(*scan);
}

void KeyDecoder::State::finishSs3(std::uint8_t final, std::vector<KeyEvent>& out) const {
  // SS3 keys are bare, or carry the modifier as their only parameter (ESC O 2 P) or as the second
  // (ESC O 1 ; 2 P).
  const std::optional<Parameters> p = parseParameters(parameters);
  if (!p) return;
  const std::uint32_t modifier = p->count == 1 ? p->valueOr(0, 1) : p->valueOr(1, 1);
  if (p->count == 2 && p->valueOr(0, 1) != 1) return;
  const std::optional<Modifiers> mods = decodeModifiers(modifier);
  if (!mods) return;
  if (const auto scan = letterScan(LETTER_KEYS, final)) {
    out.push_back(KeyEvent::key(*scan, mods->shift, mods->ctrl));
  } else if (final == 'M') {
    out.push_back(KeyEvent::key(SCAN_RETURN, mods->shift, mods->ctrl));  // keypad Enter
  } else {
    for (const KeypadKey& k : KEYPAD_KEYS) {
      if (static_cast<std::uint8_t>(k.final) == final) out.push_back(KeyEvent::character(std::string(1, k.typed)));
    }
  }
}

void KeyDecoder::State::linuxFunction(std::uint8_t b, std::vector<KeyEvent>& out) {
  if (b < 0x20 || b > 0x7E) return restart(b, out);
  if (const auto scan = letterScan(LINUX_FUNCTION_KEYS, b)) out.push_back(KeyEvent::key(*scan));
  mode = Mode::GROUND;
}

void KeyDecoder::State::utf8(std::uint8_t b, std::vector<KeyEvent>& out) {
  const bool fits =
      character.size() == 1 ? fitsAsUtf8Second(static_cast<std::uint8_t>(character[0]), b) : isUtf8Continuation(b);
  if (!fits) return restart(b, out);
  character.push_back(static_cast<char>(b));
  if (character.size() < characterLength) return;
  out.push_back(KeyEvent::character(shiftJisOf(character)));
  mode = Mode::GROUND;
}

void KeyDecoder::State::startDoubleByte(std::uint8_t b, std::vector<KeyEvent>& out) {
  characterLength = doubleByteLength(codeset, b);
  if (characterLength == 0) return;  // malformed: dropped
  character.assign(1, static_cast<char>(b));
  if (characterLength == 1) {
    out.push_back(KeyEvent::character(character));  // a half-width katakana of Shift_JIS
    return;
  }
  mode = Mode::DOUBLE_BYTE;
}

void KeyDecoder::State::doubleByte(std::uint8_t b, std::vector<KeyEvent>& out) {
  if (!continuesDoubleByte(codeset, static_cast<std::uint8_t>(character[0]), b)) return restart(b, out);
  character.push_back(static_cast<char>(b));
  if (character.size() < characterLength) return;
  out.push_back(KeyEvent::character(shiftJisOfDoubleByte(codeset, character)));
  mode = Mode::GROUND;
}

void KeyDecoder::State::restart(std::uint8_t b, std::vector<KeyEvent>& out) {
  mode = Mode::GROUND;
  ground(b, out);
}

// The Shift_JIS bytes of one whole UTF-8 character; empty when it has none. Half-width katakana
// are the single bytes A1h-DFh. Any other single-byte answer of the converter outside printable
// ASCII (C1 controls, CP932's user bytes) is refused: it is not a character the line can hold.
std::string KeyDecoder::State::shiftJisOf(std::string_view utf8Bytes) {
  const char32_t cp = singleCodePoint(utf8Bytes).value_or(0);
  if (cp >= HALF_WIDTH_KATAKANA_FIRST && cp <= HALF_WIDTH_KATAKANA_LAST) {
    return std::string(1, static_cast<char>(SINGLE_BYTE_KATAKANA_FIRST + (cp - HALF_WIDTH_KATAKANA_FIRST)));
  }
  const std::optional<std::string> converted = toShiftJis.convert(utf8Bytes);
  if (!converted) return {};
  const std::string& sjis = *converted;
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(sjis[i]); };
  if (sjis.size() == 1 && at(0) >= 0x20 && at(0) <= 0x7E) return sjis;
  if (sjis.size() == 2 && isLeadByte(at(0)) && isShiftJisTrail(at(1))) return sjis;
  return {};
}

KeyDecoder::KeyDecoder(TerminalCodeset codeset, std::vector<TerminalKey> keys)
    : state_(std::make_unique<State>(codeset, std::move(keys))) {}

KeyDecoder::~KeyDecoder() = default;

void KeyDecoder::feed(std::string_view bytes, std::vector<KeyEvent>& out) {
  if (state_->lateReports == 0) [[likely]] {
    for (const char c : bytes) state_->take(static_cast<std::uint8_t>(c), out);
    return;
  }
  // A key before the late answers: they are not coming, and a report after it is a key again.
  for (const char c : bytes) {
    const std::size_t before = out.size();
    state_->take(static_cast<std::uint8_t>(c), out);
    if (out.size() != before) state_->lateReports = 0;
  }
}

void KeyDecoder::dropLateReports(int count) { state_->lateReports = count; }

bool KeyDecoder::hasPending() const { return state_->mode != Mode::GROUND || !state_->keyBytes.empty(); }

void KeyDecoder::flushPending(std::vector<KeyEvent>& out) {
  const std::size_t before = out.size();
  // Held bytes that were no key of the terminal's by the time the wait ran out: as the xterm
  // forms read them.
  const std::string held = std::move(state_->keyBytes);
  state_->keyBytes.clear();
  for (const char c : held) state_->machine(static_cast<std::uint8_t>(c), out);
  if (state_->mode == Mode::ESCAPE) out.push_back(KeyEvent::key(SCAN_ESC));
  state_->mode = Mode::GROUND;
  if (out.size() != before) state_->lateReports = 0;
}

}  // namespace kavrin::platform
