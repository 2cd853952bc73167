// The text screen fed any texts, bytes, cursor moves, colours and key-label switches: the cursor
// stays on the screen (column 81 only as the pending wrap), the hardware cursor on a cell of it,
// and both halves of every double-width character stand together. A second screen is given the
// same operations and looked at only now and then, so that the texts it holds back meet every
// operation: whenever it is looked at, it shows what the first one does. The two run the same
// code, so texts are also checked against what they are: half of the texts shown with showText
// are made printable ASCII that fits on the cursor's row, and text memory then holds those bytes
// from the cursor's cell on, in the screen's attribute.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>

#include "fuzz_checks.hpp"
#include "tool.hpp"

namespace {

using kavrin::fuzz::require;
using kavrin::testing::Tool;

constexpr std::array<std::string_view, 10> LABELS = {"A", "\x83\x41", "CC", "", "\x81", "x", "y", "z", "\x88\x9F\x88\x9F", "10"};

void requireSound(Tool& tool) {
  const auto& screen = tool.screen;
  require(screen.row() >= 1 && screen.row() <= screen.rows(), "the cursor row is on the screen");
  require(screen.column() >= 1 && screen.column() <= kavrin::console::SCREEN_COLUMNS + 1, "the cursor column is on the screen");
  const int cell = tool.machine.display().cursorCell();
  require(cell >= 0 && cell < screen.rows() * kavrin::platform::TEXT_COLUMNS, "the hardware cursor is on a cell");
  kavrin::fuzz::requireHalvesPaired(tool.machine.textMemory());
}

void requireSame(Tool& seen, Tool& held) {
  const auto& a = seen.machine.textMemory();
  const auto& b = held.machine.textMemory();
  require(a.characters == b.characters && a.attributes == b.attributes, "held-back text shows as written at once");
  require(seen.machine.display().cursorCell() == held.machine.display().cursorCell() &&
              seen.screen.row() == held.screen.row() && seen.screen.column() == held.screen.column(),
          "held-back text moves the cursor as written at once");
}

// The text as printable ASCII (20h-7Eh), cut to what fits from `column` to the end of the row.
std::string printableFitting(std::string_view text, int column) {
  std::string printable;
  for (const char c : text.substr(0, static_cast<std::size_t>(kavrin::console::SCREEN_COLUMNS - column + 1))) {
    printable += kavrin::fuzz::printableAscii(static_cast<std::uint8_t>(c));
  }
  return printable;
}

void requireShownFrom(Tool& tool, std::string_view text, int row, int column) {
  const auto& memory = tool.machine.textMemory();
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto cell = static_cast<std::size_t>(kavrin::platform::TextMemory::cell(row, column + static_cast<int>(k)));
    require(memory.characters[cell] == static_cast<std::uint8_t>(text[k]), "printable ASCII shown is in text memory from the cursor on");
    require((memory.attributes[cell] & 0xFF) == tool.screen.outputAttribute(), "printable ASCII shown takes the screen's attribute");
  }
  require(tool.screen.row() == row && tool.screen.column() == column + static_cast<int>(text.size()),
          "printable ASCII shown moves the cursor past it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Tool tool;
  Tool held;
  if (in.ConsumeBool()) {
    tool.machine.display().crtSetMode(kavrin::platform::TEXT_MODE_20_LINES);
    held.machine.display().crtSetMode(kavrin::platform::TEXT_MODE_20_LINES);
  }
  tool.screen.setUpScreen();
  held.screen.setUpScreen();
  for (int operations = 1; in.remaining_bytes() > 0; ++operations) {
    const int operation = in.ConsumeIntegralInRange(0, 8);
    std::string text;
    if (operation <= 1) text = in.ConsumeRandomLengthString(160);
    const auto byte = in.ConsumeIntegral<std::uint8_t>();
    const int first = in.ConsumeIntegralInRange(-1, 32);
    const int second = in.ConsumeIntegralInRange(-1, 82);
    // A text of printable ASCII that fits, where the byte asks for one and no wrap is pending.
    const bool printable = operation == 0 && (byte & 1) != 0 && tool.screen.column() <= kavrin::console::SCREEN_COLUMNS;
    if (printable) text = printableFitting(text, tool.screen.column());
    const int row = tool.screen.row();
    const int column = tool.screen.column();
    for (Tool* t : {&tool, &held}) {
      auto& screen = t->screen;
      try {
        switch (operation) {
          case 0: screen.showText(text); break;
          case 1: screen.showLine(text); break;
          case 2: screen.writeByte(byte); break;
          case 3: screen.moveCursor(first - 4, second); break;
          case 4: screen.clearScreen(); break;
          case 5: screen.setTextColour(first, second % 9); break;
          case 6: screen.switchKeyLabelRow(LABELS); break;
          case 7: screen.showCursor(static_cast<kavrin::console::CursorForm>(byte % 3)); break;
          default: screen.lineEnd(); break;
        }
      } catch (const kavrin::Failure&) {
        // A cursor or colour out of range is refused; the screen stays as it was.
      }
    }
    if (printable) requireShownFrom(tool, text, row, column);
    requireSound(tool);
    if (operations % 7 == 0) requireSame(tool, held);
  }
  requireSame(tool, held);
  tool.screen.restoreScreen();
  kavrin::fuzz::requireHalvesPaired(tool.machine.textMemory());
  return 0;
}
