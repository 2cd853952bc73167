#include "platform/host/terminal/terminal_capabilities.hpp"

#include <dlfcn.h>
#include <term.h>
// term.h names every capability as a macro too; the ones that clash with this file's words go.
#undef bell
#undef lines
#undef columns

#include <array>
#include <optional>

#include "platform/host/terminal/terminfo_calls.hpp"
#include "platform/machine/keyboard.hpp"

namespace kavrin::platform {

namespace {

// The terminfo library's calls, term.h's declarations their types. The library is loaded the
// first time a terminal's entry or a parameterised string is asked for, not linked: a run without
// a terminal (redirected, in a pipe) never has the dynamic loader map and relocate it at start-up.
struct Terminfo {
#define KAVRIN_TERMINFO_POINTER(name) decltype(&::name) name = nullptr;
  KAVRIN_TERMINFO_CALLS(KAVRIN_TERMINFO_POINTER)
#undef KAVRIN_TERMINFO_POINTER
};

// The library with every call found, loaded once; null where it cannot be loaded or lacks a call.
// The terminal is then one without an entry, as for a TERM the library does not know.
const Terminfo* terminfo() {
  static const std::optional<Terminfo> loaded = []() -> std::optional<Terminfo> {
    void* const library = ::dlopen(KAVRIN_TERMINFO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    Terminfo calls;
    bool complete = true;
#define KAVRIN_TERMINFO_LOOKUP(name) \
  calls.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
  complete = complete && calls.name != nullptr;
    KAVRIN_TERMINFO_CALLS(KAVRIN_TERMINFO_LOOKUP)
#undef KAVRIN_TERMINFO_LOOKUP
    if (!complete) {
      ::dlclose(library);
      return std::nullopt;
    }
    return calls;
  }();
  return loaded ? &*loaded : nullptr;
}

// Without the library, the only parameterised strings there are are the xterm forms of
// TerminalCapabilities' defaults: %i (both parameters one up), %p1 or %p2 pushed, %d the one
// pushed in decimal, %% a percent sign. Any other form gives nothing, as the library gives for a
// string it cannot read.
std::string expandDefaultForm(std::string_view format, int first, int second) {
  std::array<int, 2> parameters = {first, second};
  int pushed = 0;
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    const char op = ++i < format.size() ? format[i] : '\0';
    if (op == '%') {
      out.push_back('%');
    } else if (op == 'i') {
      ++parameters[0];
      ++parameters[1];
    } else if (op == 'p' && i + 1 < format.size() && (format[i + 1] == '1' || format[i + 1] == '2')) {
      pushed = parameters[format[++i] == '1' ? 0 : 1];
    } else if (op == 'd') {
      out.append(std::to_string(pushed));
    } else {
      return {};
    }
  }
  return out;
}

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
std::string stringOf(const Terminfo& library, const char* name) {
  const char* value = library.tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

bool flagOf(const Terminfo& library, const char* name) { return library.tigetflag(name) > 0; }

}  // namespace

std::string expand(std::string_view format, int first, int second) {
  const Terminfo* const library = terminfo();
  if (library == nullptr) return expandDefaultForm(format, first, second);
  const std::string text(format);
  const char* expanded = library->tiparm(text.c_str(), first, second);
  return expanded == nullptr ? std::string() : withoutPadding(expanded);
}

TerminalCapabilities lookUpCapabilities(const char* term, int fd) {
  TerminalCapabilities c;
  if (term == nullptr || *term == '\0') return c;
  const Terminfo* const library = terminfo();
  if (library == nullptr) return c;
  const Terminfo& t = *library;
  int error = 0;
  // The entry becomes the library's current terminal only for the time of the lookup.
  TERMINAL* const before = t.set_curterm(nullptr);
  if (t.setupterm(term, fd, &error) != 0 || error != 1) {
    t.set_curterm(before);
    return c;
  }
  c.fromEntry = true;
  c.addressesCursor = !stringOf(t, "cup").empty();
  c.scrollingRegion = stringOf(t, "csr");
  c.scrollUp = stringOf(t, "indn");
  c.index = withoutPadding(stringOf(t, "ind"));
  c.autoWrapOff = withoutPadding(stringOf(t, "rmam"));
  c.autoWrapOn = withoutPadding(stringOf(t, "smam"));
  c.wrapsAtLastColumn = flagOf(t, "am") && !flagOf(t, "xenl") && c.autoWrapOff.empty();
  c.cursorHidden = withoutPadding(stringOf(t, "civis"));
  c.cursorShown = withoutBlinkOff(withoutPadding(stringOf(t, "cnorm")));
  c.cursorForm = stringOf(t, "Ss");
  // Not the entry's Se: the xterm entries' is a steady block, whatever form the user had. The
  // terminal's own default form is the nearest to it that can be known.
  if (c.cursorForm.empty()) c.cursorFormReset.clear();
  c.colours = t.tigetnum("colors") >= 8 && !stringOf(t, "setaf").empty();
  c.reverse = !stringOf(t, "rev").empty();
  c.underline = !stringOf(t, "smul").empty();
  c.blink = !stringOf(t, "blink").empty();
  c.bell = withoutPadding(stringOf(t, "bel"));
  for (const KeyName& key : KEY_NAMES) {
    std::string bytes = stringOf(t, key.name);
    // A key of one byte is left to the control bytes' own meaning (kbs is BS either way): a
    // terminal whose Down is LF would otherwise turn an Enter typed ahead into Down. A key
    // string that starts with a printable byte would take that character from the typist.
    const bool sequence = bytes.size() > 1 && (static_cast<unsigned char>(bytes[0]) < 0x20 || bytes[0] == 0x7F);
    if (sequence) c.keys.push_back(TerminalKey{std::move(bytes), key.scan});
  }
  t.del_curterm(t.set_curterm(before));
  return c;
}

}  // namespace kavrin::platform
