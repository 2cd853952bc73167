// The key decoder fed any bytes in any of the terminal's codesets: the same key events whether
// the bytes arrive whole, one at a time, or cut anywhere, and every typed character is one
// Shift_JIS character (or empty, the beep for a character without one). Comparing the decoder
// with itself cannot see one that decodes nothing, so a part of the input is also read as what
// every codeset spells alike: printable ASCII types exactly its characters, one event each, and
// an arrow key and a lone Esc at the timeout between them are their keys.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz_checks.hpp"
#include "platform/host/terminal/key_decoder.hpp"

namespace {

using kavrin::fuzz::require;
using kavrin::platform::KeyDecoder;
using kavrin::platform::KeyEvent;
using kavrin::platform::TerminalCodeset;

bool isOneShiftJisCharacter(const std::string& text) {
  const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  if (text.size() == 1) return !kavrin::platform::isLeadByte(at(0));
  if (text.size() == 2) return kavrin::platform::isLeadByte(at(0)) && at(1) >= 0x40 && at(1) <= 0xFC && at(1) != 0x7F;
  return text.empty();
}

// Decodes `bytes` in pieces of the given lengths (the rest in one piece), then as the host does
// when its lone-Esc timeout runs out.
std::vector<KeyEvent> decode(TerminalCodeset codeset, std::string_view bytes, const std::vector<std::size_t>& pieces) {
  KeyDecoder decoder(codeset);
  std::vector<KeyEvent> events;
  for (const std::size_t length : pieces) {
    const std::size_t n = std::min(length, bytes.size());
    decoder.feed(bytes.substr(0, n), events);
    bytes.remove_prefix(n);
  }
  decoder.feed(bytes, events);
  const bool pending = decoder.hasPending();
  decoder.flushPending(events);
  require(!decoder.hasPending(), "nothing is held after the timeout");
  if (!pending) events.push_back(KeyEvent::key(0xFF));  // so that a difference in hasPending shows
  return events;
}

// The input's bytes as printable ASCII (20h-7Eh), one character for each.
std::string printableOf(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) text += kavrin::fuzz::printableAscii(static_cast<std::uint8_t>(c));
  return text;
}

// `first`, the Up arrow (ESC [ A), `second`, then an Esc on its own that the timeout ends: in
// every codeset, whole or cut anywhere, the characters one by one with the two keys between them.
void requireKnownKeys(TerminalCodeset codeset, std::string_view first, std::string_view second,
                      const std::vector<std::size_t>& cuts) {
  std::vector<KeyEvent> expected;
  for (const char c : first) expected.push_back(KeyEvent::character(std::string(1, c)));
  expected.push_back(KeyEvent::key(kavrin::platform::SCAN_UP));
  for (const char c : second) expected.push_back(KeyEvent::character(std::string(1, c)));
  expected.push_back(KeyEvent::key(kavrin::platform::SCAN_ESC));
  const std::string bytes = std::string(first) + "\x1b[A" + std::string(second) + "\x1b";
  require(decode(codeset, bytes, {}) == expected, "printable ASCII types itself, an arrow and a lone Esc are their keys");
  require(decode(codeset, bytes, cuts) == expected, "the same known keys when the bytes arrive in pieces");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto codeset = static_cast<TerminalCodeset>(in.ConsumeIntegralInRange(0, 2));
  std::vector<std::size_t> cuts;
  const std::size_t cutCount = in.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < cutCount; ++i) cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 16));
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  const std::vector<KeyEvent> whole = decode(codeset, bytes, {});
  require(decode(codeset, bytes, cuts) == whole, "the same events when the bytes arrive in pieces");
  require(decode(codeset, bytes, std::vector<std::size_t>(bytes.size(), 1)) == whole, "the same events byte by byte");
  for (const KeyEvent& event : whole) {
    if (event.scanCode == kavrin::platform::SCAN_CHARACTER) require(isOneShiftJisCharacter(event.text), "a typed character is one Shift_JIS character");
  }
  const std::string printable = printableOf(std::string_view(bytes).substr(0, 64));
  const std::size_t half = printable.size() / 2;
  requireKnownKeys(codeset, std::string_view(printable).substr(0, half), std::string_view(printable).substr(half), cuts);
  return 0;
}
