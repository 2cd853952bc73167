// The terminal's codeset from the locale: its names, the locale variables, and the real kavrin
// on a pseudo-terminal whose LANG names a Shift_JIS, an EUC-JP or the C locale: the bytes it
// sends, the bytes it takes, and the file it writes.
#include "platform/host/terminal/terminal_codeset.hpp"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "temp_directory.hpp"
#include "terminal_double.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using platform::TerminalCodeset;
using Clock = std::chrono::steady_clock;

TEST(TerminalCodeset, NamedByItsCodesetNames) {
  const std::pair<std::string_view, TerminalCodeset> cases[] = {
      {"UTF-8", TerminalCodeset::UTF8},        {"utf8", TerminalCodeset::UTF8},
      // glibc's SHIFT_JIS (SJIS, MS_KANJI) is JIS X 0208 alone; CP932 has the extensions.
      {"SHIFT_JIS", TerminalCodeset::STRICT_SHIFT_JIS}, {"Shift-JIS", TerminalCodeset::STRICT_SHIFT_JIS},
      {"SJIS", TerminalCodeset::STRICT_SHIFT_JIS},      {"sjis", TerminalCodeset::STRICT_SHIFT_JIS},
      {"MS_KANJI", TerminalCodeset::STRICT_SHIFT_JIS},  {"ms-kanji", TerminalCodeset::STRICT_SHIFT_JIS},
      {"CP932", TerminalCodeset::SHIFT_JIS},     {"WINDOWS-31J", TerminalCodeset::SHIFT_JIS},
      {"windows_31j", TerminalCodeset::SHIFT_JIS},
      {"EUC-JP", TerminalCodeset::EUC_JP},       {"eucJP", TerminalCodeset::EUC_JP},
      {"ujis", TerminalCodeset::EUC_JP},         {"ANSI_X3.4-1968", TerminalCodeset::UTF8},
      {"ISO-8859-1", TerminalCodeset::UTF8},    {"EUC-KR", TerminalCodeset::UTF8},
      {"", TerminalCodeset::UTF8},
  };
  for (const auto& [name, codeset] : cases) EXPECT_EQ(platform::codesetNamed(name), codeset) << name;
}

TEST(TerminalCodeset, NamedByALocaleName) {
  const std::pair<std::string_view, TerminalCodeset> cases[] = {
      {"ja_JP.SJIS", TerminalCodeset::STRICT_SHIFT_JIS}, {"ja_JP.eucJP", TerminalCodeset::EUC_JP},
      {"ja_JP.CP932", TerminalCodeset::SHIFT_JIS}, {"ja_JP.WINDOWS-31J", TerminalCodeset::SHIFT_JIS},
      {"ja_JP.UTF-8", TerminalCodeset::UTF8},      {"ja_JP.eucJP@euro", TerminalCodeset::EUC_JP},
      {"ja_JP", TerminalCodeset::UTF8},            {"C", TerminalCodeset::UTF8},
      {"POSIX", TerminalCodeset::UTF8},            {"ja_JP.", TerminalCodeset::UTF8},
      {"SJIS", TerminalCodeset::UTF8},  // a codeset alone is no locale name
  };
  for (const auto& [name, codeset] : cases) EXPECT_EQ(platform::codesetOfLocaleName(name), codeset) << name;
}

// The settings with the locale variables a test gives (nullptr: unset).
platform::HostSettings localeSettings(const char* lcAll, const char* lcCtype, const char* lang) {
  platform::HostSettings settings;
  if (lcAll != nullptr) settings.set("LC_ALL", lcAll);
  if (lcCtype != nullptr) settings.set("LC_CTYPE", lcCtype);
  if (lang != nullptr) settings.set("LANG", lang);
  return settings;
}

