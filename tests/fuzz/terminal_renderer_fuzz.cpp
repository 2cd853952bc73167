// The terminal renderer fed any text memory, cursor, terminal size and codeset: every frame is
// valid text of the codeset (UTF-8, Shift_JIS or EUC-JP) made only of the sequences a terminal
// knows, no double-width glyph runs past the terminal's last column, and a terminal brought up to
// date frame by frame shows what a repaint shows. Frames compared with frames cannot see a
// renderer that draws nothing or draws a wrong glyph, so the same text memory made ASCII, every
// cell shown, is also painted whole on a terminal that holds the screen: each cell from 20h to
// 7Eh shows as that character (5Ch aside, the yen sign of the PC-98's characters).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>

#include "fuzz_checks.hpp"
#include "platform/host/terminal/terminal_renderer.hpp"
#include "terminal_double.hpp"

namespace {

using kavrin::fuzz::require;
using kavrin::platform::CursorShape;
using kavrin::platform::ScreenState;
using kavrin::platform::TerminalCodeset;
using kavrin::platform::TerminalRenderer;
using kavrin::platform::TextMemory;
using kavrin::testing::TerminalDouble;

constexpr std::size_t CELLS = kavrin::platform::TEXT_COLUMNS * kavrin::platform::TEXT_ROWS;

// Writes some cells from the input: a double-width character (both halves) or any word.
void scribble(FuzzedDataProvider& in, TextMemory& memory) {
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 64);
  for (std::size_t k = 0; k < count && in.remaining_bytes() > 0; ++k) {
    const auto cell = in.ConsumeIntegralInRange<std::size_t>(0, CELLS - 1);
    const auto word = in.ConsumeIntegral<std::uint16_t>();
    memory.characters[cell] = word;
    memory.attributes[cell] = in.ConsumeIntegral<std::uint8_t>();
    if (in.ConsumeBool() && cell + 1 < CELLS) {
      memory.characters[cell + 1] = static_cast<std::uint16_t>(word | 0x0080);
      memory.attributes[cell + 1] = memory.attributes[cell];
    }
  }
}

struct Frame {
  int rows;
  int terminalRows;
  int terminalColumns;
  int cursorCell;
  CursorShape shape;
  bool cursorShown;
};

Frame frameOf(FuzzedDataProvider& in) {
  return Frame{in.ConsumeBool() ? 20 : 25, in.ConsumeIntegralInRange(1, 30), in.ConsumeIntegralInRange(1, 100),
               in.ConsumeIntegralInRange(-5, static_cast<int>(CELLS) + 5),
               static_cast<CursorShape>(in.ConsumeIntegralInRange(0, 2)), in.ConsumeBool()};
}

// A Shift_JIS or EUC-JP frame is checked by the terminal double, which takes only whole
// characters of its codeset.
std::string render(TerminalRenderer& renderer, const TextMemory& memory, const Frame& f, TerminalCodeset codeset) {
  const std::string bytes(renderer.update(ScreenState{memory, f.rows, f.cursorCell, f.shape, f.cursorShown},
                                         f.terminalRows, f.terminalColumns));
  require(codeset != TerminalCodeset::UTF8 || kavrin::fuzz::isValidUtf8(bytes), "a frame is valid UTF-8");
  return bytes;
}

// A blank shows no colour or blink unless it is reversed or underlined: the renderer leaves the
// terminal's colour alone for plain blanks.
bool looksSame(const TerminalDouble& a, const TerminalDouble& b, int r, int c) {
  const auto& x = a.attributes(r, c);
  const auto& y = b.attributes(r, c);
  const auto plainBlank = [&](const TerminalDouble& t, const kavrin::testing::CellAttributes& at) {
    return t.text(r, c) == " " && !at.reverse && !at.underline;
  };
  if (plainBlank(a, x) && plainBlank(b, y)) return true;
  return x == y;
}

