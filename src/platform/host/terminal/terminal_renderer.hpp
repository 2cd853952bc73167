// Text memory as a terminal sees it: an update, the escape sequences and text in the terminal's
// codeset that bring the terminal from what it shows now (a shadow copy) to the machine's screen. Pure: no I/O, so
// a terminal test double can parse its output. Only changed cells are sent, both halves of a
// double-width character together; the current attribute and cursor are cached.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/terminal/terminal_capabilities.hpp"
#include "platform/host/terminal/terminal_codeset.hpp"
#include "platform/machine/display.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::platform {

// What one update shows.
struct ScreenState {
  const TextMemory& memory;
  int rows;             // 25 or 20: the text rows shown
  int cursorCell;       // the hardware cursor, row-major, 80 cells per row
  CursorShape shape;    // block, underline or hidden
  bool cursorShown;     // the console's own cursor switch (ESC [>5h / [>5l)
};

class TerminalRenderer {
 public:
  // `capabilities` say which of its sequences the terminal takes; `ambiguousWide` that it draws
  // East Asian Ambiguous characters two columns wide.
  explicit TerminalRenderer(TerminalCodeset codeset = TerminalCodeset::UTF8, TerminalCapabilities capabilities = {},
                            bool ambiguousWide = false);
  ~TerminalRenderer();
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // The bytes that bring a terminal of the given size to `state`, then `bells` times the
  // terminal's bell, after every cell and the cursor; empty when nothing changed and no bell rings.
  // Text memory lies top-left; what does not fit is clipped, never wrapped. The view is of the
  // renderer's own buffer and holds until the next update.
  std::string_view update(const ScreenState& state, int terminalRows, int terminalColumns, std::size_t bells = 0);
  // The text rows (index row - 1) whose words the last update found changed since the one before
  // (every row in view after a repaint or a scroll): the rows a caller that keeps its own facts
  // about text memory's rows in view must look at again. Rows out of view are never marked.
  [[nodiscard]] const std::array<bool, TEXT_ROWS>& changedRows() const;
  // The next update repaints every cell (after a resize, or when the terminal's contents are unknown).
  void invalidate();
  // The text row that the last update showed in the terminal's top row.
  [[nodiscard]] int topRow() const;
  // From the next update on, ambiguous-width characters are drawn for a terminal that makes them
  // two columns wide (true) or one; the next update repaints every cell.
  void setAmbiguousWide(bool wide);

  // Sent once when the tool takes the terminal: auto-wrap off, where the terminal can.
  [[nodiscard]] std::string_view enter() const;
  // Sent on every way out: attributes reset, cursor shown in its normal form, auto-wrap on.
  [[nodiscard]] std::string_view leave() const;
  // enter() and leave() of an xterm, the terminal taken when TERM names none.
  static std::string_view enterSequence();
  static std::string_view leaveSequence();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavrin::platform
