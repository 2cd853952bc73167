// The real kavrin on a terminal that gets the run as lines — TERM=dumb, or KAVRIN_PLAIN=1 on an
// xterm: every text a line in the terminal's codeset without an escape byte, the name typed with
// the terminal's own line editing, Ctrl-C as a break, the same listing and exit status.
#include <sys/wait.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binary_run.hpp"
#include "platform/host/cp932.hpp"
#include "temp_directory.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using platform::hostFileBytes;
using platform::putHostFile;
using platform::TempDirectory;

using Environment = std::vector<std::pair<std::string, std::string>>;

const std::string PROMPT_END = "しますか:";
// 家計簿ソフト in Shift_JIS, a record's subject.
const std::string KAKEIBO_SOFT = "\x89\xc6\x8c\x76\x95\xeb\x83\x5c\x83\x74\x83\x67";

class PlainMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    putHostFile(dir_.path() + "/LIST.ARC", record("HELLO.LZH", "  1234", "93-01-02", "USER01", "subject") +
                                               record("KAKEI.LZH", "353211", "90-06-23", "BJQW62", KAKEIBO_SOFT));
  }

  // A run on a fresh terminal (cooked, echoing, Ctrl-C sending SIGINT) with `environment`.
  Launch launchWith(const Environment& environment) const {
    Launch launch = onTerminal(dir_.path());
    launch.environment = environment;
    return launch;
  }

  // A terminfo entry of our own for a glass teletype that can do nothing but print and move down:
  // in a directory of compiled entries (TERMINFO), or empty where tic is missing.
  std::string glassTerminfo() const {
    const std::string entries = dir_.path() + "/terminfo";
    putHostFile(dir_.path() + "/glass.src", "glass|a printing terminal,\n\tam, cols#80, bel=^G, cr=\\r, cud1=\\n, ind=\\n,\n");
    const std::string command = "tic -o '" + entries + "' '" + dir_.path() + "/glass.src' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? entries : std::string();
  }

  TempDirectory dir_;
};

// The terminal's bytes are lines: no escape byte anywhere, every line ended (the terminal's own
// output processing makes each line feed CR LF), the shell's prompt at the start of a fresh one.
void expectLines(const std::string& output) {
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  ASSERT_GE(output.size(), 2u);
  EXPECT_EQ(output.substr(output.size() - 2), "\r\n") << output;
  for (std::size_t at = output.find('\n'); at != std::string::npos; at = output.find('\n', at + 1)) {
    EXPECT_TRUE(at > 0 && output[at - 1] == '\r') << "a line feed without its CR at " << at;
  }
}

// The terminal as kavrin leaves it while it waits for the name: its own line editing and echo,
// Ctrl-C a signal; nothing of raw mode.
void expectCookedMode(const termios& settings) {
  EXPECT_NE(settings.c_lflag & ICANON, 0u);
  EXPECT_NE(settings.c_lflag & ECHO, 0u);
  EXPECT_NE(settings.c_lflag & ISIG, 0u);
}

// Types `typed` once `prompt` has shown, and looks at the end: the exit status `expected`, and
// the terminal's bytes lines. False when the run did not get that far.
bool answerAndEnd(BinaryRun& run, const std::string& prompt, const std::string& typed, int expected) {
  if (!run.started() || !run.waitFor(prompt)) {
    ADD_FAILURE() << "no prompt\n" << run.output();
    return false;
  }
  expectCookedMode(run.settings());
  run.type(typed);
  const auto status = run.endStatus();
  if (!status || !WIFEXITED(*status)) {
    ADD_FAILURE() << "did not end by itself\n" << run.output();
    return false;
  }
  EXPECT_EQ(WEXITSTATUS(*status), expected) << run.output();
  expectLines(run.output());
  return true;
}

// TERM=dumb, an entry of our own without cursor addressing, and KAVRIN_PLAIN=1 on a terminal that
// could draw the screen: the whole run as lines,
// the name typed after the prompt and edited by the terminal (a BS takes back a typed letter),
// the listing written, status 0.
TEST_F(PlainMode, TheWholeRunIsLinesAndTheListingIsWritten) {
  std::vector<Environment> terminals = {
      {{"TERM", "dumb"}},
      {{"TERM", "xterm-256color"}, {"KAVRIN_PLAIN", "1"}},
  };
  if (const std::string entries = glassTerminfo(); !entries.empty()) {
    terminals.push_back({{"TERM", "glass"}, {"TERMINFO", entries}});
  } else {
    std::cout << "tic is missing: the glass teletype's entry is left out\n";
  }
  for (const Environment& environment : terminals) {
    SCOPED_TRACE(environment.front().second + " " + environment.back().first + "=" + environment.back().second);
    ::unlink((dir_.path() + "/OUT.TXT").c_str());
    BinaryRun run(launchWith(environment));
    if (!answerAndEnd(run, PROMPT_END, "outx\x7f.txt\n", 0)) continue;
    const std::string& output = run.output();
    for (const std::string_view text : {"KAVRIN.EXE  Version 1.1\r\n", "LIST.ARC file-list converter\r\n",
                                        "HELLO.LZH    :   1234 : 93-01-02 : USER01 : subject",
                                        "家計簿ソフト", "\r\nOUT.TXTに、LIST.ARCを書込みました\r\n"}) {
      EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
    }
    const std::string listing = hostFileBytes(dir_.path() + "/OUT.TXT");
    EXPECT_NE(listing.find("HELLO.LZH    :   1234 : 93-01-02 : USER01 : subject\r\n"), std::string::npos);
    EXPECT_NE(listing.find(KAKEIBO_SOFT + "\r\n"), std::string::npos);
    EXPECT_TRUE(sameTerminalSettings(run.settings(), run.settingsBefore()));
  }
}

