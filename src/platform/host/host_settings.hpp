// What the user's environment says to the host: the printers and serial ports behind the device
// names, the terminal's entry, codeset and key timing, the run as lines. The composition root
// reads the environment once, at start-up, into one value that it hands to the host's rooms;
// nothing below it reads the environment again, and a test sets the value as it likes without
// touching the process's environment. A child process (a printer command) gets the process's
// environment as it is.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavrin::platform {

struct EnvironmentVariable {
  const char* name;
  // What it sets, as --help tells it: lines without their indent, '\n' between them. Variables
  // next to each other with the same meaning are told together.
  std::string_view meaning;
};

namespace meaning {
inline constexpr std::string_view PRINTERS =
    "printer 1 to 3: a host path, or |command, a shell command\n"
    "that gets the listing on its standard input as it is;\n"
    "unset, printer 1 is lp where it is on PATH, given the text\n"
    "in UTF-8 and LPT1:BIN as a raw job";
inline constexpr std::string_view SERIAL_PORTS = "serial port 1 and 2: a tty (default /dev/ttyS0, /dev/ttyS1)";
inline constexpr std::string_view LOCALE = "the terminal's codeset: UTF-8, Shift_JIS or EUC-JP";
}  // namespace meaning

// Every variable the host reads, in the order --help and the manual tell them.
inline constexpr std::array<EnvironmentVariable, 13> ENVIRONMENT_VARIABLES = {{
    {"KAVRIN_LPT1", meaning::PRINTERS},
    {"KAVRIN_LPT2", meaning::PRINTERS},
    {"KAVRIN_LPT3", meaning::PRINTERS},
    {"KAVRIN_COM1", meaning::SERIAL_PORTS},
    {"KAVRIN_COM2", meaning::SERIAL_PORTS},
    {"KAVRIN_ESCDELAY",
     "milliseconds an Esc waits for the rest of a key sequence\n"
     "(default 100)"},
    {"LC_ALL", meaning::LOCALE},
    {"LC_CTYPE", meaning::LOCALE},
    {"LANG", meaning::LOCALE},
    {"TERM", "the terminal's terminfo entry (unset or unknown: an xterm)"},
    {"KAVRIN_AMBIWIDTH",
     "1 or 2: the columns the terminal gives an East Asian\n"
     "Ambiguous character (unset: asked at start)"},
    {"KAVRIN_PLAIN",
     "1: the run as lines, the screen not drawn; so it goes on a\n"
     "terminal that cannot place its cursor (TERM=dumb)"},
    {"PATH", "where printer 1's lp is looked for"},
}};

// One of the variables above, by its name: a name that is not there does not compile.
class SettingName {
 public:
  consteval SettingName(const char* name) : index_(indexOf(name)) {}
  std::size_t index() const { return index_; }

 private:
  static consteval std::size_t indexOf(std::string_view name) {
    for (std::size_t i = 0; i < ENVIRONMENT_VARIABLES.size(); ++i) {
      if (name == ENVIRONMENT_VARIABLES[i].name) return i;
    }
    throw "not a variable that the host reads";
  }
  std::size_t index_;
};

class HostSettings {
 public:
  // Nothing set: no printer, the default serial ports, no lp, an xterm, the locale's C.
  HostSettings() = default;
  // Each variable's value as `lookUp` finds it (null: unset).
  static HostSettings from(const std::function<const char*(const char* name)>& lookUp);

  // The value, or null where the variable is unset.
  const char* operator[](SettingName variable) const {
    const std::optional<std::string>& value = values_[variable.index()];
    return value ? value->c_str() : nullptr;
  }
  HostSettings& set(SettingName variable, std::string value) {
    values_[variable.index()] = std::move(value);
    return *this;
  }

 private:
  std::array<std::optional<std::string>, ENVIRONMENT_VARIABLES.size()> values_;
};

// What --help tells of the variables: each group's names, ", " between them, after two blanks,
// and its meaning below them, each line indented by `indent` blanks.
std::string environmentHelp(std::size_t indent);

}  // namespace kavrin::platform