void requireSameScreen(const TerminalDouble& a, const TerminalDouble& b, int rows, int columns) {
  for (int r = 1; r <= rows; ++r) {
    require(a.row(r) == b.row(r), "frame by frame the terminal shows what one repaint shows");
    for (int c = 1; c <= columns; ++c) require(looksSame(a, b, r, c), "each cell looks as one repaint shows it");
  }
  require(a.cursorRow() == b.cursorRow() && a.cursorColumn() == b.cursorColumn(), "the cursor where one repaint puts it");
  require(a.cursorVisible() == b.cursorVisible(), "the cursor shown as one repaint shows it");
  if (a.cursorVisible()) require(a.cursorShape() == b.cursorShape(), "the cursor's form as one repaint sets it");
}

// Every cell of `memory` made one of 20h-7Eh and shown, in its own colour and form; one repaint
// on a terminal of at least the screen's size shows each as that character.
void requireAsciiShown(const TextMemory& memory, const Frame& f, TerminalCodeset codeset) {
  TextMemory ascii = memory;
  for (std::size_t i = 0; i < CELLS; ++i) {
    ascii.characters[i] = static_cast<std::uint8_t>(kavrin::fuzz::printableAscii(memory.characters[i]));
    ascii.attributes[i] = static_cast<std::uint16_t>(memory.attributes[i] | kavrin::platform::ATTR_SHOWN);
  }
  const Frame whole{f.rows, std::max(f.terminalRows, f.rows), std::max(f.terminalColumns, kavrin::platform::TEXT_COLUMNS),
                    f.cursorCell, f.shape, f.cursorShown};
  TerminalRenderer painter(codeset);
  TerminalDouble terminal(whole.terminalRows, whole.terminalColumns, codeset);
  terminal.feed(TerminalRenderer::enterSequence());
  terminal.feed(render(painter, ascii, whole, codeset));
  require(terminal.problems().empty(), "a repaint holds only sequences a terminal knows");
  for (int r = 1; r <= f.rows; ++r) {
    for (int c = 1; c <= kavrin::platform::TEXT_COLUMNS; ++c) {
      const auto code = static_cast<char>(ascii.characters[static_cast<std::size_t>(TextMemory::cell(r, c))]);
      if (code != '\\') require(terminal.text(r, c) == std::string_view(&code, 1), "a repaint shows each ASCII cell as its character");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto codeset = static_cast<TerminalCodeset>(in.ConsumeIntegralInRange(0, 2));
  TextMemory memory;
  scribble(in, memory);
  TerminalRenderer renderer(codeset);
  Frame f = frameOf(in);
  TerminalDouble terminal(f.terminalRows, f.terminalColumns, codeset);
  terminal.feed(TerminalRenderer::enterSequence());
  terminal.feed(render(renderer, memory, f, codeset));
  // Later frames on the same terminal: changed cells, cursor, and now and then a new size.
  for (int step = 0; step < 4 && in.remaining_bytes() > 0; ++step) {
    scribble(in, memory);
    const Frame next = frameOf(in);
    const bool resized = in.ConsumeBool();
    if (resized) {
      f = next;
      terminal = TerminalDouble(f.terminalRows, f.terminalColumns, codeset);
      terminal.feed(TerminalRenderer::enterSequence());
      renderer.invalidate();
    } else {
      f.cursorCell = next.cursorCell;
      f.shape = next.shape;
      f.cursorShown = next.cursorShown;
    }
    terminal.feed(render(renderer, memory, f, codeset));
  }
  require(terminal.problems().empty(), "a frame holds only sequences a terminal knows");

  // A terminal smaller than the screen shows a window that follows the cursor, and where the
  // window stands depends on where the cursor has been: the same renderer repaints it, and a
  // fresh one only where the whole screen fits.
  const auto requireRepaintShows = [&](TerminalRenderer& painter) {
    TerminalDouble repainted(f.terminalRows, f.terminalColumns, codeset);
    repainted.feed(TerminalRenderer::enterSequence());
    painter.invalidate();
    repainted.feed(render(painter, memory, f, codeset));
    require(repainted.problems().empty(), "a repaint holds only sequences a terminal knows");
    requireSameScreen(terminal, repainted, f.terminalRows, f.terminalColumns);
  };
  requireRepaintShows(renderer);
  if (f.terminalRows >= f.rows && f.terminalColumns >= kavrin::platform::TEXT_COLUMNS) {
    TerminalRenderer fresh(codeset);
    requireRepaintShows(fresh);
  }
  requireAsciiShown(memory, f, codeset);
  return 0;
}
