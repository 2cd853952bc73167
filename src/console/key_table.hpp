// KeyTable: the PC-98's special keys for the time of the run. SpecialKeyTable makes every function and
// editing key send the marker byte FFh and a key code, which the line editor turns into one of its
// editing codes. The platform's own definitions are saved at the load and put back at the end.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/machine/machine.hpp"

namespace kavrin::console {

inline constexpr std::uint8_t KEY_MARKER = 0xFF;  // a special key sends FFh, then its key code
inline constexpr std::uint8_t EDIT_BEEP = 0x80;  // a key that the editor answers with a beep
// Editing codes 20h-2Bh: f·1-f·10, vf·1 and vf·2, which type their function-key strings.
inline constexpr std::uint8_t FIRST_FUNCTION_KEY_CODE = 0x20;
inline constexpr std::uint8_t LAST_FUNCTION_KEY_CODE = 0x2B;

class KeyTable {
 public:
  explicit KeyTable(platform::Machine& machine) : machine_(machine) {}

  // The table in the layout that the DOS version asks for: 786 bytes from 3.30 on, else 386.
  static std::vector<std::uint8_t> specialKeyTable(bool newLayout);
  // Saves the platform's definitions and loads SpecialKeyTable; once per run.
  void load();
  // After FFh: the editing code of a key code, EDIT_BEEP for one the table does not know.
  static std::uint8_t translate(std::uint8_t keyCode);
  // The text that f·1-f·10, vf·1 and vf·2 (editing codes 20h-2Bh) type: all empty.
  static std::string_view functionKeyString(std::uint8_t editingCode);
  // The strings of f·1-f·10, as the key-label row shows them.
  static std::array<std::string_view, 10> keyLabels();
  // Puts the saved definitions back, only when they were loaded.
  void giveBack();
  bool loaded() const { return loaded_; }

 private:
  bool newLayout() const;

  platform::Machine& machine_;
  std::vector<std::uint8_t> saved_;
  bool loaded_ = false;
  bool loadedNewLayout_ = false;
};

}  // namespace kavrin::console
