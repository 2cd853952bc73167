// What `cmake --install` and the Debian package lay down, and the manual page as man shows it:
// rendered in the UTF-8 and the C locale without a single warning from the formatter, every
// message of the catalogue in its DIAGNOSTICS with its English meaning on every device, and naming
// the same version as the project.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "conversion/messages.hpp"
#include "frame/frame.hpp"
#include "platform/host/cp932.hpp"
#include "temp_directory.hpp"

namespace kavrin::testing {
namespace {

namespace fs = std::filesystem;

// Drives external programs through the shell and holds what they print or lay down against the
// files and the version that the build passes in as KAVRIN_ macros. Each test joins quoted paths
// into a command line, hands it to shell() and judges the exit status and text it returns; files
// are compared byte for byte through hostFileBytes. The tests share no state, and those that need
// man or the Debian tools skip without them. A result starts at status -1, so a command whose pipe
// never opened cannot pass for a success.
struct Shell {
  int status = -1;
  std::string output;
};

// Runs a shell command line and returns its exit status and standard output. The paths in it
// come from the build, quoted by the caller.
Shell shell(const std::string& command) {
  Shell result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  // Reads to the end before pclose, so the command can finish writing; appending by length keeps
  // NUL bytes.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  // pclose returns a wait status, not the exit code; an end by signal becomes -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Keeps blanks and $ literal; the path itself must hold no single quote.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

using platform::hostFileBytes;

bool manInstalled() { return shell("command -v man >/dev/null 2>&1").status == 0; }

TEST(ManualPage, RendersWithoutWarningsInTheUtf8AndTheCLocale) {
  if (!manInstalled()) GTEST_SKIP() << "man is not installed (Debian: apt-get install man-db groff-base)";
  for (const std::string locale : {"C.UTF-8", "C"}) {
    const std::string man = "LC_ALL=" + locale + " MANWIDTH=80 man --warnings -l " + quoted(KAVRIN_MANUAL_PAGE);
    // The order matters: stderr takes over the pipe first, then stdout is thrown away. Reversed,
    // both would vanish and the check for warnings would always pass.
    const Shell warnings = shell(man + " 2>&1 >/dev/null");
    EXPECT_EQ(warnings.status, 0) << locale;
    EXPECT_EQ(warnings.output, "") << locale;
    const Shell page = shell(man + " 2>/dev/null");
    for (const char* section : {"NAME", "SYNOPSIS", "OPTIONS", "THE PROMPT", "NAMES", "DEVICES", "REDIRECTION", "EXIT STATUS",
                                "TERMINAL AND LOCALE", "ENVIRONMENT", "FILES", "READING THE LISTING"}) {
      // The newline on either side demands a line of its own, so NAMES cannot stand in for NAME.
      EXPECT_NE(page.output.find("\n" + std::string(section) + "\n"), std::string::npos) << locale << ": " << section;
    }
    EXPECT_NE(page.output.find("KAVRIN_ESCDELAY"), std::string::npos) << locale;
  }
  // The Japanese texts where the terminal can show them.
  const Shell utf8 = shell("LC_ALL=C.UTF-8 MANWIDTH=80 man -l " + quoted(KAVRIN_MANUAL_PAGE) + " 2>/dev/null");
  EXPECT_NE(utf8.output.find("リストを何というファイルに出力しますか:"), std::string::npos);
}

// A text of the message catalogue as its source spells it: the constant's name and its bytes.
struct CatalogueText {
  std::string name;
  std::string bytes;
};

// Every `std::string_view` constant of the catalogue's source, its adjacent literals joined and
// their escapes decoded as the compiler does (a \x takes every hex digit that follows: the source
// ends a literal where a digit comes next). An escape this reader does not know fails the test.
std::vector<CatalogueText> catalogueTexts(const std::string& source) {
  std::vector<CatalogueText> texts;
  const std::regex constant(R"(inline constexpr std::string_view (\w+) =([^;]*)sv;)");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), constant); it != std::sregex_iterator(); ++it) {
    CatalogueText text{(*it)[1].str(), {}};
    const std::string literals = (*it)[2].str();
    bool inside = false;
    for (std::size_t i = 0; i < literals.size(); ++i) {
      const char c = literals[i];
      if (c == '"') {
        inside = !inside;
      } else if (!inside) {
        continue;
      } else if (c != '\\') {
        text.bytes += c;
      } else if (literals[++i] == 'x') {
        std::size_t digits = i + 1;
        while (digits < literals.size() && std::isxdigit(static_cast<unsigned char>(literals[digits])) != 0) ++digits;
        text.bytes += static_cast<char>(std::stoi(literals.substr(i + 1, digits - i - 1), nullptr, 16));
        i = digits - 1;
      } else if (literals[i] == 't') {
        text.bytes += '\t';
      } else if (literals[i] == '\\' || literals[i] == '"' || literals[i] == '\'') {
        text.bytes += literals[i];
      } else {
        ADD_FAILURE() << text.name << ": an escape \\" << literals[i] << " this reader does not decode";
      }
    }
    texts.push_back(text);
  }
  return texts;
}

