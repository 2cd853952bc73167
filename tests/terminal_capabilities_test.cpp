// The terminal's capabilities from its terminfo entry, and the table of ambiguous-width characters.
#include "platform/host/terminal/terminal_capabilities.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary_run.hpp"
#include "platform/host/terminal/glyphs.hpp"
#include "platform/host/terminal/terminal_renderer.hpp"
#include "temp_directory.hpp"
#include "tool.hpp"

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

struct EndCase {
  const char* term;
  std::string end;  // the bytes the run ends with
};

// The real kavrin on a terminal of each kind gives the cursor back in the terminal's own default
// form (where the entry can set forms at all) and shown, its blinking left as it was: no steady
// block (Se of the xterm entries) and no ESC [ ? 12 l (their cnorm) at the end.
TEST(TerminalCapabilities, TheRunEndsWithTheTerminalsOwnCursorForm) {
  platform::TempDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  platform::putHostFile(dir.path() + "/LIST.ARC", record("HELLO.LZH", "  1234", "93-01-02", "USER01", "subject"));
  const std::vector<EndCase> cases = {
      {"xterm-256color", "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h"},
      {"xterm", "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h"},
      {"tmux-256color", "\x1b[0m\x1b[0 q\x1b[34h\x1b[?25h"},
      {"screen-256color", "\x1b[0m\x1b[34h\x1b[?25h"},
      {"linux", "\x1b[0m\x1b[?25h\x1b[?0c\x1b[?7h"},
      {"vt100", "\x1b[0m\x1b[?7h"},
      {"no-such-terminal-here", "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h"},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.term);
    Launch launch = onTerminal(dir.path());
    launch.environment = {{"TERM", c.term}};
    BinaryRun run(launch);
    ASSERT_TRUE(run.started());
    // An empty name ends the run at once.
    ASSERT_TRUE(run.waitFor("しますか:")) << run.output();
    run.type("\r");
    const auto status = run.endStatus();
    ASSERT_TRUE(status && WIFEXITED(*status)) << run.output();
    const std::string& output = run.output();
    ASSERT_GE(output.size(), c.end.size());
    EXPECT_EQ(output.substr(output.size() - c.end.size()), c.end);
    EXPECT_EQ(output.find("\x1b[?12l"), std::string::npos);
  }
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
