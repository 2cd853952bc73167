#include "platform/host/terminal/terminal_capabilities.hpp"

#include <term.h>
// term.h names every capability as a macro too; the ones that clash with this file's words go.
#undef bell
#undef lines
#undef columns

#include <array>

#include "platform/machine/keyboard.hpp"

namespace kavrin::platform {

namespace {

// The terminfo names of the PC keys that stand for PC-98 keys (F12 the STOP key, End HELP, Page
// Up ROLL DOWN, Page Down ROLL UP).
struct KeyName {
  const char* name;
  std::uint8_t scan;
};
constexpr std::uint8_t functionKey(int n) { return static_cast<std::uint8_t>(SCAN_F1 + n - 1); }
constexpr std::array<KeyName, 23> KEY_NAMES = {{
    {"kbs", SCAN_BS},        {"kf1", functionKey(1)},  {"kf2", functionKey(2)},   {"kf3", functionKey(3)},
    {"kf4", functionKey(4)}, {"kf5", functionKey(5)},  {"kf6", functionKey(6)},   {"kf7", functionKey(7)},
    {"kf8", functionKey(8)}, {"kf9", functionKey(9)},  {"kf10", functionKey(10)}, {"kf11", SCAN_VF1},
    {"kf12", SCAN_STOP},     {"kich1", SCAN_INS},      {"kdch1", SCAN_DEL},       {"khome", SCAN_HOME_CLR},
    {"kend", SCAN_HELP},     {"kcuu1", SCAN_UP},       {"kcud1", SCAN_DOWN},      {"kcub1", SCAN_LEFT},
    {"kcuf1", SCAN_RIGHT},   {"kpp", SCAN_ROLL_DOWN},  {"knp", SCAN_ROLL_UP},
}};

// Delays ($<5>, $<2*/>) are for terminals on slow serial lines; a terminal emulator needs none.
std::string withoutPadding(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '<') {
      const std::size_t close = text.find('>', i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The xterm entries' cnorm stops the cursor blinking (ESC [ ? 12 l) as it shows it. Whether it
// blinked before the run cannot be asked, so the run leaves the blinking as it found it.
std::string withoutBlinkOff(std::string shown) {
  constexpr std::string_view BLINK_OFF = "\x1b[?12l";
  for (std::size_t at = shown.find(BLINK_OFF); at != std::string::npos; at = shown.find(BLINK_OFF, at)) {
    shown.erase(at, BLINK_OFF.size());
  }
  return shown;
}

// The string capability `name` of the current entry; empty when it has none.
std::string stringOf(const char* name) {
  const char* value = ::tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

bool flagOf(const char* name) { return ::tigetflag(name) > 0; }

}  // namespace

std::string expand(std::string_view format, int first, int second) {
  const std::string text(format);
  const char* expanded = ::tiparm(text.c_str(), first, second);
  return expanded == nullptr ? std::string() : withoutPadding(expanded);
}

TerminalCapabilities lookUpCapabilities(const char* term, int fd) {
  TerminalCapabilities c;
  if (term == nullptr || *term == '\0') return c;
  int error = 0;
  // The entry becomes the library's current terminal only for the time of the lookup.
  TERMINAL* const before = ::cur_term;
  if (::setupterm(term, fd, &error) != 0 || error != 1) {
    ::set_curterm(before);
    return c;
  }
  c.fromEntry = true;
  c.addressesCursor = !stringOf("cup").empty();
  c.scrollingRegion = stringOf("csr");
  c.scrollUp = stringOf("indn");
  c.index = withoutPadding(stringOf("ind"));
  c.autoWrapOff = withoutPadding(stringOf("rmam"));
  c.autoWrapOn = withoutPadding(stringOf("smam"));
  c.wrapsAtLastColumn = flagOf("am") && !flagOf("xenl") && c.autoWrapOff.empty();
  c.cursorHidden = withoutPadding(stringOf("civis"));
  c.cursorShown = withoutBlinkOff(withoutPadding(stringOf("cnorm")));
  c.cursorForm = stringOf("Ss");
  // Not the entry's Se: the xterm entries' is a steady block, whatever form the user had. The
  // terminal's own default form is the nearest to it that can be known.
  if (c.cursorForm.empty()) c.cursorFormReset.clear();
  c.colours = ::tigetnum("colors") >= 8 && !stringOf("setaf").empty();
  c.reverse = !stringOf("rev").empty();
  c.underline = !stringOf("smul").empty();
  c.blink = !stringOf("blink").empty();
  c.bell = withoutPadding(stringOf("bel"));
  for (const KeyName& key : KEY_NAMES) {
    std::string bytes = stringOf(key.name);
    // A key of one byte is left to the control bytes' own meaning (kbs is BS either way): a
    // terminal whose Down is LF would otherwise turn an Enter typed ahead into Down. A key
    // string that starts with a printable byte would take that character from the typist.
    const bool sequence = bytes.size() > 1 && (static_cast<unsigned char>(bytes[0]) < 0x20 || bytes[0] == 0x7F);
    if (sequence) c.keys.push_back(TerminalKey{std::move(bytes), key.scan});
  }
  ::del_curterm(::cur_term);
  ::set_curterm(before);
  return c;
}

}  // namespace kavrin::platform