// The page as man shows it in a locale, bold and underline taken out.
std::string formattedPage(const std::string& locale) {
  const std::string page = shell("LC_ALL=" + locale + " MANWIDTH=80 man -l " + quoted(KAVRIN_MANUAL_PAGE) + " 2>/dev/null").output;
  return std::regex_replace(page, std::regex(".\b"), "");
}

// One section of a formatted page, from its heading to the next; a heading stands alone at the
// start of a line.
std::string section(const std::string& page, const std::string& heading) {
  const std::size_t start = page.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  const std::string rest = page.substr(start + heading.size() + 2);
  std::smatch next;
  return std::regex_search(rest, next, std::regex("\n[A-Z]")) ? rest.substr(0, static_cast<std::size_t>(next.position())) : rest;
}

// Formatted text with the words that the formatter broke at a line end joined again and every run
// of white space one blank, so that a text is found wherever the lines fell.
std::string joined(const std::string& formatted) {
  const std::string words = std::regex_replace(formatted, std::regex("(-|\u2010)\n *"), "");
  return std::regex_replace(words, std::regex("\\s+"), " ");
}

// A UTF-8 text as a reader in the C locale gets man-db's one formatted copy of the page when a
// UTF-8 reader formatted it first: every character beyond ASCII a question mark.
std::string asAsciiQuestionMarks(const std::string& utf8) {
  std::string ascii;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) ascii += c;
    else if (byte >= 0xC0) ascii += '?';
  }
  return ascii;
}

// What each text that the run shows says, in the words the page gives it in; a text that the
// catalogue gains without a row here fails the walk below.
struct Meaning {
  std::string_view name;
  std::string_view bytes;
  std::string_view english;
};
constexpr Meaning MEANINGS[] = {
    {"MSG_NO_RECORDS", conversion::MSG_NO_RECORDS, "There are no files in LIST.ARC."},
    {"PROMPT_OUTPUT_NAME", conversion::PROMPT_OUTPUT_NAME, "To which file shall the list be written?"},
    {"MSG_ABORTED", conversion::MSG_ABORTED, "Aborted."},
    {"MSG_WRITTEN", conversion::MSG_WRITTEN, "LIST.ARC written to name."},
    {"MSG_NO_DATABASE", conversion::MSG_NO_DATABASE, "There is no LIST.ARC in the current directory."},
    {"MSG_BAD_NAME", conversion::MSG_BAD_NAME, "That file name cannot be used."},
    {"MSG_WRITE_FAILED", conversion::MSG_WRITE_FAILED, "An error happened. Check the disk space and so on."},
};

