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
  if (outputColumn_ > SCREEN_COLUMNS) {
    writeOutput("\r\n", 2);
    outputColumn_ = 1;
  }
  showLayoutTextRedirected(text);
}

// A text with TAB, LF, VT, FF or CR: bytes pass unchanged but for CR and LF, each of which
// becomes CR LF, and the counter follows the bytes that move it otherwise than by one: TAB; LF,
// VT, FF and CR, after which it starts afresh; and the lead byte of a double-byte character, whose
// partner is one of the character's two bytes and columns whatever it is. The text is looked at 64
// bytes at a time, the bytes that matter found sixteen at once; the stretches between its CRs and
// LFs are copied whole, and it goes out in one write for every block of output gathered.
void TextScreen::showLayoutTextRedirected(std::string_view text) {
  constexpr std::size_t WINDOW = 64;
  // The most a window gives (every byte a CR), with room for a stretch's last 16-byte move.
  constexpr std::size_t MOST_PER_WINDOW = 2 * WINDOW + TEXT_CHUNK;
  std::array<char, 4 * MOST_PER_WINDOW> out;
  std::size_t fill = 0;
  int column = outputColumn_;
  bool partnerFirst = false;  // the window's first byte is the partner of a lead byte before it
  const char* const bytes = text.data();
  const std::size_t n = text.size();
  for (std::size_t w = 0; w < n; w += WINDOW) {
    const std::size_t width = n - w < WINDOW ? n - w : WINDOW;
    // The window's bytes at `window`, zeros behind them, so that every move of sixteen stays in
    // it. The window's last sixteen bytes are the text's, written again over those already in.
    std::array<char, TEXT_CHUNK + WINDOW + TEXT_CHUNK> room{};
    char* const window = room.data() + TEXT_CHUNK;
    if (n >= TEXT_CHUNK) {
      for (std::size_t k = 0; k + TEXT_CHUNK <= width; k += TEXT_CHUNK) moveChunk(window + k, bytes + w + k);
      moveChunk(window + width - TEXT_CHUNK, bytes + w + width - TEXT_CHUNK);
    } else {
      std::copy_n(bytes, n, window);
    }
    ColumnBytes found;
    for (unsigned k = 0; k < width; k += TEXT_CHUNK) addColumnBytes(found, window + k, k);
    // Each lead byte that is no partner itself makes the byte after it one.
    std::uint64_t partners = partnerFirst ? 1 : 0;
    for (std::uint64_t leads = found.leads; leads != 0; leads &= leads - 1) {
      const std::uint64_t lead = leads & (~leads + 1);
      if ((partners & lead) == 0) partners |= lead << 1;
    }
    partnerFirst = ((found.leads & ~partners) >> (WINDOW - 1)) != 0 && width == WINDOW;
    // The output: the stretches between the CRs and LFs, each of those a CR LF.
    if (fill > out.size() - MOST_PER_WINDOW) {
      writeOutput(out.data(), static_cast<std::uint16_t>(fill));
      fill = 0;
    }
    const auto copy = [&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; k += TEXT_CHUNK) moveChunk(out.data() + fill + (k - from), window + k);
      fill += to - from;
    };
    std::size_t at = 0;
    for (std::uint64_t ends = found.lineEnds & ~partners; ends != 0; ends &= ends - 1) {
      const auto p = static_cast<std::size_t>(std::countr_zero(ends));
      copy(at, p);
      out[fill] = '\r';
      out[fill + 1] = '\n';
      fill += 2;
      at = p + 1;
    }
    copy(at, width);
    // The column: from the last of LF, VT, FF and CR on, a column a byte but for the TABs.
    std::size_t from = 0;
    std::uint64_t tabs = found.tabs & ~partners;
    if (const std::uint64_t restarts = found.restarts & ~partners; restarts != 0) {
      const std::uint64_t last = std::uint64_t{1} << (63 - std::countl_zero(restarts));
      from = static_cast<std::size_t>(std::countr_zero(last)) + 1;
      tabs &= ~((last << 1) - 1);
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
