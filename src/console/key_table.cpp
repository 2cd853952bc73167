#include "console/key_table.hpp"

#include <span>

namespace kavrin::console {

namespace {

// The key codes that SpecialKeyTable gives each group of keys, in the order of the layouts.
constexpr std::array<std::uint8_t, 10> F_CODES = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44};
constexpr std::array<std::uint8_t, 5> VF_CODES = {0x85, 0x86, 0xD4, 0xD5, 0xD6};
constexpr std::array<std::uint8_t, 10> SHIFT_F_CODES = {0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D};
constexpr std::array<std::uint8_t, 5> SHIFT_VF_CODES = {0x87, 0x88, 0xD7, 0xD8, 0xD9};
// ROLL UP, ROLL DOWN, INS, DEL, up, left, right, down, HOME/CLR, HELP, SHIFT+HOME/CLR.
constexpr std::array<std::uint8_t, 11> EDITING_CODES = {0x51, 0x49, 0x52, 0x53, 0x48, 0x4B, 0x4D, 0x50, 0x47, 0x4F, 0x77};
constexpr std::array<std::uint8_t, 10> CTRL_F_CODES = {0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67};
constexpr std::array<std::uint8_t, 5> CTRL_VF_CODES = {0x89, 0x8A, 0xDA, 0xDB, 0xDC};

struct KeyGroup {
  std::size_t fieldWidth;
  std::span<const std::uint8_t> codes;
  bool inOldLayout;  // the 386-byte layout of DOS before 3.30 has only these groups
};

constexpr std::array<KeyGroup, 7> LAYOUT = {{
    {platform::FUNCTION_KEY_FIELD, F_CODES, true},
    {platform::FUNCTION_KEY_FIELD, VF_CODES, false},
    {platform::FUNCTION_KEY_FIELD, SHIFT_F_CODES, true},
    {platform::FUNCTION_KEY_FIELD, SHIFT_VF_CODES, false},
    {platform::EDITING_KEY_FIELD, EDITING_CODES, true},
    {platform::FUNCTION_KEY_FIELD, CTRL_F_CODES, false},
    {platform::FUNCTION_KEY_FIELD, CTRL_VF_CODES, false},
}};

struct Translation {
  std::uint8_t keyCode;
  std::uint8_t editingCode;
};

// The key codes that the line editor knows; every other one is answered with a beep.
constexpr std::array<Translation, 21> KEY_CODE_TABLE = {{
    {0x3B, 0x20}, {0x3C, 0x21}, {0x3D, 0x22}, {0x3E, 0x23}, {0x3F, 0x24},  // f·1-f·5
    {0x40, 0x25}, {0x41, 0x26}, {0x42, 0x27}, {0x43, 0x28}, {0x44, 0x29},  // f·6-f·10
    {0x85, 0x2A}, {0x86, 0x2B},                                            // vf·1, vf·2
    {0x47, 0x0B},                                                          // HOME/CLR
    {0x77, 0x0C},                                                          // SHIFT+HOME/CLR
    {0x4F, 0x0E},                                                          // HELP
    {0x52, 0x12},                                                          // INS
    {0x4D, 0x1C},                                                          // right
    {0x4B, 0x1D},                                                          // left
    {0x48, 0x1E},                                                          // up
    {0x50, 0x1F},                                                          // down
    {0x53, 0x7F},                                                          // DEL
}};

// The AX values of the DOS extension's key-definition calls (interrupt DCh, CL = 0Ch and 0Dh)
// and of its key control (CL = 0Fh).
constexpr std::uint16_t AX_NEW_LAYOUT = 0x00FF;
constexpr std::uint16_t AX_OLD_LAYOUT = 0x0000;
constexpr std::uint16_t AX_CONTROL_AFTER_LOAD = 0x0000;
constexpr std::uint16_t AX_CONTROL_BEFORE_GIVE_BACK = 0x0001;

}  // namespace

std::vector<std::uint8_t> KeyTable::specialKeyTable(bool newLayout) {
  std::vector<std::uint8_t> table;
  table.reserve(newLayout ? platform::KEY_DEFINITIONS_SIZE : platform::KEY_DEFINITIONS_SIZE_OLD);
  for (const auto& group : LAYOUT) {
    if (!newLayout && !group.inOldLayout) continue;
    for (const std::uint8_t code : group.codes) {
      table.push_back(KEY_MARKER);
      table.push_back(code);
      table.resize(table.size() + group.fieldWidth - 2, 0x00);
    }
  }
  return table;
}

bool KeyTable::newLayout() const {
  const auto v = machine_.version();
  return v.major > 3 || (v.major == 3 && v.minor >= 30);
}

void KeyTable::load() {
  if (loaded_) return;
  auto& keyboard = machine_.keyboard();
  // The give-back uses the layout of the load, whatever the version says by then.
  loadedNewLayout_ = newLayout();
  const std::uint16_t ax = loadedNewLayout_ ? AX_NEW_LAYOUT : AX_OLD_LAYOUT;
  saved_ = keyboard.readKeyDefinitions(ax);
  keyboard.loadKeyDefinitions(ax, specialKeyTable(loadedNewLayout_));
  if (loadedNewLayout_) keyboard.keyControl(AX_CONTROL_AFTER_LOAD);
  loaded_ = true;
}

std::uint8_t KeyTable::translate(std::uint8_t keyCode) {
  for (const auto& t : KEY_CODE_TABLE) {
    if (t.keyCode == keyCode) return t.editingCode;
  }
  return EDIT_BEEP;
}

std::string_view KeyTable::functionKeyString(std::uint8_t /*editingCode*/) { return {}; }

std::array<std::string_view, 10> KeyTable::keyLabels() {
  std::array<std::string_view, 10> labels{};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    labels[i] = functionKeyString(static_cast<std::uint8_t>(FIRST_FUNCTION_KEY_CODE + i));
  }
  return labels;
}

void KeyTable::giveBack() {
  if (!loaded_) return;
  auto& keyboard = machine_.keyboard();
  if (loadedNewLayout_) {
    keyboard.keyControl(AX_CONTROL_BEFORE_GIVE_BACK);
    keyboard.loadKeyDefinitions(AX_NEW_LAYOUT, saved_);
  } else {
    keyboard.loadKeyDefinitions(AX_OLD_LAYOUT, saved_);
  }
  loaded_ = false;
}

}  // namespace kavrin::console
