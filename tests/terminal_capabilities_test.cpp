// The terminal's capabilities from its terminfo entry, and the table of ambiguous-width characters.
#include "platform/host/terminal/terminal_capabilities.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/host/terminal/glyphs.hpp"
#include "platform/host/terminal/terminal_renderer.hpp"

namespace kavrin::testing {
namespace {

using platform::lookUpCapabilities;
using platform::TerminalCapabilities;
using platform::TerminalRenderer;

TEST(TerminalCapabilities, WithoutAnEntryAreXterms) {
  for (const char* term : {static_cast<const char*>(nullptr), "", "no-such-terminal-here"}) {
    const TerminalCapabilities c = lookUpCapabilities(term);
    EXPECT_FALSE(c.fromEntry);
    EXPECT_TRUE(c.addressesCursor);
    EXPECT_EQ(c.scrollUp, "\x1b[%p1%dS");
    EXPECT_EQ(c.autoWrapOff, "\x1b[?7l");
    EXPECT_TRUE(c.colours);
    EXPECT_TRUE(c.keys.empty());
  }
  const TerminalRenderer xterm;
  EXPECT_EQ(xterm.enter(), TerminalRenderer::enterSequence());
  EXPECT_EQ(xterm.leave(), TerminalRenderer::leaveSequence());
}

TEST(TerminalCapabilities, ComeFromTheEntry) {
  const TerminalCapabilities linux = lookUpCapabilities("linux");
  ASSERT_TRUE(linux.fromEntry) << "no terminfo entry for linux";
  EXPECT_TRUE(linux.addressesCursor);
  EXPECT_TRUE(linux.scrollUp.empty());  // no indn: one index a row
  EXPECT_EQ(linux.index, "\n");
  EXPECT_TRUE(linux.scrollsRegion());
  EXPECT_TRUE(linux.colours);
  EXPECT_TRUE(linux.cursorForm.empty());
  EXPECT_EQ(linux.cursorHidden, "\x1b[?25l\x1b[?1c");
  EXPECT_FALSE(linux.wrapsAtLastColumn);

  const TerminalCapabilities vt100 = lookUpCapabilities("vt100");
  ASSERT_TRUE(vt100.fromEntry);
  EXPECT_FALSE(vt100.colours);
  EXPECT_TRUE(vt100.reverse);  // its delay ($<2>) is no part of what is sent
  EXPECT_TRUE(vt100.cursorHidden.empty());
  EXPECT_EQ(vt100.autoWrapOff, "\x1b[?7l");

  const TerminalCapabilities xterm = lookUpCapabilities("xterm-256color");
  ASSERT_TRUE(xterm.fromEntry);
  EXPECT_EQ(xterm.cursorForm, "\x1b[%p1%d q");
  EXPECT_EQ(platform::expand(xterm.scrollUp, 3), "\x1b[3S");
  EXPECT_EQ(platform::expand(xterm.scrollingRegion, 0, 23), "\x1b[1;24r");

  // screen has no way to turn auto-wrap off, but keeps the cursor at the last column (xenl).
  const TerminalCapabilities screen = lookUpCapabilities("screen");
  ASSERT_TRUE(screen.fromEntry);
  EXPECT_TRUE(screen.autoWrapOff.empty());
  EXPECT_FALSE(screen.wrapsAtLastColumn);

  // A terminal that cannot address its cursor says so.
  const TerminalCapabilities dumb = lookUpCapabilities("dumb");
  ASSERT_TRUE(dumb.fromEntry);
  EXPECT_FALSE(dumb.addressesCursor);
  EXPECT_FALSE(dumb.scrollsRegion());
}

TEST(GlyphsAmbiguousWidth, FollowTheUnicodeTable) {
  for (const char32_t c : {U'─', U'┼', U'①', U'Ⅲ', U'○', U'●', U'▲', U'→', U'α', U'Ж', U'§', U'¨'}) {
    EXPECT_TRUE(platform::isAmbiguousWidth(c)) << static_cast<std::uint32_t>(c);
  }
  for (const char32_t c : {U'A', U'¥', U'♦', U'日', U'ｱ', U'␁', U'〓', U'\u0301'}) {
    EXPECT_FALSE(platform::isAmbiguousWidth(c)) << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace kavrin::testing