TEST(TerminalCodeset, ComesFromTheLocaleOrTheNameOfOneNotInstalled) {
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    TerminalCodeset codeset;
  };
  // C, POSIX and C.UTF-8 are installed everywhere; the Japanese locales need not be, and their
  // codesets are the same either way.
  const Case cases[] = {
      {nullptr, nullptr, "ja_JP.SJIS", TerminalCodeset::STRICT_SHIFT_JIS},
      {nullptr, nullptr, "ja_JP.CP932", TerminalCodeset::SHIFT_JIS},
      {nullptr, nullptr, "ja_JP.eucJP", TerminalCodeset::EUC_JP},
      {nullptr, nullptr, "C.UTF-8", TerminalCodeset::UTF8},
      {nullptr, nullptr, "C", TerminalCodeset::UTF8},
      {nullptr, nullptr, "POSIX", TerminalCodeset::UTF8},
      {nullptr, nullptr, nullptr, TerminalCodeset::UTF8},
      {nullptr, nullptr, "de_DE.ISO-8859-1", TerminalCodeset::UTF8},
      {"C", nullptr, "ja_JP.SJIS", TerminalCodeset::UTF8},             // LC_ALL comes first
      {"ja_JP.eucJP", "C.UTF-8", "C.UTF-8", TerminalCodeset::EUC_JP},
      {nullptr, "ja_JP.SJIS", "C.UTF-8", TerminalCodeset::STRICT_SHIFT_JIS},  // then LC_CTYPE
      {nullptr, "C.UTF-8", "ja_JP.SJIS", TerminalCodeset::UTF8},
      {"", "", "ja_JP.eucJP", TerminalCodeset::EUC_JP},                 // an empty one does not count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::localeCodeset(localeSettings(c.lcAll, c.lcCtype, c.lang)), c.codeset)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " " << (c.lang ? c.lang : "-");
  }
}

// --- the real kavrin ---

