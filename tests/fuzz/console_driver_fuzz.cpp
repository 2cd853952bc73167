// The DOS console fed any bytes and escape sequences (direct and fast console output): its cursor
// stays on a cell of the screen, the hardware cursor with it, and both halves of every
// double-width character stand together. The same bytes also spell a run of whole characters,
// controls and sequences, which a small model of the console's cursor follows: where each one
// moves the cursor, and where each character lands.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <string>

#include "fuzz_checks.hpp"
#include "tool.hpp"

namespace {

using kavrin::fuzz::require;
using kavrin::platform::TEXT_COLUMNS;

// What the model's runs are spelled with.
constexpr std::array<std::string_view, 14> MODEL_PIECES = {
    "A", "z", "\x82\xA0",  // a character and a double-width one (あ)
    "\b", "\t", "\n", "\r", "\x1A", "\x1E",  // back, tab, line feed, return, clear, home
    "\x1b[2J", "\x1b[K", "\x1b[>1h", "\x1b[>1l",  // clear, erase the line, the key-label row off, on
    "\x1b[",  // the start of a cursor move: ESC [ row ; column H, numbers from the bytes after it
};

// The console's cursor by the rules.
struct CursorModel {
  int rows;
  int row;
  int column;
  bool labelRow = true;  // the bottom row holds the key labels and takes no text
  int lastRow() const { return rows - (labelRow ? 1 : 0); }
  // A line feed on the last text row (or below it) scrolls the text rows up: true then.
  bool lineFeed() {
    const bool scrolls = row >= lastRow();
    row = scrolls ? lastRow() : row + 1;
    return scrolls;
  }
  // Puts a character of `width` columns: the cell it stands on afterwards (row 0: scrolled off).
  std::pair<int, int> put(int width) {
    if (column + width - 1 > TEXT_COLUMNS) {
      column = 1;
      lineFeed();
    }
    std::pair<int, int> at{row, column};
    column += width;
    if (column > TEXT_COLUMNS) {
      // Written in the last column, the character wraps the cursor at once.
      column = 1;
      if (lineFeed() && at.first <= lastRow()) --at.first;
    }
    return at;
  }
};

void checkAgainstModel(FuzzedDataProvider& in, kavrin::testing::Tool& tool, bool direct) {
  auto& machine = tool.machine;
  auto& console = machine.consoleDriver();
  CursorModel model{machine.display().rows(), console.row(), console.column()};
  const auto send = [&](std::string_view bytes) {
    for (const char c : bytes) direct ? machine.directOutput(static_cast<std::uint8_t>(c)) : machine.fastOutput(static_cast<std::uint8_t>(c));
  };
  const auto wordAt = [&](std::pair<int, int> at) {
    return machine.textMemory().characters[static_cast<std::size_t>(kavrin::platform::TextMemory::cell(at.first, at.second))];
  };
  while (in.remaining_bytes() > 0) {
    const std::string_view piece = MODEL_PIECES[in.ConsumeIntegralInRange<std::size_t>(0, MODEL_PIECES.size() - 1)];
    send(piece);
    if (piece == "A" || piece == "z") {
      const auto at = model.put(1);
      require(at.first == 0 || wordAt(at) == static_cast<std::uint8_t>(piece[0]), "a character lands on the cursor's cell");
    } else if (piece == "\x82\xA0") {
      const auto at = model.put(2);
      require(at.first == 0 || ((wordAt(at) & 0xFF00) != 0 && wordAt({at.first, at.second + 1}) == (wordAt(at) | 0x0080)),
              "a double-width character lands on the cursor's two cells");
    } else if (piece == "\b") {
      model.column = std::max(model.column - 1, 1);
    } else if (piece == "\t") {
      do model.put(1);
      while ((model.column - 1) % kavrin::platform::TAB_WIDTH != 0);
    } else if (piece == "\n") {
      model.lineFeed();
    } else if (piece == "\r") {
      model.column = 1;
    } else if (piece == "\x1A" || piece == "\x1E" || piece == "\x1b[2J") {
      model.row = model.column = 1;
    } else if (piece == "\x1b[>1h" || piece == "\x1b[>1l") {
      model.labelRow = piece == "\x1b[>1l";
    } else if (piece == "\x1b[") {
      const int row = in.ConsumeIntegralInRange(0, 99);
      const int column = in.ConsumeIntegralInRange(0, 99);
      const bool both = in.ConsumeBool();
      send(std::to_string(row));
      if (both) send(";" + std::to_string(column));
      send("H");
      model.row = std::clamp(row == 0 ? 1 : row, 1, model.rows);
      model.column = both ? std::clamp(column == 0 ? 1 : column, 1, TEXT_COLUMNS) : 1;
    }
    require(console.row() == model.row && console.column() == model.column, "the cursor moves as the model's");
    require(machine.display().cursorCell() == kavrin::platform::TextMemory::cell(model.row, model.column),
            "the hardware cursor stands on the console's cell");
  }
  kavrin::fuzz::requireHalvesPaired(machine.textMemory());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool twentyLines = in.ConsumeBool();
  const bool direct = in.ConsumeBool();
  const std::string bytes = in.ConsumeRandomLengthString(4096);
  {
    kavrin::testing::Tool tool;
    auto& machine = tool.machine;
    if (twentyLines) machine.display().crtSetMode(kavrin::platform::TEXT_MODE_20_LINES);
    auto& console = machine.consoleDriver();
    const int rows = machine.display().rows();
    for (const char c : bytes) {
      const auto byte = static_cast<std::uint8_t>(c);
      const int rowBefore = console.row();
      direct ? machine.directOutput(byte) : machine.fastOutput(byte);
      require(console.row() >= 1 && console.row() <= rows, "the console's row is on the screen");
      require(console.column() >= 1 && console.column() <= TEXT_COLUMNS, "the console's column is on the screen");
      const int cell = machine.display().cursorCell();
      require(cell >= 0 && cell < rows * TEXT_COLUMNS, "the hardware cursor is on a cell");
      // A byte writes on the console's row; clearing and scrolling move whole rows.
      kavrin::fuzz::requireHalvesPaired(machine.textMemory(), rowBefore);
      kavrin::fuzz::requireHalvesPaired(machine.textMemory(), console.row());
    }
    kavrin::fuzz::requireHalvesPaired(machine.textMemory());
  }
  kavrin::testing::Tool tool;
  if (twentyLines) tool.machine.display().crtSetMode(kavrin::platform::TEXT_MODE_20_LINES);
  checkAgainstModel(in, tool, direct);
  return 0;
}
