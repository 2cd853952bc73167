// The DOS console fed any bytes and escape sequences (direct and fast console output): its cursor
// stays on a cell of the screen, the hardware cursor with it, and both halves of every
// double-width character stand together.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_checks.hpp"
#include "tool.hpp"

namespace {

using kavrin::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  kavrin::testing::Tool tool;
  auto& machine = tool.machine;
  if (in.ConsumeBool()) machine.display().crtSetMode(kavrin::platform::TEXT_MODE_20_LINES);
  const bool direct = in.ConsumeBool();
  auto& console = machine.consoleDriver();
  const int rows = machine.display().rows();
  for (const char c : in.ConsumeRemainingBytesAsString()) {
    const auto byte = static_cast<std::uint8_t>(c);
    const int rowBefore = console.row();
    direct ? machine.directOutput(byte) : machine.fastOutput(byte);
    require(console.row() >= 1 && console.row() <= rows, "the console's row is on the screen");
    require(console.column() >= 1 && console.column() <= kavrin::platform::TEXT_COLUMNS, "the console's column is on the screen");
    const int cell = machine.display().cursorCell();
    require(cell >= 0 && cell < rows * kavrin::platform::TEXT_COLUMNS, "the hardware cursor is on a cell");
    // A byte writes on the console's row; clearing and scrolling move whole rows.
    kavrin::fuzz::requireHalvesPaired(machine.textMemory(), rowBefore);
    kavrin::fuzz::requireHalvesPaired(machine.textMemory(), console.row());
  }
  kavrin::fuzz::requireHalvesPaired(machine.textMemory());
  return 0;
}
