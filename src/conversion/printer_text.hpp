// The printer's text mode: the bytes a printer that is not in binary mode gets for a text of the
// listing. Pure: bytes in, bytes out.
#pragma once

#include <string>
#include <string_view>

namespace kavrin::conversion {

// A printer in text mode breaks a line that reaches this column.
inline constexpr int PRINTER_COLUMNS = 80;

// Appends `text` and the printer's line end, CR LF, to `out` as the printer gets them: every CR
// with an LF after it (the LF that follows it is not sent again) and a line broken where it
// reaches the last column. The line end leaves the printer at its first column, where the next
// text starts.
void appendPrinterText(std::string_view text, std::string& out);

}  // namespace kavrin::conversion
