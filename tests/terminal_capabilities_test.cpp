// The terminal's capabilities from its terminfo entry, and the table of ambiguous-width characters.
#include "platform/host/terminal/terminal_capabilities.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <set>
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

TEST(TerminalCapabilities, XtermsFormsFilledIn) {
  const TerminalCapabilities xterm;
  EXPECT_EQ(platform::expand(xterm.scrollingRegion, 0, 23), "\x1b[1;24r");
  EXPECT_EQ(platform::expand(xterm.scrollUp, 3), "\x1b[3S");
  EXPECT_EQ(platform::expand(xterm.cursorForm, 4), "\x1b[4 q");
  EXPECT_EQ(platform::expand("%p2%d%%%p1%d", 7, 12), "12%7");
}

// What a shell command writes to its standard output and standard error, and its wait status.
struct Command {
  std::string output;
  int status = -1;
};
Command commandRun(const std::string& command) {
  Command run;
  FILE* const pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  for (char line[512]; std::fgets(line, sizeof line, pipe) != nullptr;) run.output += line;
  run.status = ::pclose(pipe);
  return run;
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

// kavrin draws with the terminfo library but does not need it to start: it loads it only for a
// terminal that it draws on. Where it cannot be loaded (here a file of its name that is no
// library, which LD_LIBRARY_PATH puts ahead of the system's), a run without a terminal goes on as
// ever and a terminal is one that the library does not know: xterm's forms, the same bytes as for
// an unknown TERM.
class WithoutTheTerminfoLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    std::string records;
    for (int i = 0; i < 20; ++i) records += record("FILE" + std::to_string(i) + ".LZH", "  1234", "93-01-02", "USER01", "subject");
    platform::putHostFile(dir_.path() + "/LIST.ARC", records);
    ASSERT_EQ(::mkdir(libraries_.c_str(), 0700), 0);
    platform::putHostFile(libraries_ + "/" KAVRIN_TERMINFO_SONAME, "no library\n");
  }
  // The whole output of a run on a terminal named `term` that lists the database into OUT.TXT.
  std::string listingOnTerminal(const char* term, bool withoutLibrary) {
    Launch launch = onTerminal(dir_.path());
    launch.environment = {{"TERM", term}, {"LD_LIBRARY_PATH", withoutLibrary ? libraries_ : ""}};
    BinaryRun run(launch);
    EXPECT_TRUE(run.waitForAttach()) << run.output();
    run.type("OUT.TXT\r");
    const auto status = run.endStatus();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run.output();
    return run.output();
  }
  platform::TempDirectory dir_;
  const std::string libraries_ = dir_.path() + "/lib";
};

TEST_F(WithoutTheTerminfoLibrary, ARunWithoutATerminalStartsAndListsAsEver) {
  const std::string needed = commandRun("readelf -d -W '" KAVRIN_BINARY "' | grep NEEDED").output;
  EXPECT_NE(needed.find("[libc.so"), std::string::npos) << "readelf -d found nothing: " << needed;
  EXPECT_EQ(needed.find("[" KAVRIN_TERMINFO_SONAME "]"), std::string::npos) << needed;

  Launch launch = typingName(dir_.path(), "OUT.TXT");
  launch.environment = {{"LD_LIBRARY_PATH", libraries_}};
  BinaryRun run(launch);
  const auto status = run.endStatus();
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << platform::hostFileBytes(dir_.path() + "/stderr");
  EXPECT_NE(platform::hostFileBytes(dir_.path() + "/OUT.TXT").find("FILE19.LZH"), std::string::npos);
}

TEST_F(WithoutTheTerminfoLibrary, ATerminalIsOneTheLibraryDoesNotKnow) {
  const std::string unknown = listingOnTerminal("no-such-terminal-here", false);
  const std::string linux = listingOnTerminal("linux", false);
  const std::string unloaded = listingOnTerminal("linux", true);
  // The sequences that the terminal's entry, or xterm's forms, fill in or choose: the cursor's
  // form, its hiding and showing, and the scrolling region and the scroll of n rows where the
  // terminal scrolls its rows.
  const auto chosen = [](const std::string& output) {
    static const std::regex SEQUENCE("\x1b\\[[0-9;]*[rS]|\x1b\\[[0-9]* q|\x1b\\[\\?(25|1|0)[lhc]");
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), SEQUENCE); it != std::sregex_iterator(); ++it) {
      found.insert(it->str());
    }
    return found;
  };
  ASSERT_TRUE(chosen(unknown).count("\x1b[2 q")) << unknown;  // xterm's form of the cursor, filled in
  ASSERT_NE(chosen(linux), chosen(unknown)) << "linux's entry was not read";
  EXPECT_EQ(chosen(unloaded), chosen(unknown));
  const std::string end = "\x1b[0m\x1b[0 q\x1b[?25h\x1b[?7h";
  EXPECT_EQ(unloaded.substr(unloaded.size() - std::min(unloaded.size(), end.size())), end);
}

// Without the library the parameterised strings are xterm's forms alone, filled in the same:
// TerminalCapabilities.XtermsFormsFilledIn run again by these tests' binary where it cannot load it.
TEST_F(WithoutTheTerminfoLibrary, XtermsFormsAreFilledInAsTheLibraryFillsThem) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const Command tests = commandRun("LD_LIBRARY_PATH='" + libraries_ + "' '" + self +
                                   "' --gtest_filter=TerminalCapabilities.XtermsFormsFilledIn");
  EXPECT_TRUE(WIFEXITED(tests.status) && WEXITSTATUS(tests.status) == 0) << tests.output;
  EXPECT_NE(tests.output.find("[  PASSED  ] 1 test."), std::string::npos) << tests.output;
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
