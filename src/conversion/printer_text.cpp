#include "conversion/printer_text.hpp"

#include <algorithm>

namespace kavrin::conversion {

namespace {

struct PrintHead {
  int column = 0;
  bool afterCr = false;  // the last byte was a CR, sent as CR LF
};

// The bytes between two line ends go in whole runs.
void print(std::string_view bytes, PrintHead& head, std::string& out) {
  while (!bytes.empty()) {
    const char c = bytes.front();
    if (c == '\r' || c == '\n') {
      const bool lfSent = head.afterCr;
      head.afterCr = c == '\r';
      if (c == '\r') {
        out += "\r\n";
        head.column = 0;
      } else if (!lfSent) {
        out += c;
      }
      bytes.remove_prefix(1);
      continue;
    }
    head.afterCr = false;
    if (head.column == PRINTER_COLUMNS) {
      out += "\r\n";
      head.column = 0;
    }
    // Two scans for one byte each beat one scan for either.
    const std::size_t run = std::min({bytes.find('\r'), bytes.find('\n'), bytes.size(),
                                      static_cast<std::size_t>(PRINTER_COLUMNS - head.column)});
    out.append(bytes.substr(0, run));
    head.column += static_cast<int>(run);
    bytes.remove_prefix(run);
  }
}

}  // namespace

void appendPrinterText(std::string_view text, std::string& out) {
  PrintHead head;
  print(text, head, out);
  print("\r\n", head, out);
}

}  // namespace kavrin::conversion
