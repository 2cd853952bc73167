// The terminal's bytes as PC-98 key events: a pure, incremental decoder. Text in the terminal's
// codeset becomes Shift_JIS: UTF-8 through CP932 (half-width katakana as single bytes), EUC-JP
// by its JIS code, Shift_JIS as it is; xterm and VT220 key sequences, with
// their Shift and Ctrl forms, become the keys of the PC-98 keyboard, and so do the key strings of
// the terminal's own terminfo entry, which are looked at first. State is kept between calls,
// so a sequence or a character split across two reads decodes the same. The lone-Esc timeout is
// the host's: it calls flushPending when no further byte came in time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/terminal/terminal_capabilities.hpp"
#include "platform/host/terminal/terminal_codeset.hpp"
#include "platform/machine/keyboard.hpp"

namespace kavrin::platform {

class KeyDecoder {
 public:
  // `keys` are the terminal's own key strings (its terminfo entry's), each of two bytes or more.
  explicit KeyDecoder(TerminalCodeset codeset = TerminalCodeset::UTF8, std::vector<TerminalKey> keys = {});
  ~KeyDecoder();
  KeyDecoder(const KeyDecoder&) = delete;
  KeyDecoder& operator=(const KeyDecoder&) = delete;

  // Decodes `bytes`, appending the finished key events to `out`. A typed character that has no
  // Shift_JIS form comes out as a SCAN_CHARACTER event with empty text: the host beeps for it.
  void feed(std::string_view bytes, std::vector<KeyEvent>& out);
  // True while an Esc or an unfinished sequence or character is held.
  bool hasPending() const;
  // The timeout ran out: a held lone Esc becomes the ESC key; an unfinished sequence is dropped.
  void flushPending(std::vector<KeyEvent>& out);
  // The terminal was asked for its cursor `count` times and has not answered yet: the next
  // `count` cursor-position reports (ESC [ row ; column R, ESC [ 1 ; 2 R that is Shift+F3
  // besides) are its late answers and dropped, until any key comes first.
  void dropLateReports(int count);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavrin::platform
