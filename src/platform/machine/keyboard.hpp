// The PC-98 keyboard as the tool sees it: key events with PC-98 scan codes pass first through a
// replaceable interrupt hook (interrupt 09h, where the STOP-key watch sits) and then through the
// platform's handler, which types the bytes of the key definitions in force into the DOS
// type-ahead buffer. Key definitions are read and loaded through the DOS extension (int DCh).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace kavrin::platform {

// PC-98 scan codes.
inline constexpr std::uint8_t SCAN_ESC = 0x00;
inline constexpr std::uint8_t SCAN_BS = 0x0E;
inline constexpr std::uint8_t SCAN_TAB = 0x0F;
inline constexpr std::uint8_t SCAN_RETURN = 0x1C;
inline constexpr std::uint8_t SCAN_ROLL_UP = 0x36;
inline constexpr std::uint8_t SCAN_ROLL_DOWN = 0x37;
inline constexpr std::uint8_t SCAN_INS = 0x38;
inline constexpr std::uint8_t SCAN_DEL = 0x39;
inline constexpr std::uint8_t SCAN_UP = 0x3A;
inline constexpr std::uint8_t SCAN_LEFT = 0x3B;
inline constexpr std::uint8_t SCAN_RIGHT = 0x3C;
inline constexpr std::uint8_t SCAN_DOWN = 0x3D;
inline constexpr std::uint8_t SCAN_HOME_CLR = 0x3E;
inline constexpr std::uint8_t SCAN_HELP = 0x3F;
inline constexpr std::uint8_t SCAN_VF1 = 0x52;  // vf·1 to vf·5: 52h-56h
inline constexpr std::uint8_t SCAN_STOP = 0x60;
inline constexpr std::uint8_t SCAN_F1 = 0x62;  // f·1 to f·10: 62h-6Bh
// Not a PC-98 key: a typed character (ASCII, kana or a kanji from the input method), whose
// Shift_JIS bytes the event carries.
inline constexpr std::uint8_t SCAN_CHARACTER = 0x7F;

struct KeyEvent {
  std::uint8_t scanCode = SCAN_CHARACTER;
  bool shift = false;
  bool ctrl = false;
  std::string text;  // the bytes of a typed character; empty for a special key

  static KeyEvent key(std::uint8_t scan, bool withShift = false, bool withCtrl = false) {
    return KeyEvent{scan, withShift, withCtrl, {}};
  }
  static KeyEvent character(std::string bytes) { return KeyEvent{SCAN_CHARACTER, false, false, std::move(bytes)}; }
  bool operator==(const KeyEvent&) const = default;
};

// Interrupt 09h: sees every key press first; returns true when it took the key for itself.
class KeyboardHook {
 public:
  virtual ~KeyboardHook() = default;
  virtual bool onKeyPress(const KeyEvent& event) = 0;
};

// Sizes of the two key-definition layouts of the DOS extension.
inline constexpr std::size_t KEY_DEFINITIONS_SIZE = 786;      // DOS 3.30 and later
inline constexpr std::size_t KEY_DEFINITIONS_SIZE_OLD = 386;  // older
inline constexpr std::size_t FUNCTION_KEY_FIELD = 16;
inline constexpr std::size_t EDITING_KEY_FIELD = 6;

class Keyboard {
 public:
  Keyboard();

  // A key press from the outside (the host terminal, or a test script).
  void press(const KeyEvent& event);

  // Interrupt 09h vector: the hook in force, nullptr for the platform's alone.
  KeyboardHook* hook() const { return hook_; }
  void setHook(KeyboardHook* hook) { hook_ = hook; }

  // DOS type-ahead buffer.
  bool hasTypeAhead() const { return !typeAhead_.empty(); }
  std::optional<std::uint8_t> takeTypeAhead();
  void flushTypeAhead() { typeAhead_.clear(); }

  // int DCh, CL = 0Ch: all key definitions in the layout that AX selects (00FFh: 786 bytes,
  // 0000h: 386 bytes).
  std::vector<std::uint8_t> readKeyDefinitions(std::uint16_t ax) const;
  // int DCh, CL = 0Dh: load definitions in the layout that AX selects.
  void loadKeyDefinitions(std::uint16_t ax, const std::vector<std::uint8_t>& table);
  // int DCh, CL = 0Fh: recorded only; what it does belongs to the platform.
  void keyControl(std::uint16_t ax) { controlCalls_.push_back(ax); }
  const std::vector<std::uint16_t>& keyControlCalls() const { return controlCalls_; }

  // The definitions in force, in the 786-byte layout.
  const std::array<std::uint8_t, KEY_DEFINITIONS_SIZE>& definitions() const { return definitions_; }

 private:
  std::string bytesFor(const KeyEvent& event) const;

  KeyboardHook* hook_ = nullptr;
  std::deque<std::uint8_t> typeAhead_;
  std::array<std::uint8_t, KEY_DEFINITIONS_SIZE> definitions_{};
  std::vector<std::uint16_t> controlCalls_;
};

}  // namespace kavrin::platform