TEST(ManualPage, GivesEveryMessageOfTheCatalogueWithItsMeaningInEveryLocaleAndWhicheverWasFormattedFirst) {
  if (!manInstalled()) GTEST_SKIP() << "man is not installed (Debian: apt-get install man-db groff-base)";
  const fs::path source = fs::path(KAVRIN_MANUAL_PAGE).parent_path().parent_path() / "src" / "conversion" / "messages.hpp";
  const std::vector<CatalogueText> catalogue = catalogueTexts(hostFileBytes(source));
  ASSERT_FALSE(catalogue.empty()) << source;

  const std::string utf8Formatted = formattedPage("C.UTF-8");
  const std::string asciiFormatted = formattedPage("C");
  const std::string utf8Page = joined(utf8Formatted);
  const std::string asciiPage = joined(asciiFormatted);
  const std::string utf8Diagnostics = joined(section(utf8Formatted, "DIAGNOSTICS"));
  const std::string asciiDiagnostics = joined(section(asciiFormatted, "DIAGNOSTICS"));
  const std::string cachedDiagnostics = asAsciiQuestionMarks(utf8Diagnostics);
  ASSERT_FALSE(utf8Diagnostics.empty());
  ASSERT_FALSE(asciiDiagnostics.empty());

  platform::CodesetConverter toUtf8(platform::UTF_8, platform::CP932);
  std::size_t walked = 0;
  for (const CatalogueText& text : catalogue) {
    // The messages, and the prompt (which the page gives where it tells the run).
    const bool message = text.name.rfind("MSG_", 0) == 0;
    if (!message && text.name.rfind("PROMPT_", 0) != 0) continue;
    ++walked;
    const Meaning* meaning = nullptr;
    for (const Meaning& row : MEANINGS) {
      if (row.name == text.name) meaning = &row;
    }
    if (meaning == nullptr) {
      ADD_FAILURE() << text.name << ": no English meaning known for this text of the catalogue";
      continue;
    }
    EXPECT_EQ(text.bytes, meaning->bytes) << text.name << ": the catalogue's source read as the compiler reads it";
    const std::optional<std::string> japanese = toUtf8.convert(text.bytes);
    ASSERT_TRUE(japanese.has_value()) << text.name;
    const std::string english(meaning->english);
    // Where it is told: the Japanese where the device draws it, the English on every device.
    const std::string& utf8 = message ? utf8Diagnostics : utf8Page;
    const std::string& ascii = message ? asciiDiagnostics : asciiPage;
    EXPECT_NE(utf8.find(*japanese), std::string::npos) << text.name << ": " << *japanese;
    EXPECT_NE(utf8.find(english), std::string::npos) << text.name << " in the UTF-8 locale: " << english;
    EXPECT_NE(ascii.find(english), std::string::npos) << text.name << " in the C locale: " << english;
    EXPECT_NE(asAsciiQuestionMarks(utf8).find(english), std::string::npos)
        << text.name << " in the C locale from the copy formatted for UTF-8: " << english;
  }
  EXPECT_EQ(walked, std::size(MEANINGS));

  // The frame's own texts, and the untrapped failure report's form, given once in the whole page.
  for (const std::string_view frameText : {frame::MSG_BREAK, frame::MSG_HIT_ANY_KEY, frame::failureText(OUT_OF_MEMORY)}) {
    EXPECT_NE(asciiDiagnostics.find(frameText), std::string::npos) << frameText;
    EXPECT_NE(cachedDiagnostics.find(frameText), std::string::npos) << frameText;
  }
  const std::string location = std::regex_replace(std::string(frame::REPORT_LOCATION), std::regex("\\s+"), " ");
  EXPECT_NE(asciiDiagnostics.find("text" + location + "ssss:oooo"), std::string::npos) << location;
  std::size_t forms = 0;
  for (std::size_t at = asciiPage.find(location); at != std::string::npos; at = asciiPage.find(location, at + 1)) ++forms;
  EXPECT_EQ(forms, 1u) << location;
}