// kavrin in `dir` on a pseudo-terminal of 80 x 25 that the test plays, with LANG the only
// locale variable set.
class KavrinOnPty {
 public:
  // `environment` is set on top of LANG (an empty value unsets); `ambiguousColumns` is how far the
  // terminal moves its cursor for the ambiguous-width character drawn between two questions for
  // it (0: the second question gets no answer; NO_ANSWER: neither does, the test types them).
  KavrinOnPty(const std::string& dir, const char* lang,
              const std::vector<std::pair<std::string, std::string>>& environment = {}, int ambiguousColumns = 1)
      : ambiguousColumns_(ambiguousColumns) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(126);
      ::unsetenv("LC_ALL");
      ::unsetenv("LC_CTYPE");
      ::setenv("LANG", lang, 1);
      for (const auto& [name, value] : environment) {
        if (value.empty()) ::unsetenv(name.c_str());
        else ::setenv(name.c_str(), value.c_str(), 1);
      }
      ::execl(KAVRIN_BINARY, "kavrin", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~KavrinOnPty() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  KavrinOnPty(const KavrinOnPty&) = delete;
  KavrinOnPty& operator=(const KavrinOnPty&) = delete;

  static constexpr int NO_ANSWER = -1;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  const std::string& output() const { return output_; }
  void type(std::string_view bytes) const { (void)!::write(master_, bytes.data(), bytes.size()); }

  // Reads what kavrin sends until `needle` is among it (true) or the time is up; the question
  // where the cursor stands gets its answer on the way.
  bool readUntil(std::string_view needle, int milliseconds = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (output_.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || !readSome(static_cast<int>(left))) return false;
    }
    return true;
  }
  // Reads until kavrin has ended; its exit status, or -1.
  int finish() {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline && readSome(50)) {
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // False once the terminal's other side is closed.
  bool readSome(int milliseconds) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    for (auto at = output_.find("\x1b[6n", answered_); at != std::string::npos; at = output_.find("\x1b[6n", answered_)) {
      answered_ = at + 1;
      if (ambiguousColumns_ == NO_ANSWER) continue;
      // The first question is where the cursor stands; a second one follows what was drawn.
      if (++questions_ == 1) type("\x1b[1;1R");
      else if (ambiguousColumns_ > 0) type("\x1b[1;" + std::to_string(1 + ambiguousColumns_) + "R");
    }
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  std::size_t answered_ = 0;
  int questions_ = 0;
  int ambiguousColumns_;
  std::string output_;
};

using platform::hostFileBytes;

bool showsRow(const TerminalDouble& terminal, const std::string& text) {
  for (int r = 1; r <= 25; ++r) {
    if (terminal.row(r) == text) return true;
  }
  return false;
}

struct RunCase {
  const char* lang;
  TerminalCodeset codeset;
  std::string prompt;      // the prompt's first word, リスト, as the terminal gets it
  std::string typed;       // the name typed, in the terminal's codeset
  std::string shownTyped;  // the same as the screen shows it
  std::string fileName;    // the file written, its name in UTF-8
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << "LANG=" << c.lang; }

class KavrinInTheLocalesCodeset : public ::testing::TestWithParam<RunCase> {};

TEST_P(KavrinInTheLocalesCodeset, ShowsTakesAndNamesJapaneseText) {
  const RunCase& c = GetParam();
  platform::TempDirectory dir;
  const std::string subject = "\x93\xFA\x96\x7B\x8C\xEA text";  // 日本語 text
  std::ofstream(dir.path() + "/LIST.ARC", std::ios::binary)
      << record("HELLO.LZH", "  1234", "93-01-02", "USER01", "Sample archive")
      << record("README.DOC", " 56789", "93-01-03", "SYSOP", subject);
  KavrinOnPty kavrin(dir.path(), c.lang);
  ASSERT_TRUE(kavrin.started());
  ASSERT_TRUE(kavrin.readUntil(c.prompt)) << kavrin.output();
  kavrin.type(c.typed + "\r");
  ASSERT_EQ(kavrin.finish(), 0) << kavrin.output();
  // Only a UTF-8 terminal is asked where its cursor stands and how wide it draws.
  EXPECT_EQ(kavrin.output().find("\x1b[6n") != std::string::npos, c.codeset == TerminalCodeset::UTF8);

  const std::string listing = hostFileBytes(dir.path() + "/" + c.fileName);
  EXPECT_NE(listing.find("README.DOC   :  56789 : 93-01-03 : SYSOP  : " + subject + "\r\n"), std::string::npos)
      << "no listing named " << c.fileName;

  // What the screen shows; the question where the cursor stands is the test's to answer.
  std::string shown = kavrin.output();
  for (std::size_t at; (at = shown.find("\x1b[6n")) != std::string::npos;) shown.erase(at, 4);
  TerminalDouble terminal(25, 80, c.codeset);
  terminal.feed(shown);
  EXPECT_TRUE(showsRow(terminal, "ＲＩＶＡＮ用  QUORVEL    KAVRIN.EXE  Version 1.1"));
  EXPECT_TRUE(showsRow(terminal, "リストを何というファイルに出力しますか:" + c.shownTyped));
  EXPECT_TRUE(showsRow(terminal, "README.DOC   :  56789 : 93-01-03 : SYSOP  : 日本語 text"));
  EXPECT_TRUE(showsRow(terminal, c.fileName + "に、LIST.ARCを書込みました"));
  for (const std::string& problem : terminal.problems()) ADD_FAILURE() << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Pty, KavrinInTheLocalesCodeset,
    ::testing::Values(
        RunCase{"ja_JP.SJIS", TerminalCodeset::STRICT_SHIFT_JIS, "\x83\x8A\x83X\x83g", "\x83\x8A\x83X\x83g.txt",
                "リスト.txt", "リスト.TXT"},
        RunCase{"ja_JP.CP932", TerminalCodeset::SHIFT_JIS, "\x83\x8A\x83X\x83g", "\x83\x8A\x83X\x83g.txt", "リスト.txt",
                "リスト.TXT"},
        // Half-width katakana after SS2, and 表, whose Shift_JIS trail byte is the separator 5Ch.
        RunCase{"ja_JP.eucJP", TerminalCodeset::EUC_JP, "\xA5\xEA\xA5\xB9\xA5\xC8",
                "\x8E\xD8\x8E\xBD\x8E\xC4\xC9\xBD.txt", "ﾘｽﾄ表.txt", "ﾘｽﾄ表.TXT"},
        // Containers often say C on a UTF-8 terminal.
        RunCase{"C", TerminalCodeset::UTF8, "リスト", "リスト.txt", "リスト.txt", "リスト.TXT"}),
    [](const ::testing::TestParamInfo<RunCase>& run) {
      return std::string(run.param.codeset == TerminalCodeset::STRICT_SHIFT_JIS ? "ShiftJis"
                         : run.param.codeset == TerminalCodeset::SHIFT_JIS      ? "Cp932"
                         : run.param.codeset == TerminalCodeset::EUC_JP  ? "EucJp"
                                                                          : "CLocaleAsUtf8");
    });

// --- how wide the terminal draws ambiguous-width characters ---

// A record whose subject has ambiguous-width characters (①, Ⅲ, ─, ○, α) and single-width
// graphics (80h, ▁), and fills its field to column 78, which holds Z.
const std::string AMBIGUOUS_SUBJECT = "\x87\x40\x87\x56\x84\x9F\x81\x9B\x83\xBF \x80\x80 box" + std::string(16, '.') + "Z";

struct WidthCase {
  int answeredColumns;  // how far the terminal moved for the ambiguous character; 0 no answer
  const char* setting;  // KAVRIN_AMBIWIDTH, or "" unset
  bool wide;            // the terminal draws them two columns wide
};

void PrintTo(const WidthCase& c, std::ostream* out) {
  *out << "answered " << c.answeredColumns << " KAVRIN_AMBIWIDTH=" << c.setting;
}

class KavrinOnAnAmbiguousWidthTerminal : public ::testing::TestWithParam<WidthCase> {};

// The pty plays a terminal that answers the cursor question as a CJK-width terminal would (or a
// narrow one); the bytes kavrin sends, drawn under that width rule, must put every text-memory
// column in the same terminal column: the record's line ends with Z in column 78 and no
// character is pushed past column 80.
TEST_P(KavrinOnAnAmbiguousWidthTerminal, EveryRowIsEightyColumnsUnderItsWidthRule) {
  const WidthCase& c = GetParam();
  platform::TempDirectory dir;
  std::ofstream(dir.path() + "/LIST.ARC", std::ios::binary) << record("WIDE.TXT", "  1234", "93-01-02", "USER01", AMBIGUOUS_SUBJECT);
  KavrinOnPty kavrin(dir.path(), "C.UTF-8", {{"KAVRIN_AMBIWIDTH", c.setting}}, c.answeredColumns);
  ASSERT_TRUE(kavrin.started());
  ASSERT_TRUE(kavrin.readUntil("\xE5\x87\xBA\xE5\x8A\x9B")) << kavrin.output();  // 出力 of the prompt
  kavrin.type("out.txt\r");
  ASSERT_EQ(kavrin.finish(), 0) << kavrin.output();
  // KAVRIN_AMBIWIDTH leaves nothing to ask.
  EXPECT_EQ(kavrin.output().find("\x1b[6n") != std::string::npos, std::string_view(c.setting).empty());
  TerminalDouble terminal(25, 80);
  if (c.wide) terminal.drawAmbiguousWide();
  // The questions where the cursor stands are the test's to answer.
  std::string shown = kavrin.output();
  for (std::size_t at; (at = shown.find("\x1b[6n")) != std::string::npos;) shown.erase(at, 4);
  terminal.feed(shown);
  const std::string head = "WIDE.TXT     :   1234 : 93-01-02 : USER01 : ";
  const std::string subject = c.wide ? "①Ⅲ─○α __ box" : "① Ⅲ ─ ○ α  ▁▁ box";
  EXPECT_TRUE(showsRow(terminal, head + subject + std::string(16, '.') + "Z")) << ::testing::PrintToString(kavrin.output());
  int row = 0;
  for (int r = 1; r <= 25; ++r) {
    if (terminal.row(r).starts_with("WIDE.TXT")) row = r;
  }
  ASSERT_GT(row, 0);
  EXPECT_EQ(terminal.text(row, 45), "①") << terminal.row(row);
  EXPECT_EQ(terminal.text(row, 78), "Z");
  EXPECT_TRUE(showsRow(terminal, "OUT.TXTに、LIST.ARCを書込みました"));
  for (const std::string& problem : terminal.problems()) ADD_FAILURE() << problem;
}

INSTANTIATE_TEST_SUITE_P(Pty, KavrinOnAnAmbiguousWidthTerminal,
                         ::testing::Values(WidthCase{2, "", true}, WidthCase{1, "", false}, WidthCase{0, "", false},
                                           WidthCase{1, "2", true}, WidthCase{2, "1", false}));

// A terminal that answers the cursor questions only after kavrin stopped waiting: its answers,
// ESC [ 1 ; 2 R (row 1, one column on) among them, which is also Shift+F3, are not keys and do
// not beep; a Shift+F3 typed after them is one (it beeps at the prompt, which has no use for it).
TEST(KavrinOnALateTerminal, TakesItsLateAnswersForNoKey) {
  platform::TempDirectory dir;
  std::ofstream(dir.path() + "/LIST.ARC", std::ios::binary) << record("HELLO.LZH", "  1234", "93-01-02", "USER01", "Sample archive");
  KavrinOnPty kavrin(dir.path(), "C.UTF-8", {{"KAVRIN_AMBIWIDTH", ""}}, KavrinOnPty::NO_ANSWER);
  ASSERT_TRUE(kavrin.started());
  ASSERT_TRUE(kavrin.readUntil("\xE5\x87\xBA\xE5\x8A\x9B")) << kavrin.output();  // 出力 of the prompt
  ASSERT_NE(kavrin.output().find("\x1b[6n"), std::string::npos);
  kavrin.type("\x1b[1;1R\x1b[1;2R");
  kavrin.type("\x1b[1;2R");
  kavrin.type("out.txt\r");
  ASSERT_EQ(kavrin.finish(), 0) << kavrin.output();
  EXPECT_EQ(std::count(kavrin.output().begin(), kavrin.output().end(), '\a'), 1) << ::testing::PrintToString(kavrin.output());
  EXPECT_NE(hostFileBytes(dir.path() + "/OUT.TXT").find("HELLO.LZH"), std::string::npos);
}

// --- a strict Shift_JIS terminal ---

// Everything kavrin sends that is not an escape sequence or a control byte, in the order sent.
std::string textBytes(const std::string& output) {
  std::string text;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto b = static_cast<unsigned char>(output[i]);
    if (b == 0x1B) {
      if (i + 1 < output.size() && output[i + 1] == '[') {
        i += 2;
        while (i < output.size() && !(output[i] >= 0x40 && output[i] <= 0x7E)) ++i;
      } else {
        ++i;
      }
    } else if (b >= 0x20) {
      text.push_back(static_cast<char>(b));
    }
  }
  return text;
}

