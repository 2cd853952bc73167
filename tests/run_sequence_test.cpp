// Whole runs of the tool in-process: the listing byte for byte, and every ending of a run.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "conversion/messages.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using namespace conversion;
using platform::DosError;

const std::string DB = "A:\\LIST.ARC";
const std::string OUT = "A:\\OUT.TXT";

std::string exampleDatabase() {
  return record("HELLO.LZH", "  1234", "93-01-02", "USER01", "Sample archive") +
         record("README.DOC", " 56789", "93-01-03", "", "");
}

const std::string EXAMPLE_HEAD =
    "\r\n"
    "1993-01-02 , 03:04:05 \x8C\xBB\x8D\xDD\x82\xCC\x83\x8A\x83X\x83g\r\n"
    "\r\n"
    "[ FILENAME ]   [SIZE]   [ DATE ]   [CALL]   [ SUBJECT ]\r\n";
const std::string EXAMPLE_LINE_1 = "HELLO.LZH    :   1234 : 93-01-02 : USER01 : Sample archive\r\n";
const std::string EXAMPLE_LINE_2 = "README.DOC   :  56789 : 93-01-03 :        :\r\n";

std::string banner(int r) {
  switch (r) {
    case 2: return std::string(TITLE_LINE);
    case 3: return std::string(CREDIT_LINE.substr(3)).insert(0, 24, ' ');
    default: return "";
  }
}

void expectBanner(const Tool& tool) {
  for (int r = 1; r <= 4; ++r) EXPECT_EQ(tool.row(r), banner(r)) << "row " << r;
}

TEST(WholeRun, WritesTheExampleListingByteForByte) {
  Tool tool;
  tool.files.put(DB, exampleDatabase());
  tool.host.type("out.txt\r");
  EXPECT_EQ(tool.run(), 0);
  const std::string expected = EXAMPLE_HEAD + EXAMPLE_LINE_1 + EXAMPLE_LINE_2 + "\r\n";
  ASSERT_TRUE(tool.files.exists(OUT));
  EXPECT_EQ(tool.files.bytesOf(OUT), expected);
  EXPECT_EQ(expected.size(), 204u);
  EXPECT_EQ(tool.files.bytesOf(DB), exampleDatabase());
  EXPECT_EQ(tool.files.openCount(), 0u);
}

TEST(WholeRun, LeavesTheScreenOfANormalRun) {
  Tool tool;
  tool.files.put(DB, exampleDatabase());
  tool.host.type("out.txt\r");
  ASSERT_EQ(tool.run(), 0);
  expectBanner(tool);
  EXPECT_EQ(tool.row(5), std::string(PROMPT_OUTPUT_NAME) + "out.txt");
  EXPECT_EQ(tool.row(6), "");
  // The progress row keeps the last record's untrimmed line.
  EXPECT_EQ(tool.row(7), "README.DOC   :  56789 : 93-01-03 :        :");
  EXPECT_EQ(tool.row(8), "");
  EXPECT_EQ(tool.row(9), "OUT.TXT" + std::string(MSG_WRITTEN));
  for (int r = 10; r <= 25; ++r) EXPECT_EQ(tool.row(r), "") << "row " << r;
  EXPECT_EQ(tool.screen.row(), 11);
  EXPECT_EQ(tool.screen.column(), 1);
  // The console is handed the cursor at row 11, column 1.
  EXPECT_EQ(tool.cursor(), std::make_pair(11, 1));
}

TEST(WholeRun, OverwritesAnExistingFileCompletely) {
  Tool tool;
  tool.files.put(DB, exampleDatabase());
  tool.files.put(OUT, std::string(5000, 'x'));
  tool.host.type("OUT.TXT\r");
  ASSERT_EQ(tool.run(), 0);
  EXPECT_EQ(tool.files.bytesOf(OUT), EXAMPLE_HEAD + EXAMPLE_LINE_1 + EXAMPLE_LINE_2 + "\r\n");
  EXPECT_EQ(tool.files.files.size(), 2u);  // the listing took the earlier file's place
}