TEST(ManualPage, NamesTheProjectsVersion) {
  std::istringstream page(hostFileBytes(KAVRIN_MANUAL_PAGE));
  std::string heading;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".TH ", 0) == 0) heading = line;
  }
  EXPECT_NE(heading.find("\"kavrin " KAVRIN_VERSION "\""), std::string::npos) << heading;
  // Wherever else the page names a version (what --version prints), it is the same one.
  const std::string text = hostFileBytes(KAVRIN_MANUAL_PAGE);
  const std::regex named("kavrin [0-9]+\\.[0-9]+\\.[0-9]+");
  std::size_t count = 0;
  // The iterator points into text and named, so both must outlive the loop.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it, ++count) {
    EXPECT_EQ(it->str(), "kavrin " KAVRIN_VERSION);
  }
  // With no match the loop above checks nothing and would pass; this count prevents that.
  EXPECT_GE(count, 2u) << "the heading and the --version option";
}

TEST(Install, PutsTheToolInBinItsManualPageInManSection1AndItsCopyrightAndChangelogInDoc) {
  const platform::TempDirectory prefix;
  ASSERT_FALSE(prefix.path().empty());
  const Shell install = shell(quoted(KAVRIN_CMAKE) + " --install " + quoted(KAVRIN_BUILD_DIR) + " --prefix " +
                              quoted(prefix.path()) + " 2>&1");
  ASSERT_EQ(install.status, 0) << install.output;

  const fs::path tool = fs::path(prefix.path()) / "bin" / "kavrin";
  struct stat info {};
  ASSERT_EQ(::stat(tool.c_str(), &info), 0) << install.output;
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(hostFileBytes(tool), hostFileBytes(KAVRIN_BINARY));

  const fs::path page = fs::path(prefix.path()) / "share" / "man" / "man1" / "kavrin.1";
  ASSERT_TRUE(fs::is_regular_file(page)) << install.output;
  EXPECT_EQ(hostFileBytes(page), hostFileBytes(KAVRIN_MANUAL_PAGE));

  const fs::path copyright = fs::path(prefix.path()) / "share" / "doc" / "kavrin" / "copyright";
  ASSERT_TRUE(fs::is_regular_file(copyright)) << install.output;
  EXPECT_EQ(hostFileBytes(copyright), hostFileBytes(fs::path(KAVRIN_MANUAL_PAGE).parent_path() / "copyright"));
  const fs::path changelog = fs::path(prefix.path()) / "share" / "doc" / "kavrin" / "changelog";
  ASSERT_TRUE(fs::is_regular_file(changelog)) << install.output;
  EXPECT_EQ(hostFileBytes(changelog), hostFileBytes(fs::path(KAVRIN_MANUAL_PAGE).parent_path() / "changelog"));
}

// The name goes into the command line unquoted, so it must be a plain word.
bool installed(const char* command) { return shell(std::string("command -v ") + command + " >/dev/null 2>&1").status == 0; }

