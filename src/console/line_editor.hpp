// LineEditor: reads the name of the listing with the PC-98 line editor: a prompt, one line typed
// and edited on the text screen, the line's bytes returned. From redirected standard input the
// line is read byte by byte up to its CR. The editing itself lives in line_editor.cpp, in one
// session object per readLine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/break_watch.hpp"
#include "console/key_table.hpp"
#include "console/text_screen.hpp"
#include "platform/machine/machine.hpp"

namespace kavrin::console {

inline constexpr std::size_t INPUT_LINE_LIMIT = 255;
inline constexpr std::size_t TYPE_AHEAD_SIZE = 16;

class LineEditor {
 public:
  LineEditor(platform::Machine& machine, TextScreen& screen, KeyTable& keyTable, BreakWatch& breakWatch)
      : machine_(machine), screen_(screen), keyTable_(keyTable), breakWatch_(breakWatch) {}

  // Shows the prompt as stored and returns the edited line (0-255 bytes, without the RETURN).
  // Failure code 62 when redirected standard input ends first; Ctrl-C ends the run as a break.
  std::string readLine(std::string_view prompt);

 private:
  platform::Machine& machine_;
  TextScreen& screen_;
  KeyTable& keyTable_;
  BreakWatch& breakWatch_;
};

}  // namespace kavrin::console
