/*
 * Builds the key-definition table in which a special key sends FFh and a key code, swaps it in for
 * the platform's definitions, and turns key codes into editing codes. The DOS version picks the
 * table layout and the AX value that goes with it. A load reads the old definitions into saved_
 * before it overwrites them, and giving back writes them again; loaded_ pairs the two. Translation
 * and the key strings need no load.
 */
#include "console/special_keys.hpp"

namespace kavrin::console {

namespace {

struct KeyGroup {
  std::size_t fieldWidth;
  std::vector<std::uint8_t> codes;
};

// The groups of the 786-byte layout in their order. The 386-byte layout keeps f·1-f·10,
// SHIFT+f·1-f·10 and the editing keys.
const std::vector<std::uint8_t> F_CODES = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44};
const std::vector<std::uint8_t> VF_CODES = {0x85, 0x86, 0xD4, 0xD5, 0xD6};
const std::vector<std::uint8_t> SHIFT_F_CODES = {0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D};
const std::vector<std::uint8_t> SHIFT_VF_CODES = {0x87, 0x88, 0xD7, 0xD8, 0xD9};
// ROLL UP, ROLL DOWN, INS, DEL, up, left, right, down, HOME/CLR, HELP, SHIFT+HOME/CLR.
const std::vector<std::uint8_t> EDITING_CODES = {0x51, 0x49, 0x52, 0x53, 0x48, 0x4B, 0x4D, 0x50, 0x47, 0x4F, 0x77};
const std::vector<std::uint8_t> CTRL_F_CODES = {0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67};
const std::vector<std::uint8_t> CTRL_VF_CODES = {0x89, 0x8A, 0xDA, 0xDB, 0xDC};

struct Translation {
  std::uint8_t keyCode;
  std::uint8_t editingCode;
};

constexpr std::array<Translation, 10> TRANSLATIONS = {{
    {0x47, 0x0B},  // HOME/CLR
    {0x77, 0x0C},  // SHIFT+HOME/CLR
    {0x4F, 0x0E},  // HELP
    {0x52, 0x12},  // INS
    {0x4D, 0x1C},  // right
    {0x4B, 0x1D},  // left
    {0x48, 0x1E},  // up
    {0x50, 0x1F},  // down
    {0x53, 0x7F},  // DEL
    {0x85, 0x2A},  // vf·1
}};

constexpr std::uint16_t AX_NEW_LAYOUT = 0x00FF;
constexpr std::uint16_t AX_OLD_LAYOUT = 0x0000;

}  // namespace


// The table names no key: an entry's place alone ties it to one, so the order of groups and codes
// must stay. The sizes 386 and 786 fit fields of 16 and 6 bytes: 20 * 16 + 11 * 6 = 386, and 45 *
// 16 + 11 * 6 = 786.
std::vector<std::uint8_t> SpecialKeys::specialKeyTable(bool newLayout) {
  std::vector<KeyGroup> groups;
  groups.push_back({platform::FUNCTION_KEY_FIELD, F_CODES});
  if (newLayout) groups.push_back({platform::FUNCTION_KEY_FIELD, VF_CODES});
  groups.push_back({platform::FUNCTION_KEY_FIELD, SHIFT_F_CODES});
  if (newLayout) groups.push_back({platform::FUNCTION_KEY_FIELD, SHIFT_VF_CODES});
  groups.push_back({platform::EDITING_KEY_FIELD, EDITING_CODES});
  if (newLayout) {
    groups.push_back({platform::FUNCTION_KEY_FIELD, CTRL_F_CODES});
    groups.push_back({platform::FUNCTION_KEY_FIELD, CTRL_VF_CODES});
  }
  std::vector<std::uint8_t> table;
  for (const auto& group : groups) {
    for (const std::uint8_t code : group.codes) {
      table.push_back(0xFF);
      table.push_back(code);
      // Zeros fill the field after its two bytes, so a field must be at least 2 wide. In 6 bytes,
      // ROLL UP is FF 51 00 00 00 00.
      table.resize(table.size() + group.fieldWidth - 2, 0x00);
    }
  }
  return table;
}

bool SpecialKeys::newLayout() const {
  const auto v = machine_.version();
  // The minor number counts in hundredths: 3.30 is minor 30, and 5.0 passes on its major number.
  return v.major > 3 || (v.major == 3 && v.minor >= 30);
}

void SpecialKeys::load() {
  // A second load would save our own table over the platform's definitions.
  if (loaded_) return;
  auto& keyboard = machine_.keyboard();
  const bool fresh = newLayout();
  const std::uint16_t ax = fresh ? AX_NEW_LAYOUT : AX_OLD_LAYOUT;
  saved_ = keyboard.readKeyDefinitions(ax);
  keyboard.loadKeyDefinitions(ax, specialKeyTable(fresh));
  if (fresh) keyboard.keyControl(0x0000);
  loaded_ = true;
}

std::uint8_t SpecialKeys::translate(std::uint8_t keyCode) {
  // f·1-f·10 run in step: 3Bh gives 20h, 44h gives 29h. ROLL UP (51h) matches nothing below and
  // ends as EDIT_BEEP.
  if (keyCode >= 0x3B && keyCode <= 0x44) return static_cast<std::uint8_t>(0x20 + (keyCode - 0x3B));
  if (keyCode == 0x86) return 0x2B;
  for (const auto& t : TRANSLATIONS) {
    if (t.keyCode == keyCode) return t.editingCode;
  }
  return EDIT_BEEP;
}

std::string_view SpecialKeys::functionKeyString(std::uint8_t /*editingCode*/) { return {}; }

std::array<std::string_view, 10> SpecialKeys::keyLabels() {
  std::array<std::string_view, 10> labels{};
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = functionKeyString(static_cast<std::uint8_t>(0x20 + i));
  return labels;
}

void SpecialKeys::giveBack() {
  if (!loaded_) return;
  auto& keyboard = machine_.keyboard();
  // The same version test as in load, so saved_ goes back with the AX value it was read with.
  if (newLayout()) {
    keyboard.keyControl(0x0001);
    keyboard.loadKeyDefinitions(AX_NEW_LAYOUT, saved_);
  } else {
    keyboard.loadKeyDefinitions(AX_OLD_LAYOUT, saved_);
  }
  loaded_ = false;
}

}  // namespace kavrin::console
