// The text screen fed any texts, bytes, cursor moves, colours and key-label switches: the cursor
// stays on the screen (column 81 only as the pending wrap), the hardware cursor on a cell of it,
// and both halves of every double-width character stand together.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Tool tool;
  if (in.ConsumeBool()) tool.machine.display().crtSetMode(kavrin::platform::TEXT_MODE_20_LINES);
  auto& screen = tool.screen;
  screen.setUpScreen();
  while (in.remaining_bytes() > 0) {
    try {
      switch (in.ConsumeIntegralInRange(0, 8)) {
        case 0: screen.showText(in.ConsumeRandomLengthString(160)); break;
        case 1: screen.showLine(in.ConsumeRandomLengthString(160)); break;
        case 2: screen.writeByte(in.ConsumeIntegral<std::uint8_t>()); break;
        case 3: {
          const int row = in.ConsumeIntegralInRange(-1, 27);
          screen.moveCursor(row, in.ConsumeIntegralInRange(-1, 82));
          break;
        }
        case 4: screen.clearScreen(); break;
        case 5: screen.setTextColour(in.ConsumeIntegralInRange(-1, 32), in.ConsumeIntegralInRange(-1, 8)); break;
        case 6: screen.switchKeyLabelRow(LABELS); break;
        case 7: screen.showCursor(static_cast<kavrin::console::CursorForm>(in.ConsumeIntegralInRange(0, 2))); break;
        default: screen.lineEnd(); break;
      }
    } catch (const kavrin::Failure&) {
      // A cursor or colour out of range is refused; the screen stays as it was.
    }
    requireSound(tool);
  }
  screen.restoreScreen();
  kavrin::fuzz::requireHalvesPaired(tool.machine.textMemory());
  return 0;
}