TEST(Package, DebianPackageHoldsTheToolItsCompressedManualPageAndChangelogCopyrightAndOverrides) {
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file", "gzip", "readelf"}) {
    if (!installed(tool)) GTEST_SKIP() << tool << " is not installed (Debian: apt-get install dpkg-dev file)";
  }
  const platform::TempDirectory out;
  ASSERT_FALSE(out.path().empty());
  const std::string cpack = (fs::path(KAVRIN_CMAKE).parent_path() / "cpack").string();
  const Shell made = shell(quoted(cpack) + " -G DEB --config " + quoted(std::string(KAVRIN_BUILD_DIR) + "/CPackConfig.cmake") +
                           " -B " + quoted(out.path()) + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string architecture = shell("dpkg --print-architecture").output;
  const fs::path deb = fs::path(out.path()) / ("kavrin_" KAVRIN_VERSION "_" + architecture.substr(0, architecture.find('\n')) + ".deb");
  ASSERT_TRUE(fs::is_regular_file(deb)) << made.output;

  // The files, and nothing else but their directories.
  const Shell contents = shell("dpkg-deb -c " + quoted(deb) + " | awk '{print $6}' | grep -v '/$' | sort");
  EXPECT_EQ(contents.output,
            "./usr/bin/kavrin\n./usr/share/doc/kavrin/changelog.gz\n./usr/share/doc/kavrin/copyright\n"
            "./usr/share/lintian/overrides/kavrin\n./usr/share/man/man1/kavrin.1.gz\n");

  const fs::path tree = fs::path(out.path()) / "tree";
  ASSERT_EQ(shell("dpkg-deb -x " + quoted(deb) + " " + quoted(tree)).status, 0);
  EXPECT_EQ(shell(quoted(tree / "usr/bin/kavrin") + " --version").output, "kavrin " KAVRIN_VERSION "\n");
  EXPECT_EQ(shell("gzip -dc " + quoted(tree / "usr/share/man/man1/kavrin.1.gz")).output, hostFileBytes(KAVRIN_MANUAL_PAGE));
  const fs::path doc = fs::path(KAVRIN_MANUAL_PAGE).parent_path();
  EXPECT_EQ(hostFileBytes(tree / "usr/share/doc/kavrin/copyright"), hostFileBytes(doc / "copyright"));
  EXPECT_EQ(shell("gzip -dc " + quoted(tree / "usr/share/doc/kavrin/changelog.gz")).output, hostFileBytes(doc / "changelog"));
  // The overrides as lintian reads them: readable by all, each tag with the package's name.
  const fs::path overrides = tree / "usr/share/lintian/overrides/kavrin";
  struct stat info {};
  ASSERT_EQ(::stat(overrides.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // The placeholder address is overridden while it is the one named, and only then.
  const bool placeholder = std::string(KAVRIN_PACKAGE_MAINTAINER).find("<kavrin@invalid>") != std::string::npos;
  EXPECT_EQ(hostFileBytes(overrides).find("\nbogus-mail-host Maintainer kavrin@invalid\n") != std::string::npos, placeholder);

  // The binary as a distribution ships it: no compilers' notes, and where the tree is hardened
  // (not under the sanitizers) bound at start-up with its relocations read-only.
  const std::string sections = shell("readelf -S -W " + quoted(tree / "usr/bin/kavrin")).output;
  EXPECT_EQ(sections.find(" .comment "), std::string::npos) << sections;
  if (KAVRIN_HARDENED) {
    const std::string dynamic = shell("readelf -d -W " + quoted(tree / "usr/bin/kavrin")).output;
    EXPECT_NE(dynamic.find("BIND_NOW"), std::string::npos) << dynamic;
    EXPECT_NE(shell("readelf -l -W " + quoted(tree / "usr/bin/kavrin")).output.find("GNU_RELRO"), std::string::npos);
  }

  const auto control = [&deb](const char* field) { return shell("dpkg-deb -f " + quoted(deb) + " " + field).output; };
  EXPECT_EQ(control("Package"), "kavrin\n");
  EXPECT_EQ(control("Version"), KAVRIN_VERSION "\n");
  // What dpkg-shlibdeps finds: the C library the binary is linked against, and the system's
  // terminfo library, which kavrin loads only to draw on a terminal.
  const std::string depends = ", " + control("Depends");
  EXPECT_NE(depends.find(", libc6 (>= "), std::string::npos) << depends;
  EXPECT_NE(depends.find(", libtinfo6 (>= "), std::string::npos) << depends;
  EXPECT_EQ(control("Maintainer"), KAVRIN_PACKAGE_MAINTAINER "\n");
  const std::string description = control("Description");
  EXPECT_NE(description.find("LIST.ARC"), std::string::npos) << description;
  // Every line of it fits 80 columns.
  std::istringstream lines(description);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

}  // namespace
}  // namespace kavrin::testing
