// The text screen with standard output redirected: texts go to standard output as bytes, and a
// column counter stands in for the cursor, so that a text reaching past column 80 is wrapped with
// CR LF as the screen would wrap it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "console/text_bytes.hpp"
#include "console/text_screen.hpp"

namespace kavrin::console {

using platform::isLeadByte;

void TextScreen::showTextRedirected(std::string_view text, char* room) {
  // A text without the control bytes that move the column (every listing line of an ordinary
  // record, of a record of zero bytes, of one with a bell) goes out whole and moves the counter by
  // its length: a double-byte character is two bytes and two columns, any other byte one. A text
  // that fits on a row goes out in one write with the CR LF of the wrap before it: in the two
  // bytes the caller keeps before it, or else joined in a copy.
  if (!hasLayoutControlByte(text)) {
    if (room != nullptr) {
      showPlainRedirected(room + 2, text.size());
      return;
    }
    const bool wrapFirst = outputColumn_ > SCREEN_COLUMNS;
    if (wrapFirst) outputColumn_ = 1;
    if (wrapFirst && text.size() <= SCREEN_COLUMNS) {
      std::array<char, 2 + SCREEN_COLUMNS> joined;
      joined[0] = '\r';
      joined[1] = '\n';
      if (!text.empty()) std::memcpy(joined.data() + 2, text.data(), text.size());
      writeOutput(joined.data(), static_cast<std::uint16_t>(text.size() + 2));
    } else {
      if (wrapFirst) writeOutput("\r\n", 2);
      if (!text.empty()) writeOutput(text.data(), static_cast<std::uint16_t>(text.size()));
    }
    outputColumn_ += static_cast<int>(text.size());
    return;
  }
  showLayoutTextRedirected(text);
}

// A text with TAB, LF, VT, FF or CR: bytes pass unchanged but for CR and LF, each of which
// becomes CR LF, and the counter follows the bytes that move it otherwise than by one: TAB; LF,
// VT, FF and CR, after which it starts afresh; and the lead byte of a double-byte character, whose
// partner is one of the character's two bytes and columns whatever it is. The text is looked at 64
// bytes at a time, the bytes that matter found sixteen at once and the partners of a window's lead
// bytes all together; it goes out with the CR LF of a wrap in one write for every block of output
// gathered. Records of control bytes hold their CRs and LFs anywhere: where a window holds more
// than one, each stretch between them is moved as a whole window's worth of the text's bytes, the
// same four moves whatever its length, and the next stretch or CR LF writes over what lies past
// its end.
void TextScreen::showLayoutTextRedirected(std::string_view text) {
  constexpr std::size_t WINDOW = 64;
  // The most a window gives (every byte a CR), and a stretch's last moves past it.
  constexpr std::size_t MOST_PER_WINDOW = 3 * WINDOW;
  std::array<char, 2 + 4 * MOST_PER_WINDOW> out;
  std::size_t fill = 0;
  int column = outputColumn_;
  if (column > SCREEN_COLUMNS) {
    out[0] = '\r';
    out[1] = '\n';
    fill = 2;
    column = 1;
  }
  const char* const bytes = text.data();
  const std::size_t n = text.size();
  // Sixteen bytes from any place of the text and up to four chunks past it: from the text itself
  // where they are in it, else from a copy of its last sixteen (or of all of a shorter one) with
  // zeros behind, which are none of the bytes looked for.
  constexpr std::size_t STRETCH = 4 * TEXT_CHUNK;
  // (Cleared a chunk at a time: the compiler's clearing of the whole starts slowly.)
  std::array<char, TEXT_CHUNK + STRETCH + TEXT_CHUNK> last;
  for (std::size_t k = TEXT_CHUNK; k < last.size(); k += TEXT_CHUNK) clearChunk(last.data() + k);
  const std::size_t lastFrom = n >= TEXT_CHUNK ? n - TEXT_CHUNK : 0;
  const std::size_t wholeTo = n >= TEXT_CHUNK ? n : 0;  // chunks that end by here are the text's
  if (n >= TEXT_CHUNK) {
    moveChunk(last.data(), bytes + lastFrom);
  } else {
    clearChunk(last.data());
    std::copy_n(bytes, n, last.data());
  }
  const auto chunkAt = [&](std::size_t at) { return at + TEXT_CHUNK <= wholeTo ? bytes + at : last.data() + (at - lastFrom); };
  // The bytes from `from` to a CR or LF or the window's end: as many moves as they take, or a
  // window's worth, the same four moves whatever the length.
  const auto copy = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; k += TEXT_CHUNK) moveChunk(out.data() + fill + (k - from), chunkAt(k));
    fill += to - from;
  };
  const auto copyWhole = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = 0; k < STRETCH; k += TEXT_CHUNK) moveChunk(out.data() + fill + k, chunkAt(from + k));
    fill += to - from;
  };
  std::uint64_t carried = 0;  // the window's first byte is the partner of a lead byte before it
  for (std::size_t w = 0; w < n; w += WINDOW) {
    const std::size_t width = n - w < WINDOW ? n - w : WINDOW;
    ColumnBytes found;
    for (unsigned k = 0; k < width; k += TEXT_CHUNK) addColumnBytes(found, chunkAt(w + k), k);
    const std::uint64_t partners = partnersOf(found.leads, carried);
    if (fill > out.size() - MOST_PER_WINDOW) {
      writeOutput(out.data(), static_cast<std::uint16_t>(fill));
      fill = 0;
    }
    // The output: the stretches between the CRs and LFs, each of those a CR LF. A window with
    // one at most (a line end after a record's subject) has long stretches, moved as they are;
    // one with more has short ones, of any length.
    std::size_t at = w;
    const std::uint64_t ends = found.lineEnds & ~partners;
    const auto lineEnd = [&](std::size_t p) {
      out[fill] = '\r';
      out[fill + 1] = '\n';
      fill += 2;
      at = p + 1;
    };
    if ((ends & (ends - 1)) == 0) {
      if (ends != 0) {
        const std::size_t p = w + static_cast<std::size_t>(std::countr_zero(ends));
        copy(at, p);
        lineEnd(p);
      }
      copy(at, w + width);
    } else {
      for (std::uint64_t left = ends; left != 0; left &= left - 1) {
        const std::size_t p = w + static_cast<std::size_t>(std::countr_zero(left));
        copyWhole(at, p);
        lineEnd(p);
      }
      copyWhole(at, w + width);
    }
    // The column: from the last of LF, VT, FF and CR on, a column a byte but for the TABs.
    std::size_t from = 0;
    std::uint64_t tabs = found.tabs & ~partners;
    if (const std::uint64_t restarts = found.restarts & ~partners; restarts != 0) {
      const std::uint64_t lastRestart = std::uint64_t{1} << (63 - std::countl_zero(restarts));
      from = static_cast<std::size_t>(std::countr_zero(lastRestart)) + 1;
      tabs &= ~((lastRestart << 1) - 1);
      column = 1;
    }
    for (; tabs != 0; tabs &= tabs - 1) {
      const auto t = static_cast<std::size_t>(std::countr_zero(tabs));
      column += static_cast<int>(t - from);
      column = ((column - 1) / TAB_WIDTH + 1) * TAB_WIDTH + 1;
      from = t + 1;
    }
    column += static_cast<int>(width - from);
  }
  if (fill != 0) writeOutput(out.data(), static_cast<std::uint16_t>(fill));
  outputColumn_ = column;
}

void TextScreen::echoToOutput(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) writeOutput(text.data() + i, 1);
  writeOutput("\r\n", 2);
  outputColumn_ = 1;
}

}  // namespace kavrin::console