// Read as it comes, the run is one text to a line: each record's line of the progress row starts
// a line of its own (a line feed in a record still breaks it where it stands, and the record
// after it starts afresh), and the name typed shows once, as the terminal echoed it.
TEST_F(PlainMode, EachProgressLineStartsALineAndTheNameShowsOnce) {
  putHostFile(dir_.path() + "/LIST.ARC", record("HELLO.LZH", "  1234", "93-01-02", "USER01", "subject") +
                                             record("KAKEI.LZH", "353211", "90-06-23", "BJQW62", KAKEIBO_SOFT) +
                                             record("TWO.LZH", "    12", "90-06-24", "USER02", "two\nlines") +
                                             record("NEXT.LZH", "    34", "90-06-25", "USER03", "after"));
  BinaryRun run(launchWith({{"TERM", "dumb"}}));
  ASSERT_TRUE(answerAndEnd(run, PROMPT_END, "out.txt\n", 0));
  const std::string& output = run.output();
  for (const std::string text : {"HELLO.LZH    :", "KAKEI.LZH    :", "TWO.LZH      :", "NEXT.LZH     :"}) {
    const std::size_t at = output.find(text);
    ASSERT_NE(at, std::string::npos) << text << "\n" << output;
    EXPECT_EQ(output.substr(at - 2, 2), "\r\n") << text << "\n" << output;
  }
  EXPECT_NE(output.find(": two\r\nlines"), std::string::npos) << output;
  // The terminal's echo follows the prompt; nothing of the tool's own echo is there.
  EXPECT_NE(output.find(PROMPT_END + "out.txt\r\n"), std::string::npos) << output;
  std::size_t names = 0;
  for (std::size_t at = output.find("out.txt"); at != std::string::npos; at = output.find("out.txt", at + 1)) ++names;
  EXPECT_EQ(names, 1u) << output;
}

// Ctrl-C at the prompt is the terminal's interrupt: the run ends with *Break* on a line of its
// own end, status 130, and no listing.
TEST_F(PlainMode, CtrlCBreaksTheRun) {
  BinaryRun run(launchWith({{"TERM", "dumb"}}));
  ASSERT_TRUE(answerAndEnd(run, PROMPT_END, "OUT\x03", 130));
  EXPECT_NE(run.output().find("*Break*\r\n"), std::string::npos) << run.output();
  EXPECT_EQ(hostFileBytes(dir_.path() + "/OUT.TXT"), "");
}

struct LocaleCase {
  std::string locale;
  const char* iconvName;  // the terminal's codeset, as iconv names it
};

// A Japanese text arrives in the locale's codeset, and a Japanese name typed in it names the
// file it should: the prompt, a record's subject and the closing message as that codeset has them.
TEST_F(PlainMode, JapaneseTextIsInTheLocalesCodesetBothWays) {
  const std::vector<LocaleCase> cases = {{"C.UTF-8", "UTF-8"}, {"ja_JP.eucJP", "EUC-JP"}};
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.locale);
    platform::CodesetConverter toTerminal(c.iconvName, platform::UTF_8);
    const auto inCodeset = [&toTerminal](std::string_view utf8) { return toTerminal.convert(utf8).value_or("?"); };
    BinaryRun run(launchWith({{"TERM", "dumb"}, {"LC_ALL", c.locale}}));
    if (!answerAndEnd(run, inCodeset(PROMPT_END), inCodeset("家計.txt") + "\n", 0)) continue;
    const std::string& output = run.output();
    for (const std::string_view text : {"KAKEI.LZH    : 353211 : 90-06-23 : BJQW62 : 家計簿ソフト",
                                        "\r\n家計.TXTに、LIST.ARCを書込みました\r\n"}) {
      EXPECT_NE(output.find(inCodeset(text)), std::string::npos) << text << "\n" << output;
    }
    if (std::string_view(c.iconvName) != "UTF-8") {
      EXPECT_EQ(output.find("家計"), std::string::npos) << "UTF-8 on an EUC-JP terminal";
    }
    EXPECT_NE(hostFileBytes(dir_.path() + "/家計.TXT").find(KAKEIBO_SOFT), std::string::npos);
    ::unlink((dir_.path() + "/家計.TXT").c_str());
  }
}

// Standard output or input that is a file or a pipe, not the terminal, has the tool's own bytes
// as a redirected run has them: the same Shift_JIS text with CR LF, with or without the lines.
TEST_F(PlainMode, AFileBehindStandardOutputGetsTheToolsOwnBytes) {
  std::vector<std::string> outputs;
  for (const char* term : {"", "dumb"}) {
    Launch launch = launchWith({{"TERM", term}});
    launch.input = Launch::Input::BYTES;
    launch.inputBytes = "OUT.TXT\r";
    launch.output = Launch::Output::FILE;
    BinaryRun run(launch);
    ASSERT_TRUE(run.started());
    const auto status = run.endStatus();
    ASSERT_TRUE(status.has_value() && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    outputs.push_back(hostFileBytes(dir_.path() + "/stdout"));
  }
  EXPECT_NE(outputs[1].find(KAKEIBO_SOFT), std::string::npos) << outputs[1];
  EXPECT_EQ(outputs[1], outputs[0]);
}

}  // namespace
}  // namespace kavrin::testing