// An earlier file of the listing's name is replaced only by a complete listing: a run that ends
// early leaves it byte for byte, and nothing of the new listing behind.
TEST(WholeRun, KeepsAnEarlierListingUnlessTheNewOneIsComplete) {
  struct Case {
    const char* what;
    std::function<void(Tool&)> spoil;
    int status;
  };
  const std::string earlier(100'000, 'x');
  const Case cases[] = {
      {"an unreadable record", [](Tool& t) {
         t.faults.readFaultPath = DB;
         t.faults.readFault = DosError::UNKNOWN_MEDIA;
         t.faults.readFaultFromOffset = 0;
       }, 1},
      {"an unreadable record after records read ahead", [](Tool& t) {
         t.faults.readFaultPath = DB;
         t.faults.readFault = DosError::UNKNOWN_MEDIA;
         t.faults.readFaultFromOffset = 150 * 256;
         t.faults.readAhead = 8 * 256;
       }, 1},
      {"a full disk", [](Tool& t) { t.faults.writeBudget = 600; }, 1},
      // The close fails before the replacement takes the file's place, as on the host.
      {"a failed close", [](Tool& t) { t.faults.closeFault = DosError::WRITE_FAULT; }, 1},
      {"a full disk at the last block", [&earlier](Tool& t) { t.files.diskCapacity = 2 * 256 + earlier.size() + 100; }, 1},
      {"the STOP key", [](Tool& t) {
         auto stopped = std::make_shared<bool>(false);
         t.host.onPoll = [&t, stopped](platform::Keyboard& keyboard) {
           const std::string progress = t.row(7);
           if (*stopped) {
             keyboard.press(platform::KeyEvent::character("k"));  // for the key prompt
           } else if (progress.size() > 1 && progress[0] == 'F' && std::stoi(progress.substr(1)) >= 20) {
             keyboard.press(platform::KeyEvent::key(platform::SCAN_STOP));
             *stopped = true;
           }
         };
       }, 130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tool tool;
    std::string db;
    for (int i = 1; i <= 300; ++i) db += record("F" + std::to_string(i), "1", "93-01-02", "C", "s");
    if (std::string(c.what) == "a full disk at the last block") db = exampleDatabase();
    tool.files.put(DB, db);
    tool.files.put(OUT, earlier);
    tool.files.files[OUT].readOnly = false;
    tool.faults.faultPath = OUT;
    c.spoil(tool);
    tool.host.type("out.txt\r");
    EXPECT_EQ(tool.run(), c.status);
    EXPECT_TRUE(tool.files.bytesOf(OUT) == earlier) << tool.files.bytesOf(OUT).substr(0, 200);
    EXPECT_EQ(tool.files.files.size(), 2u);  // LIST.ARC and OUT.TXT: no replacement left behind
    EXPECT_EQ(tool.files.openCount(), 0u);
  }
}

// A stop signal sets the break request at any moment, not only when the host is asked for keys:
// the break check right after the read of record 21 ends the run before that record's line.
TEST(WholeRun, AStopSignalBetweenTwoStepsEndsTheLoopWithinTheRecord) {
  Tool tool;
  std::string db;
  std::string lines;
  for (int i = 1; i <= 300; ++i) {
    db += record("F" + std::to_string(i), "1", "93-01-02", "C", "s");
    if (i <= 20) lines += "F" + std::to_string(i) + std::string(11 - std::to_string(i).size(), ' ') + " : 1      : 93-01-02 : C      : s\r\n";
  }
  tool.files.put(DB, db);
  auto signalled = std::make_shared<bool>(false);
  tool.faults.beforeRead = [&tool, signalled](const std::string& path, std::uint32_t offset) {
    if (path != DB || offset != 20 * 256) return;
    tool.breakRequest = 1;
    *signalled = true;
  };
  tool.host.type("out.txt\r");
  tool.host.onPoll = [signalled](platform::Keyboard& keyboard) {
    if (*signalled) keyboard.press(platform::KeyEvent::character("k"));  // for the key prompt
  };
  EXPECT_EQ(tool.run(), 130);
  EXPECT_EQ(tool.files.bytesOf(OUT), EXAMPLE_HEAD + lines);
}

// Once the listing is closed after its tail, the run has written it: a stop that comes then (here
// right after the close put the listing in the earlier file's place, or wrote it in place) ends
// nothing, and the run says the listing is written.
TEST(WholeRun, AStopAfterTheListingIsClosedEndsNothing) {
  for (const bool replacing : {true, false}) {
    SCOPED_TRACE(replacing ? "an earlier file replaced" : "written in place");
    Tool tool;
    tool.files.replacements = replacing;
    tool.files.put(DB, exampleDatabase());
    tool.files.put(OUT, std::string(5000, 'x'));
    tool.faults.afterClose = [&tool](const std::string& path) {
      if (path == OUT) tool.breakRequest = 1;
    };
    tool.host.type("out.txt\r");
    EXPECT_EQ(tool.run(), 0);
    EXPECT_EQ(tool.files.bytesOf(OUT), EXAMPLE_HEAD + EXAMPLE_LINE_1 + EXAMPLE_LINE_2 + "\r\n");
    EXPECT_EQ(tool.row(9), "OUT.TXT" + std::string(MSG_WRITTEN));
    EXPECT_NE(tool.row(10), std::string(frame::MSG_BREAK));
  }
}

// Only the run's own close after the tail puts the listing in the earlier file's place; the close
// of an ending (a stop pending when the tail is written, a failure route) leaves the earlier file.
TEST(WholeRun, OnlyTheRunsOwnCloseAfterTheTailReplacesTheEarlierFile) {
  for (const bool ownClose : {true, false}) {
    SCOPED_TRACE(ownClose ? "the run's own close" : "an ending's close");
    Tool tool;
    tool.files.put(OUT, std::string(5000, 'x'));
    tool.listing.openListing("OUT.TXT");
    tool.listing.writeListingText("line");
    tool.listing.writeListingTail();
    tool.database.closeAllFiles(ownClose);
    EXPECT_EQ(tool.files.bytesOf(OUT), ownClose ? std::string("line\r\n\r\n") : std::string(5000, 'x'));
    EXPECT_EQ(tool.files.files.size(), 1u);
    EXPECT_EQ(tool.files.openCount(), 0u);
  }
}

// Where no listing can be written beside the earlier file, it is written in place as it always was.
TEST(WholeRun, WritesInPlaceWhereNoReplacementCanBeMade) {
  Tool tool;
  tool.files.replacements = false;
  tool.files.put(DB, exampleDatabase());
  tool.files.put(OUT, std::string(5000, 'x'));
  tool.faults.readFaultPath = DB;
  tool.faults.readFault = DosError::UNKNOWN_MEDIA;
  tool.faults.readFaultFromOffset = 256;  // record 2
  tool.host.type("out.txt\r");
  EXPECT_EQ(tool.run(), 1);
  EXPECT_EQ(tool.files.bytesOf(OUT), EXAMPLE_HEAD + EXAMPLE_LINE_1);
}

TEST(WholeRun, ListsEveryRecordAsStoredAndIgnoresTheTail) {
  Tool tool;
  // Zero bytes, a TAB and an end-of-file byte reach the file unchanged; full-width blanks at the
  // end of a subject are trimmed; a record of zero bytes is listed like any other.
  std::string first = record("A\x1A" "B", "1", "93-01-02", "CALL", "subject\x81\x40\x81\x40 ");
  std::string second(256, '\0');
  std::string third = record("C", "2", "93-01-02", "X", "tab at end\t");
  tool.files.put(DB, first + second + third + std::string(88, 'z'));
  tool.host.type("x\r");
  ASSERT_EQ(tool.run(), 0);
  const std::string zeros = std::string(12, '\0') + " : " + std::string(6, '\0') + " : " + std::string(8, '\0') +
                            " : " + std::string(6, '\0') + " : " + std::string(34, '\0');
  const std::string expected = EXAMPLE_HEAD +
                               "A\x1A" "B          : 1      : 93-01-02 : CALL   : subject\r\n" + zeros + "\r\n" +
                               "C            : 2      : 93-01-02 : X      : tab at end\t\r\n" + "\r\n";
  EXPECT_EQ(tool.files.bytesOf("A:\\X"), expected);
}

struct NoListingCase {
  const char* name;
  std::function<void(Tool&)> prepare;
  std::string row5;
  std::string row7;
  int status;  // a missing database is a failure; no records and an empty name are not
};

TEST(WholeRun, EndsWithoutAListing) {
  const std::vector<NoListingCase> cases = {
      {"no LIST.ARC", [](Tool&) {}, std::string(MSG_NO_DATABASE), "", 1},
      {"a directory named LIST.ARC", [](Tool& t) { t.files.files[DB].directory = true; }, std::string(MSG_NO_DATABASE), "", 1},
      {"an empty database", [](Tool& t) { t.files.put(DB, ""); }, std::string(MSG_NO_RECORDS), "", 0},
      {"one byte", [](Tool& t) { t.files.put(DB, "x"); }, std::string(MSG_NO_RECORDS), "", 0},
      {"255 bytes", [](Tool& t) { t.files.put(DB, std::string(255, 'x')); }, std::string(MSG_NO_RECORDS), "", 0},
      {"an empty name",
       [](Tool& t) {
         t.files.put(DB, exampleDatabase());
         t.host.type("\r");
       },
       std::string(PROMPT_OUTPUT_NAME), std::string(MSG_ABORTED), 0},
  };
  for (const auto& c : cases) {
    Tool tool;
    c.prepare(tool);
    const auto before = tool.files.files;
    EXPECT_EQ(tool.run(), c.status) << c.name;
    expectBanner(tool);
    EXPECT_EQ(tool.row(5), c.row5) << c.name;
    EXPECT_EQ(tool.row(6), "") << c.name;
    EXPECT_EQ(tool.row(7), c.row7) << c.name;
    EXPECT_EQ(tool.row(8), "") << c.name;
    EXPECT_EQ(tool.files.files.size(), before.size()) << c.name << ": no file is created";
    EXPECT_EQ(tool.files.openCount(), 0u) << c.name;
  }
}

TEST(WholeRun, RefusesEveryNameOfTheDatabase) {
  for (const char* name : {"LIST.ARC", "list.arc", ".\\LIST.ARC", "LIST.ARCX", "\\LIST.ARC", "A:LIST.ARC", "a:\\list.arc",
                           "/LIST.ARC", "DIR\\..\\LIST.ARC", "LINKED"}) {
    Tool tool;
    tool.files.put(DB, exampleDatabase());
    tool.files.files["A:\\DIR"].directory = true;
    tool.files.aliases.emplace_back("A:\\LINKED", DB);
    tool.host.type(std::string(name) + "\r");
    EXPECT_EQ(tool.run(), 1) << name;
    EXPECT_EQ(tool.row(7), std::string(MSG_BAD_NAME)) << name;
    EXPECT_EQ(tool.row(8), "") << name;
    EXPECT_EQ(tool.files.bytesOf(DB), exampleDatabase()) << name;
    EXPECT_FALSE(tool.files.exists("A:\\LINKED")) << name;
  }
}

TEST(WholeRun, RefusesInvalidNamesWithoutCreatingAFile) {
  for (const char* name : {"LONGNAMEXY.TXT", "X.Y.Z", "OUT*.TXT", "A+B", "LPT4:", "ABCD:", "B:OUT", "..\\OUT", ".HIDDEN",
                           "NODIR\\OUT.TXT", "DIR"}) {
    Tool tool;
    tool.files.put(DB, exampleDatabase());
    tool.files.files["A:\\DIR"].directory = true;
    const auto before = tool.files.files.size();
    tool.host.type(std::string(name) + "\r");
    EXPECT_EQ(tool.run(), 1) << name;
    EXPECT_EQ(tool.row(7), std::string(MSG_BAD_NAME)) << name;
    EXPECT_EQ(tool.files.files.size(), before) << name;
  }
}

TEST(WholeRun, ReadsTheNameFromRedirectedInput) {
  struct Case {
    std::string input;
    bool written;
  };
  for (const Case& c : {Case{"out.txt\r", true}, Case{"out.txt\n", true}, Case{"out.txt", false}, Case{"", false}}) {
    Tool tool;
    tool.files.put(DB, exampleDatabase());
    tool.files.stdinBytes = c.input;
    EXPECT_EQ(tool.run(), c.written ? 0 : 1) << c.input;
    EXPECT_EQ(tool.files.exists(OUT), c.written) << c.input;
    if (c.written) {
      EXPECT_EQ(tool.row(9), "OUT.TXT" + std::string(MSG_WRITTEN)) << c.input;
    } else {
      // The input ended inside the line: the route's message follows the echoed name at once.
      EXPECT_EQ(tool.row(5) + tool.row(6), std::string(PROMPT_OUTPUT_NAME) + c.input + std::string(MSG_BAD_NAME))
          << c.input;
    }
  }
}

TEST(WholeRun, DiskFullDuringTheRecordLinesKeepsWhatTheDiskTook) {
  Tool tool;
  std::string db;
  for (int i = 0; i < 40; ++i) db += record("F" + std::to_string(i), "1", "93-01-02", "C", "s");
  tool.files.put(DB, db);
  tool.faults.faultPath = OUT;
  tool.faults.writeBudget = 700;  // the first block goes whole, the second only in part
  tool.host.type("out.txt\r");
  EXPECT_EQ(tool.run(), 1);  // a failure route
  const std::string& listing = tool.files.bytesOf(OUT);
  EXPECT_EQ(listing.size(), 700u);
  EXPECT_EQ(listing.substr(0, EXAMPLE_HEAD.size()), EXAMPLE_HEAD);
  // The route's empty line ends the progress row, which keeps the line of the record in hand.
  const int progressRow = 7;
  // 97 head bytes and 47 per line: record 20 (F19) is the one whose line needs the second block.
  EXPECT_EQ(tool.row(progressRow).substr(0, 4), "F19 ");
  EXPECT_EQ(tool.row(progressRow + 1), std::string(MSG_WRITE_FAILED));
  EXPECT_EQ(tool.row(progressRow + 2), "");
  EXPECT_EQ(tool.files.openCount(), 0u);
}

TEST(WholeRun, UnreadableRecordLeavesTheLinesBeforeIt) {
  Tool tool;
  std::string db;
  for (int i = 1; i <= 5; ++i) db += record("F" + std::to_string(i), "1", "93-01-02", "C", "s");
  tool.files.put(DB, db);
  tool.faults.faultPath = DB;
  tool.faults.readFault = DosError::UNKNOWN_MEDIA;
  tool.faults.readFaultFromOffset = 3 * 256;  // record 4
  tool.host.type("out.txt\r");
  EXPECT_EQ(tool.run(), 1);  // a failure route
  std::string expected = EXAMPLE_HEAD;
  for (int i = 1; i <= 3; ++i) expected += "F" + std::to_string(i) + "           : 1      : 93-01-02 : C      : s\r\n";
  EXPECT_EQ(tool.files.bytesOf(OUT), expected);
  EXPECT_EQ(tool.row(7).substr(0, 2), "F3");
  EXPECT_EQ(tool.row(8), std::string(MSG_WRITE_FAILED));
  EXPECT_EQ(tool.files.bytesOf(DB), db);
}

TEST(WholeRun, DiskFullAtTheLastBlockShowsTheWriteFailure) {
  Tool tool;
  tool.files.put(DB, exampleDatabase());
  tool.faults.faultPath = OUT;
  tool.faults.writeBudget = 150;
  tool.host.type("out.txt\r");
  EXPECT_EQ(tool.run(), 1);  // a failure route
  EXPECT_EQ(tool.files.bytesOf(OUT).size(), 150u);
  EXPECT_EQ(tool.row(8), std::string(MSG_WRITE_FAILED));
  EXPECT_EQ(tool.row(10), "");  // no closing message
  EXPECT_EQ(tool.files.openCount(), 0u);
}

TEST(WholeRun, AFailureReadingTheFirstRecordLeavesTheHeadAlone) {
  Tool tool;
  tool.files.put(DB, exampleDatabase());
  tool.faults.faultPath = DB;
  tool.faults.readFault = DosError::DRIVE_NOT_READY;
  tool.host.type("out.txt\r");
  EXPECT_EQ(tool.run(), 1);  // a failure route
  EXPECT_EQ(tool.files.bytesOf(OUT), EXAMPLE_HEAD);
  // Before any progress line the route's empty line leaves an empty row.
  EXPECT_EQ(tool.row(7), "");
  EXPECT_EQ(tool.row(8), std::string(MSG_WRITE_FAILED));
}

TEST(WholeRun, AFailureOpeningTheDatabaseForRecordsShowsTheWriteFailure) {
  Tool tool;
  tool.files.put(DB, exampleDatabase());
  // The presence test's read-only open succeeds; the open for record access finds no handle.
  tool.faults.faultPath = DB;
  tool.faults.openFault = DosError::TOO_MANY_OPEN_FILES;
  tool.faults.openFaultAccess = platform::Access::READ_WRITE;
  EXPECT_EQ(tool.run(), 1);  // a failure route
  EXPECT_EQ(tool.row(5), "");
  EXPECT_EQ(tool.row(6), std::string(MSG_WRITE_FAILED));
  EXPECT_EQ(tool.row(7), "");
  EXPECT_EQ(tool.files.files.size(), 1u);
}

// A read-only file, or one on a write-protected disk: the database is read all the same.
TEST(WholeRun, ReadsADatabaseThatCannotBeWritten) {
  for (const bool onWriteProtectedDisk : {false, true}) {
    SCOPED_TRACE(onWriteProtectedDisk ? "write-protected disk" : "read-only file");
    Tool tool;
    tool.files.put(DB, exampleDatabase());
    (onWriteProtectedDisk ? tool.files.files[DB].writeProtected : tool.files.files[DB].readOnly) = true;
    tool.host.type("out.txt\r");
    ASSERT_EQ(tool.run(), 0);
    EXPECT_EQ(tool.files.bytesOf(OUT), EXAMPLE_HEAD + EXAMPLE_LINE_1 + EXAMPLE_LINE_2 + "\r\n");
    EXPECT_EQ(tool.files.bytesOf(DB), exampleDatabase());
  }
}

TEST(NameProcessing, UpperCasesOnlyLatinLetters) {
  struct Case {
    std::string typed;
    std::string upper;
  };
  const std::vector<Case> cases = {
      {"list.txt", "LIST.TXT"},
      {"\x82\x8C\x82\x89\x82\x93\x82\x94", "\x82k\x82h\x82r\x82s"},           // ｌｉｓｔ → ＬＩＳＴ
      {"\x82`bc", "\x82`BC"},                                                // Ａbc → ＡBC
      {"\x82\x81\x82\x9A", "\x82`\x82y"},                                   // ａｚ → ＡＺ, the first and last letters
      {"\xB1\xB2z", "\xB1\xB2Z"},                                            // half-width katakana stay
      {"\x88\x9F\x82\xA0", "\x88\x9F\x82\xA0"},                              // kanji and hiragana stay
      {"\x82\x61", "\x82\x61"},                                              // the pair 82 61 is no letter
      {"ab\x82", "AB\x82"},                                                  // a lone lead byte at the end
      {"   ", "   "},
      {"{|}~`@[", "{|}~`@["},
  };
  for (const auto& c : cases) EXPECT_EQ(upperCaseName(c.typed), c.upper) << c.typed;
}

}  // namespace
}  // namespace kavrin::testing
