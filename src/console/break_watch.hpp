// What the console needs from the program frame: the break check between two asks for a key,
// and the break ending that a Ctrl-C typed at the prompt starts.
#pragma once

namespace kavrin::console {

class BreakWatch {
 public:
  virtual ~BreakWatch() = default;
  // Acts on a pending STOP-key press; does not return when there was one.
  virtual void checkBreak() = 0;
  // Ends the run as the STOP key does; never returns.
  [[noreturn]] virtual void breakEnding() = 0;
};

}  // namespace kavrin::console
