// The PC-98 display: the CRT BIOS (interrupt 18h) text mode and cursor, and the text display
// controller (GDC, ports 60h and 62h) with its cursor-read and cursor-form commands.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace kavrin::platform {

inline constexpr std::uint8_t TEXT_MODE_20_LINES = 0x01;
inline constexpr std::uint8_t TEXT_MODE_40_COLUMNS = 0x02;

inline constexpr std::uint8_t GDC_STATUS_DATA_READY = 0x01;
inline constexpr std::uint8_t GDC_STATUS_FIFO_EMPTY = 0x04;
inline constexpr std::uint8_t GDC_CURSOR_READ = 0xE0;
inline constexpr std::uint8_t GDC_CURSOR_FORM = 0x4B;

enum class CursorShape : std::uint8_t { BLOCK, UNDERLINE, HIDDEN };

class Display {
 public:
  // int 18h, 0Bh: the text mode byte (bit 0 20 lines, bit 1 40 columns).
  std::uint8_t crtGetMode() const { return mode_; }
  // int 18h, 0Ah.
  void crtSetMode(std::uint8_t mode) { mode_ = mode; }
  // int 18h, 0Ch / 0Dh.
  void crtStartText() { textOn_ = true; }
  void crtStopText() { textOn_ = false; }
  // int 18h, 40h / 41h.
  void crtStartGraphics() { graphicsOn_ = true; }
  void crtStopGraphics() { graphicsOn_ = false; }
  // int 18h, 13h: DX is the cell's byte offset in text memory.
  void crtSetCursor(std::uint16_t byteOffset) { cursorCell_ = byteOffset / 2; }

  // Port 60h read.
  std::uint8_t gdcStatus() const;
  // Port 62h write: a command; port 60h write: its parameters; port 62h read: answer bytes.
  void gdcCommand(std::uint8_t command);
  void gdcParameter(std::uint8_t parameter);
  std::uint8_t gdcRead();

  int rows() const { return (mode_ & TEXT_MODE_20_LINES) != 0 ? 20 : 25; }
  bool textOn() const { return textOn_; }
  bool graphicsOn() const { return graphicsOn_; }
  // The hardware cursor's cell index (row-major, 80 per row).
  int cursorCell() const { return cursorCell_; }
  void setCursorCell(int cell) { cursorCell_ = cell; }
  CursorShape cursorShape() const;
  // The raw cursor-form bytes last sent with 4Bh.
  const std::vector<std::uint8_t>& cursorForm() const { return form_; }

 private:
  std::uint8_t mode_ = 0;
  bool textOn_ = true;
  bool graphicsOn_ = false;
  int cursorCell_ = 0;
  std::uint8_t command_ = 0;
  std::vector<std::uint8_t> pendingForm_;
  std::vector<std::uint8_t> form_{0x8F, 0x00, 0x7B};
  std::deque<std::uint8_t> answer_;
};

}  // namespace kavrin::platform
