// What the user's terminal can do, from its terminfo entry (ncurses' terminfo library, loaded the
// first time it is needed): the scrolling it offers, auto-wrap, cursor visibility and forms,
// colours and the other attributes, the bell, and the strings its keys send. A missing or unknown
// TERM, or a library that cannot be loaded, is taken as xterm, whose forms the default values hold. Cursor addressing and attributes are always sent in their ANSI forms,
// which every terminal with a cursor-addressing entry here takes; the entry only says whether the
// terminal has them at all.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::platform {

// A key string of the terminal's entry and the PC-98 key it stands for.
struct TerminalKey {
  std::string bytes;
  std::uint8_t scan;
};

struct TerminalCapabilities {
  bool fromEntry = false;        // read from a terminfo entry (false: xterm's forms)
  bool addressesCursor = true;   // cup: the terminal can put its cursor on any cell
  // Parameterised strings as terminfo writes them (expand() fills them in); empty when missing.
  std::string scrollingRegion = "\x1b[%i%p1%d;%p2%dr";  // csr
  std::string scrollUp = "\x1b[%p1%dS";                  // indn: n rows up at once
  std::string index = "\n";                              // ind: one row up at the region's bottom
  std::string autoWrapOff = "\x1b[?7l";                  // rmam
  std::string autoWrapOn = "\x1b[?7h";                   // smam
  // am without xenl and no rmam: writing the last column wraps at once, so the bottom-right cell
  // is never drawn (it would scroll the whole terminal).
  bool wrapsAtLastColumn = false;
  std::string cursorHidden = "\x1b[?25l";   // civis
  std::string cursorShown = "\x1b[?25h";    // cnorm, without the blinking it would stop
  std::string cursorForm = "\x1b[%p1%d q";  // Ss: 2 a steady block, 4 a steady underline
  // The terminal's own default form (Ss 0) where it has Ss; empty where it has none.
  std::string cursorFormReset = "\x1b[0 q";
  bool colours = true;    // eight colours or more (colors, setaf)
  bool reverse = true;    // rev
  bool underline = true;  // smul
  bool blink = true;      // blink
  std::string bell = "\a";  // bel
  std::vector<TerminalKey> keys;  // the entry's key strings, looked at before the xterm forms

  // True when the terminal scrolls a region of its rows itself (csr, and indn or ind).
  bool scrollsRegion() const { return !scrollingRegion.empty() && (!scrollUp.empty() || !index.empty()); }
};

// The capabilities of the terminal named `term` (the value of TERM, or null); `fd` is the
// terminal's descriptor or -1. Without a TERM, an entry for it or the library: xterm's.
TerminalCapabilities lookUpCapabilities(const char* term, int fd = -1);

// A parameterised capability string with its parameters filled in, padding left out.
std::string expand(std::string_view format, int first, int second = 0);

}  // namespace kavrin::platform
