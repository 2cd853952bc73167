/*
 * Emulates the controller's command protocol. A command decides whether the parameters after it
 * count, and a cursor read queues five answer bytes that are then read one by one. A cursor form
 * takes effect only whole, at its third parameter.
 */
#include "platform/machine/display.hpp"

namespace kavrin::platform {

std::uint8_t Display::gdcStatus() const {
  return static_cast<std::uint8_t>(GDC_STATUS_FIFO_EMPTY | (answer_.empty() ? 0 : GDC_STATUS_DATA_READY));
}

void Display::gdcCommand(std::uint8_t command) {
  command_ = command;
  pendingForm_.clear();
  if (command == GDC_CURSOR_READ) {
    // Cursor read: the address (low, middle, high) and two dot-address bytes.
    answer_.clear();
    answer_.push_back(static_cast<std::uint8_t>(cursorCell_ & 0xFF));
    answer_.push_back(static_cast<std::uint8_t>((cursorCell_ >> 8) & 0xFF));
    answer_.push_back(0);
    answer_.push_back(0);
    answer_.push_back(0);
  }
}

void Display::gdcParameter(std::uint8_t parameter) {
  if (command_ != GDC_CURSOR_FORM) return;
  pendingForm_.push_back(parameter);
  if (pendingForm_.size() == 3) {
    form_ = pendingForm_;
    pendingForm_.clear();
  }
}

std::uint8_t Display::gdcRead() {
  if (answer_.empty()) return 0;
  const std::uint8_t b = answer_.front();
  answer_.pop_front();
  return b;
}

// Byte 0 holds the shown bit and the line count less one, byte 1 the top line. 8Fh with top 14
// gives 16 lines and 14 >= 14, an underline; top 0 is a block.
CursorShape Display::cursorShape() const {
  if (form_.size() < 3 || (form_[0] & 0x80) == 0) return CursorShape::HIDDEN;
  const int lines = (form_[0] & 0x1F) + 1;
  const int top = form_[1] & 0x1F;
  if (top >= lines) return CursorShape::HIDDEN;
  return top >= lines - 2 - (lines > 16 ? 2 : 0) && top > 0 ? CursorShape::UNDERLINE : CursorShape::BLOCK;
}

}  // namespace kavrin::platform
