// A terminal that cannot draw the screen (TERM=dumb, an entry without cursor addressing) or a user
// who asks for lines (KAVRIN_PLAIN=1): the run goes as redirected standard input and output do
// (but that the progress row's lines come one to a line, see DosFileService::showsAsLines), and
// this is the text between the tool's Shift_JIS and the terminal's codeset on the way. Out,
// every character as the screen would show it, a line end as a line feed (the terminal's own
// output processing makes it CR LF) and no byte that could start an escape sequence; in, the
// line the terminal's own line editing gave, in Shift_JIS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/terminal/glyphs.hpp"
#include "platform/host/terminal/key_decoder.hpp"
#include "platform/host/terminal/terminal_capabilities.hpp"
#include "platform/host/terminal/terminal_codeset.hpp"

namespace kavrin::platform {

// Whether KAVRIN_PLAIN asks for the run as lines: "1" does; unset or anything else leaves it to
// the terminal's entry.
bool plainModeSetting(const char* setting);

// True when the run goes as lines on this terminal: asked for, or a terminal without cursor
// addressing.
bool runsAsLines(bool asked, const TerminalCapabilities& capabilities);

class PlainLines {
 public:
  // `keys` are the terminal's own key strings, swallowed as the key reader swallows them.
  explicit PlainLines(TerminalCodeset codeset, std::vector<TerminalKey> keys = {});

  // The terminal's bytes of `shiftJis`, standard output's bytes as the tool wrote them: a
  // double-byte character as the screen shows it, a single byte as its glyph (a control byte as
  // its picture or look-alike), TAB and BEL as themselves, CR, LF and CR LF as one LF. A lead byte
  // at the end waits for its partner in the next call. The tool's echo of a line typed here (the
  // first line that follows it) is left out: the terminal's own echo shows it already; a bell in
  // it still rings. Valid until the next call.
  std::string_view toTerminal(std::string_view shiftJis);
  // True when the last byte sent to the terminal left a line open.
  bool lineOpen() const { return lineOpen_; }

  // The Shift_JIS bytes of what the terminal's line discipline handed over: characters of the
  // terminal's codeset as the key reader reads them, Enter as CR, TAB, BS and Esc as their bytes;
  // other keys' sequences are dropped. A character without a Shift_JIS form becomes 00h, which
  // the line editor refuses with a beep, as it beeps for such a key. A character cut by the end of
  // `typed` is finished by the next call.
  std::string fromTerminal(std::string_view typed);

 private:
  void put(std::uint8_t b);

  SingleWidthGlyphs singles_;
  DoubleWidthGlyphs doubles_;
  KeyDecoder decoder_;
  std::string out_;
  std::optional<std::uint8_t> lead_;  // a lead byte whose partner has not come yet
  bool afterCr_ = false;              // the LF of a CR LF is already sent
  bool lineOpen_ = false;
  bool echoDue_ = false;              // a line was typed: the tool's echo of it comes next
  std::vector<KeyEvent> events_;
};

}  // namespace kavrin::platform