// Whether `bytes` convert from `codeset` with iconv(1), the host's own converter.
bool iconvTakes(const std::string& codeset, const std::string& bytes, const platform::TempDirectory& dir) {
  const std::string file = dir.path() + "/sent.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string command = "iconv -f " + codeset + " -t UTF-8 < '" + file + "' > /dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// A ja_JP.SJIS terminal (glibc's SHIFT_JIS: JIS X 0208 alone) gets only what that codeset has:
// NEC row 13 and the NEC-selected IBM extensions come as the geta mark, and every byte sent
// converts with iconv -f SHIFT_JIS. A ja_JP.CP932 terminal gets them as they are.
TEST(KavrinOnAStrictShiftJisTerminal, GetsOnlyWhatItsCodesetHas) {
  if (std::system("iconv -l > /dev/null 2>&1") != 0) GTEST_SKIP() << "iconv is not installed";
  const std::string subject = "\x87\x40\x87\x56\xED\x40 \x93\xFA\x96\x7B \xB1\x80 end";  // ①Ⅲ纊 日本 ｱ
  for (const char* lang : {"ja_JP.SJIS", "ja_JP.CP932"}) {
    SCOPED_TRACE(lang);
    const bool strict = std::string_view(lang) == "ja_JP.SJIS";
    platform::TempDirectory dir;
    std::ofstream(dir.path() + "/LIST.ARC", std::ios::binary) << record("SJIS.TXT", "  1234", "93-01-02", "USER01", subject);
    KavrinOnPty kavrin(dir.path(), lang);
    ASSERT_TRUE(kavrin.started());
    ASSERT_TRUE(kavrin.readUntil("\x83\x8A\x83X\x83g")) << kavrin.output();
    kavrin.type("out.txt\r");
    ASSERT_EQ(kavrin.finish(), 0) << kavrin.output();
    const std::string text = textBytes(kavrin.output());
    EXPECT_EQ(iconvTakes("SHIFT_JIS", text, dir), strict) << ::testing::PrintToString(text);
    EXPECT_TRUE(iconvTakes("CP932", text, dir));
    // Blanks are no bytes sent: the cursor moves over them.
    const std::string shown = (strict ? "\x81\xAC\x81\xAC\x81\xAC" : "\x87\x40\x87\x56\xED\x40") + std::string("\x93\xFA\x96\x7B\xB1_end");
    EXPECT_NE(text.find("USER01:" + shown), std::string::npos) << ::testing::PrintToString(text);
    // The listing keeps the record's bytes whatever the terminal.
    EXPECT_NE(platform::hostFileBytes(dir.path() + "/OUT.TXT").find(subject), std::string::npos);
  }
}

}  // namespace
}  // namespace kavrin::testing
