/*
 * Reads a row of emulated text memory back as Shift_JIS, and builds 256-byte list records for
 * tests to feed in.
 */
#include "tool.hpp"

namespace kavrin::testing {

std::string Kavrin::row(int r) const {
  std::string bytes;
  const auto& memory = machine.textMemory();
  for (int c = 1; c <= 80; ++c) {
    const std::uint16_t w = memory.characters[static_cast<std::size_t>(platform::TextMemory::cell(r, c))];
    if ((w & 0xFF00) == 0) {
      bytes += static_cast<char>(w & 0xFF);
    } else if ((w & 0x80) == 0) {
      // A cell with bit 7 set adds nothing, since its partner already gave both bytes.
      const auto sjis = platform::leftWordToSjis(w);
      bytes += static_cast<char>(sjis[0]);
      bytes += static_cast<char>(sjis[1]);
    }
  }
  while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  return bytes;
}

std::string record(std::string_view filename, std::string_view size, std::string_view date, std::string_view call,
                   std::string_view subject, char fill) {
  std::string r(256, fill);
  const auto put = [&](std::size_t offset, std::size_t width, std::string_view text) {
    // Cut or padded to exactly width, so replace never shifts later fields: size "1234" becomes
    // "1234" plus two blanks.
    std::string field(text.substr(0, width));
    field.resize(width, ' ');
    r.replace(offset, width, field);
  };
  put(0, 12, filename);
  put(12, 34, subject);
  put(46, 6, call);
  put(52, 8, date);
  put(60, 6, size);
  // Bytes 66 to 255 still hold fill.
  return r;
}

}  // namespace kavrin::testing
