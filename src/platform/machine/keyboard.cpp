/*
 * Turns key presses into type-ahead bytes by way of one table of fixed-width, zero-padded fields.
 * A press goes to the hook first; if it is not taken there, its bytes are looked up and queued for
 * the reader to take one at a time. The table is always kept in the 786-byte layout, and the
 * 386-byte one is converted on reading and loading.
 */
#include "platform/machine/keyboard.hpp"

#include <algorithm>
#include <string_view>

namespace kavrin::platform {

namespace {

// Offsets of the key groups in the 786-byte layout.
constexpr std::size_t F_KEYS = 0;
constexpr std::size_t VF_KEYS = 160;
constexpr std::size_t SHIFT_F_KEYS = 240;
constexpr std::size_t SHIFT_VF_KEYS = 400;
constexpr std::size_t EDITING_KEYS = 480;
constexpr std::size_t CTRL_F_KEYS = 546;
constexpr std::size_t CTRL_VF_KEYS = 706;
// In the 386-byte layout: f, SHIFT+f and the editing keys, one after another.
constexpr std::size_t OLD_SHIFT_F_KEYS = 160;
constexpr std::size_t OLD_EDITING_KEYS = 320;
constexpr std::size_t F_GROUP = 160;
// Eleven fields of 6 bytes: the ten keys below and SHIFT+HOME/CLR.
constexpr std::size_t EDITING_GROUP = 66;

// The editing keys in their layout order; SHIFT+HOME/CLR is the eleventh.
constexpr std::array<std::uint8_t, 10> EDITING_SCAN_ORDER = {
    SCAN_ROLL_UP, SCAN_ROLL_DOWN, SCAN_INS, SCAN_DEL, SCAN_UP, SCAN_LEFT, SCAN_RIGHT, SCAN_DOWN, SCAN_HOME_CLR, SCAN_HELP};
constexpr std::size_t SHIFT_HOME_SLOT = 10;

bool isNewLayout(std::uint16_t ax) { return ax == 0x00FF; }

// Writes no terminator: the bytes after a short definition must already be zero. The caller keeps
// offset and length inside the table.
void putField(std::array<std::uint8_t, KEY_DEFINITIONS_SIZE>& defs, std::size_t offset, std::string_view bytes) {
  std::copy(bytes.begin(), bytes.end(), defs.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

// Fields not set here stay zero, so those keys type nothing: the vf keys, all SHIFT and CTRL
// function keys, ROLL UP, ROLL DOWN and HELP.
Keyboard::Keyboard() {
  // The platform's own definitions, in force until a program loads its own.
  constexpr std::array<std::string_view, 10> F_DEFAULTS = {"\x1bS", "\x1bT", "\x1bU", "\x1bV", "\x1bW",
                                                           "\x1b" "E", "\x1bJ", "\x1bP", "\x1bQ", "\x1bZ"};
  for (std::size_t i = 0; i < F_DEFAULTS.size(); ++i) putField(definitions_, F_KEYS + i * FUNCTION_KEY_FIELD, F_DEFAULTS[i]);
  const auto edit = [&](std::size_t slot, std::string_view bytes) {
    putField(definitions_, EDITING_KEYS + slot * EDITING_KEY_FIELD, bytes);
  };
  edit(2, "\x1bP");  // INS
  // The literal is split because D is a hex digit and would otherwise join the escape.
  edit(3, "\x1b" "D");  // DEL
  edit(4, "\x0b");   // up
  edit(5, "\x08");   // left
  edit(6, "\x0c");   // right
  edit(7, "\x0a");   // down
  edit(8, "\x1a");   // HOME/CLR
  edit(SHIFT_HOME_SLOT, "\x1e");
}

void Keyboard::press(const KeyEvent& event) {
  if (hook_ != nullptr && hook_->onKeyPress(event)) return;
  for (const char c : bytesFor(event)) typeAhead_.push_back(static_cast<std::uint8_t>(c));
}

std::optional<std::uint8_t> Keyboard::takeTypeAhead() {
  if (typeAhead_.empty()) return std::nullopt;
  const std::uint8_t b = typeAhead_.front();
  typeAhead_.pop_front();
  return b;
}

// A field ends at its first zero byte or at its full width, so a definition that fills it needs no
// terminator.
std::string Keyboard::bytesFor(const KeyEvent& event) const {
  const auto field = [&](std::size_t offset, std::size_t width) {
    std::string bytes;
    for (std::size_t i = 0; i < width && definitions_[offset + i] != 0; ++i) bytes.push_back(static_cast<char>(definitions_[offset + i]));
    return bytes;
  };
  const std::uint8_t scan = event.scanCode;
  // These keys have no field in the table, so loaded definitions cannot change them.
  switch (scan) {
    case SCAN_CHARACTER: return event.text;
    case SCAN_ESC: return "\x1b";
    case SCAN_BS: return "\x08";
    case SCAN_TAB: return "\x09";
    case SCAN_RETURN: return "\x0d";
    default: break;
  }
  if (scan >= SCAN_F1 && scan < SCAN_F1 + 10) {
    // CTRL wins over SHIFT when both are held. SHIFT+f·3 reads from 240 + 2 * 16 = 272.
    const std::size_t base = event.ctrl ? CTRL_F_KEYS : event.shift ? SHIFT_F_KEYS : F_KEYS;
    return field(base + (scan - SCAN_F1) * FUNCTION_KEY_FIELD, FUNCTION_KEY_FIELD);
  }
  if (scan >= SCAN_VF1 && scan < SCAN_VF1 + 5) {
    const std::size_t base = event.ctrl ? CTRL_VF_KEYS : event.shift ? SHIFT_VF_KEYS : VF_KEYS;
    return field(base + (scan - SCAN_VF1) * FUNCTION_KEY_FIELD, FUNCTION_KEY_FIELD);
  }
  // Must come before the search below, which would find the unshifted HOME/CLR in slot 8.
  if (scan == SCAN_HOME_CLR && event.shift) return field(EDITING_KEYS + SHIFT_HOME_SLOT * EDITING_KEY_FIELD, EDITING_KEY_FIELD);
  const auto* slot = std::find(EDITING_SCAN_ORDER.begin(), EDITING_SCAN_ORDER.end(), scan);
  if (slot != EDITING_SCAN_ORDER.end()) {
    const auto index = static_cast<std::size_t>(slot - EDITING_SCAN_ORDER.begin());
    return field(EDITING_KEYS + index * EDITING_KEY_FIELD, EDITING_KEY_FIELD);
  }
  return {};
}

// Any AX but 00FFh gets the old layout, which has no room for the vf and CTRL groups.
std::vector<std::uint8_t> Keyboard::readKeyDefinitions(std::uint16_t ax) const {
  if (isNewLayout(ax)) return {definitions_.begin(), definitions_.end()};
  std::vector<std::uint8_t> old(KEY_DEFINITIONS_SIZE_OLD);
  const auto copy = [&](std::size_t from, std::size_t to, std::size_t n) {
    std::copy_n(definitions_.begin() + static_cast<std::ptrdiff_t>(from), n, old.begin() + static_cast<std::ptrdiff_t>(to));
  };
  copy(F_KEYS, 0, F_GROUP);
  copy(SHIFT_F_KEYS, OLD_SHIFT_F_KEYS, F_GROUP);
  copy(EDITING_KEYS, OLD_EDITING_KEYS, EDITING_GROUP);
  return old;
}

// A table shorter than its layout is ignored whole; bytes beyond the layout's size are not read.
void Keyboard::loadKeyDefinitions(std::uint16_t ax, const std::vector<std::uint8_t>& table) {
  if (isNewLayout(ax)) {
    if (table.size() < KEY_DEFINITIONS_SIZE) return;
    std::copy_n(table.begin(), KEY_DEFINITIONS_SIZE, definitions_.begin());
    return;
  }
  if (table.size() < KEY_DEFINITIONS_SIZE_OLD) return;
  const auto copy = [&](std::size_t from, std::size_t to, std::size_t n) {
    std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(from), n, definitions_.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // The vf and CTRL definitions keep their present values, since the old layout does not carry
  // them.
  copy(0, F_KEYS, F_GROUP);
  copy(OLD_SHIFT_F_KEYS, SHIFT_F_KEYS, F_GROUP);
  copy(OLD_EDITING_KEYS, EDITING_KEYS, EDITING_GROUP);
}

}  // namespace kavrin::platform
