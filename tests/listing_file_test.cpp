// The listing's pieces: the name rules, the stamp line, trimming, and record counts by length.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "conversion/file_list_database.hpp"
#include "conversion/listing_file.hpp"
#include "conversion/messages.hpp"
#include "conversion/path_name.hpp"
#include "platform/host/host_clock.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using namespace conversion;

DriveFacts factsIn(std::string directory) {
  DriveFacts facts;
  facts.currentDrive = 'A';
  facts.driveExists = [](char d) { return d == 'A'; };
  facts.currentDirectory = [directory](char) { return directory; };
  return facts;
}

TEST(NameRules, TurnTypedNamesIntoFullPaths) {
  struct Case {
    const char* name;
    const char* directory;
    std::string path;  // empty: the name fails with `failure`
    FailureCode failure = 0;
  };
  const std::vector<Case> cases = {
      {"OUT.TXT", "", "A:\\OUT.TXT"},
      {"OUT.TXT", "DIR", "A:\\DIR\\OUT.TXT"},
      {"\\OUT.TXT", "DIR", "A:\\OUT.TXT"},
      {"/SUB/OUT.TXT", "DIR", "A:\\SUB\\OUT.TXT"},
      {"A:OUT", "DIR", "A:\\DIR\\OUT"},
      {"a:\\out", "DIR", "A:\\OUT"},
      {".\\OUT", "", "A:\\OUT"},
      {"SUB\\..\\OUT", "", "A:\\OUT"},
      {"..\\OUT", "DIR", "A:\\OUT"},
      {"LONGNAMEXY", "", "A:\\LONGNAME.XY"},
      {"A.TEXT", "", "A:\\A.TEX"},
      {"LIST.ARCX", "", "A:\\LIST.ARC"},
      {"ABCDEFG\x88\x9F", "", "A:\\ABCDEFG.\x88\x9F"},  // the pair holding the ninth byte moves whole
      {"\x83\x8A\x83X\x83g.TXT", "", "A:\\\x83\x8A\x83X\x83g.TXT"},  // リスト.TXT
      {"   ", "", "A:\\   "},
      {"..\\OUT", "", "", BAD_FILE_NAME},  // above the root
      {"LONGNAMEXY.TXT", "", "", BAD_FILE_NAME},
      {"X.Y.Z", "", "", BAD_FILE_NAME},
      {"OUT*.TXT", "", "", BAD_FILE_NAME},
      {"OUT?", "", "", BAD_FILE_NAME},
      {"A+B", "", "", BAD_FILE_NAME},
      {"A\"B", "", "", BAD_FILE_NAME},
      {"A[B]", "", "", BAD_FILE_NAME},
      {"A\tB", "", "", BAD_FILE_NAME},
      {"LPT4:", "", "", BAD_FILE_NAME},
      {"ABCD:", "", "", BAD_FILE_NAME},
      {".HIDDEN", "", "", BAD_FILE_NAME},
      {"...", "", "", BAD_FILE_NAME},
      {"OUT\x83", "", "", BAD_FILE_NAME},  // ends inside a double-byte character
      {"B:OUT", "", "", DEVICE_UNAVAILABLE},
      // A double-byte character counts two bytes in an extension and never crosses its limit.
      {"A.XY\x82\x79", "", "A:\\A.XY"},                                // A.XYＺ
      {"A.\x82\x73\x82\x77\x82\x73", "", "A:\\A.\x82\x73"},            // A.ＴＸＴ gives A.Ｔ
      {"A.X\x82\x79Y", "", "A:\\A.X\x82\x79"},                          // A.XＺY: three bytes, Y dropped
      {"A.XY\x82\x79W", "", "A:\\A.XY"},                               // nothing after a dropped pair
      {"ABCDEFGH\x88\x9FXYZ", "", "A:\\ABCDEFGH.\x88\x9FXY"},           // the moved pair counts one byte
      // A trailing dot names the file without it; an empty component is malformed.
      {"OUT.", "", "A:\\OUT"},
      {"DIR.\\OUT.", "", "A:\\DIR\\OUT"},
      {"ABCDEFGH.", "", "A:\\ABCDEFGH"},
      {"OUT\x88.", "", "A:\\OUT\x88."},  // 2Eh as the partner of a lead byte is no dot
      {"DIR\\\\OUT", "", "", BAD_FILE_NAME},
      {"DIR//OUT", "", "", BAD_FILE_NAME},
      {"\\\\OUT", "", "", BAD_FILE_NAME},
      {"DIR\\", "", "", BAD_FILE_NAME},
      {"\\", "", "", BAD_FILE_NAME},
      {"A:", "", "", BAD_FILE_NAME},
      {"OUT..", "", "", BAD_FILE_NAME},
      // The current directory is read as Shift_JIS: 表 (95h 5Ch) stays whole, ア (83h 61h) keeps its case.
      {"out", "\x95\x5C\\\x83\x61", "A:\\\x95\x5C\\\x83\x61\\OUT"},
      {"out", "sub/\x95\x5C", "A:\\SUB\\\x95\x5C\\OUT"},
  };
  for (const auto& c : cases) {
    const FullPath full = fullPathOf(c.name, factsIn(c.directory));
    if (c.path.empty()) {
      EXPECT_EQ(full.failure, c.failure) << c.name;
    } else {
      EXPECT_TRUE(full.ok()) << c.name;
      EXPECT_EQ(full.path, c.path) << c.name;
    }
  }
}

TEST(NameRules, LimitTheFullPathTo129Bytes) {
  std::string name;
  for (int i = 0; i < 13; ++i) name += "ABCDEFGH\\";
  name += "ABCDEFG.T";  // "A:\\" and these 126 bytes make 129
  const FullPath longest = fullPathOf(name, factsIn(""));
  EXPECT_TRUE(longest.ok());
  EXPECT_EQ(longest.path.size(), FULL_PATH_LIMIT);
  EXPECT_EQ(fullPathOf(name + "X", factsIn("")).failure, BAD_FILE_NAME);
}

TEST(StampLine, RoundsTheTimeToTheSecond) {
  struct Case {
    platform::DosTime time;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{9, 5, 3, 49}, "09:05:03"}, {{9, 5, 3, 50}, "09:05:04"}, {{9, 59, 59, 50}, "10:00:00"},
      {{23, 59, 59, 50}, "24:00:00"}, {{0, 0, 0, 0}, "00:00:00"}, {{12, 30, 59, 99}, "12:31:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(timeText(c.time), c.text);
}

TEST(StampLine, WritesTheYearAsItIs) {
  EXPECT_EQ(dateText({1993, 1, 2}), "1993-01-02");
  EXPECT_EQ(dateText({2000, 1, 5}), "2000-01-05");
  EXPECT_EQ(dateText({1999, 12, 31}), "1999-12-31");
  EXPECT_EQ(dateText({2026, 12, 20}), "2026-12-20");
  EXPECT_EQ(dateText({2099, 12, 31}), "2099-12-31");
  EXPECT_EQ(dateText({2100, 1, 1}), "2100-01-01");
  EXPECT_EQ(dateText({2107, 6, 30}), "2107-06-30");
  EXPECT_EQ(dateText({1980, 1, 1}), "1980-01-01");
}

// The host's date and time of day come from one reading: together they name an instant between
// two readings of the host's clock taken around it.
TEST(StampLine, TheHostGivesTheDateAndTimeOfOneReading) {
  platform::HostClock clock;
  for (int i = 0; i < 100; ++i) {
    const std::time_t before = std::time(nullptr);
    const platform::DosDateTime now = clock.dateAndTime();
    const std::time_t after = std::time(nullptr);
    std::tm local{};
    local.tm_year = now.date.year - 1900;
    local.tm_mon = now.date.month - 1;
    local.tm_mday = now.date.day;
    local.tm_hour = now.time.hour;
    local.tm_min = now.time.minute;
    local.tm_sec = now.time.second;
    local.tm_isdst = -1;
    const std::time_t read = std::mktime(&local);
    EXPECT_LE(before, read);
    EXPECT_LE(read, after);
    EXPECT_LT(now.time.hundredths, 100);
  }
}

TEST(StampLine, KeepsTheDateOfItsReadingWhenTheTimeRoundsTo24) {
  Tool tool;
  tool.clock.today = {1999, 12, 31};
  tool.clock.now = {23, 59, 59, 75};
  const std::string line = tool.listing.composeStampLine();
  EXPECT_EQ(line, "1999-12-31 , 24:00:00 \x8C\xBB\x8D\xDD\x82\xCC\x83\x8A\x83X\x83g");
  EXPECT_EQ(line.size(), STAMP_LINE_SIZE);
}

TEST(TrimRight, DropsBlanksAndFullWidthBlanksOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const std::vector<Case> cases = {
      {"abc   ", "abc"},
      {"abc" + std::string(9, ' ') + "\x81\x40" + std::string(10, ' '), "abc"},
      {"abc\t" + std::string(16, ' '), "abc\t"},
      {"abc\x81\x40 \x81\x40", "abc"},
      {"abc\t ", "abc\t"},
      {std::string("abc\0 ", 5), std::string("abc\0", 4)},
      {"    ", ""},
      {"  abc", "  abc"},
      {"\x81\x40", ""},
      {"a\x40", "a\x40"},
      {"", ""},
      // Double-byte characters are whole: a trail byte is never taken for a blank.
      {"abc\x83\x81\x40  ", "abc\x83\x81\x40"},              // メ@: 81h 40h is メ's trail and "@"
      {"abc\x83\x81\x40\x81\x40", "abc\x83\x81\x40"},
      {"\x83\x81\x40", "\x83\x81\x40"},
      {"abc\x88\x20   ", "abc\x88\x20"},                  // a lone lead byte keeps one blank as its partner
      {"abc\x88\x20", "abc\x88\x20"},
      {"abc\x88", "abc\x88"},                            // a lead byte that ends the text stays
      {"abc\x88\x81\x40\x81\x40", "abc\x88\x81\x40"},     // 88h 81h is one character, then 40h
      {"\x93\xFA\x81\x40 \x81\x40", "\x93\xFA"},             // 日 and full-width blanks
      {"\x81\x40\x81\x40 ", ""},
      {"ab \x81\x40\xB1  ", "ab \x81\x40\xB1"},              // a half-width katakana ends it
      {"ab  \x81\x40  ", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimRight(c.text), c.trimmed) << c.text;
}

// The plain reading of a trim: characters found from the start (a lead byte takes the byte after
// it as its partner, whatever it is), and the trailing whole blanks and full-width blanks dropped.
std::string_view forwardTrim(std::string_view text) {
  std::size_t keep = 0;
  for (std::size_t i = 0; i < text.size();) {
    const bool pair = platform::isLeadByte(static_cast<std::uint8_t>(text[i])) && i + 1 < text.size();
    const std::string_view character = text.substr(i, pair ? 2 : 1);
    i += character.size();
    if (character != " " && character != "\x81\x40") keep = i;
  }
  return text.substr(0, keep);
}

// Calls `each` with every text of up to `longest` bytes over `alphabet`.
template <class Each>
void forEveryText(std::string_view alphabet, int longest, const Each& each) {
  std::string text;
  for (int length = 0; length <= longest; ++length) {
    int combinations = 1;
    for (int k = 0; k < length; ++k) combinations *= static_cast<int>(alphabet.size());
    for (int n = 0; n < combinations; ++n) {
      text.clear();
      for (int k = 0, rest = n; k < length; ++k, rest /= static_cast<int>(alphabet.size())) {
        text += alphabet[static_cast<std::size_t>(rest) % alphabet.size()];
      }
      each(text);
    }
  }
}

// Every text over a small alphabet of blanks, halves of full-width blanks, lead and other bytes,
// against the plain reading.
TEST(TrimRight, AgreesWithACharacterByCharacterReading) {
  forEveryText("\x20\x81\x40\x88\x93\xFA" "a", 6, [](const std::string& text) {
    ASSERT_EQ(trimRight(text), forwardTrim(text)) << ::testing::PrintToString(text);
  });
}

// The record loop's trim, told from the record's subject, leaves what the plain reading and
// trimRight leave of the composed line: subjects ending in every short run over blanks, halves of full-width blanks,
// lead bytes at both ends of their ranges, trail-only and single bytes, with blanks after them
// and runs of lead bytes or other bytes before them (so that a lead byte's partner may be a
// blank, a trail byte that looks like one, or the separator's colon), and random records.
TEST(TrimRight, OfARecordsLineIsToldFromItsSubject) {
  const std::string alphabet = "\x20\x81\x40\x9F\xE0\xFC\x80\xFD" "a";
  const std::vector<char> fills = {' ', 'a', '\x88', '\x40', '\x81'};
  FileListRecord stored;
  std::string subject;
  int checked = 0;
  const auto check = [&] {
    ASSERT_EQ(subject.size(), SUBJECT.width);
    std::string bytes(RECORD_SIZE, 'f');
    bytes.replace(SUBJECT.offset, SUBJECT.width, subject);
    std::memcpy(stored.data(), bytes.data(), RECORD_SIZE);
    const std::string line = composeListingLine(stored);
    ASSERT_EQ(trimmedLineSize(stored), forwardTrim(line).size()) << ::testing::PrintToString(subject);
    ASSERT_EQ(trimmedLineSize(stored), trimRight(line).size()) << ::testing::PrintToString(subject);
    ++checked;
  };
  forEveryText(alphabet, 4, [&](const std::string& tail) {
    for (const std::size_t blanks : {0u, 1u, 2u, 7u, 8u, 9u, 17u, 30u}) {
      if (tail.size() + blanks > SUBJECT.width) continue;
      for (const char fill : fills) {
        subject = std::string(SUBJECT.width - tail.size() - blanks, fill) + tail + std::string(blanks, ' ');
        check();
        // Lead bytes and blanks taking turns before the tail.
        for (std::size_t i = 0; i + tail.size() + blanks < SUBJECT.width; i += 2) subject[i] = ' ';
        check();
      }
    }
  });
  std::uint32_t seed = 1993;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int n = 0; n < 20000; ++n) {
    for (char& c : subject) c = next() % 4 == 0 ? static_cast<char>(next()) : alphabet[std::size_t{next()} % alphabet.size()];
    check();
  }
  EXPECT_GT(checked, 100000);
}

// The listing reaches a disk file in 512-byte blocks through plain writes: a block goes out with
// the record whose line fills it (also one that fills it exactly), holding the listing's bytes in
// their order, and the close writes what is left.
// The composition tells whether the line holds a control byte, from the record's bytes the line
// takes (its first 66): a byte below 20h anywhere there, and nothing beyond them.
TEST(ListingLine, ComposingTellsAControlByteInTheLine) {
  FileListRecord stored;
  char line[LISTING_LINE_SIZE];
  for (std::size_t at = 0; at < RECORD_SIZE; ++at) {
    for (const int b : {0x00, 0x07, 0x0D, 0x1F, 0x20, 0x7F, 0x80, 0xFF}) {
      std::string bytes(RECORD_SIZE, 'a');
      bytes[at] = static_cast<char>(b);
      std::memcpy(stored.data(), bytes.data(), RECORD_SIZE);
      const bool control = composeListingLine(stored, line);
      EXPECT_EQ(control, at < 66 && b < 0x20) << at << " " << b;
      EXPECT_EQ(control, std::string_view(line, LISTING_LINE_SIZE).find_first_of(std::string_view("\0\x07\x0D\x1F", 4)) != std::string_view::npos);
    }
  }
}

TEST(ListingFile, WritesEachBlockWithTheRecordThatFillsIt) {
  Tool tool;
  tool.listing.openListing("OUT.TXT");
  std::string expected;
  const auto text = [&](std::string_view line) {
    tool.listing.writeListingText(line);
    expected += std::string(line) + "\r\n";
  };
  text({});
  text(tool.listing.composeStampLine());
  text({});
  text(COLUMN_HEADER);
  const auto blocksWritten = [&] {
    std::size_t blocks = 0;
    for (const std::string& entry : tool.files.log) {
      if (entry.rfind("write A:\\OUT.TXT ", 0) != 0) continue;
      EXPECT_EQ(entry, "write A:\\OUT.TXT 512");
      ++blocks;
    }
    return blocks;
  };
  int exactFills = 0;
  std::string line;
  FileListRecord stored;
  for (std::size_t k = 0; k < 200; ++k) {
    const std::string bytes = record("F" + std::to_string(k), "1", "93-01-02", "C", std::string(k * 3 % 35, 's'), ' ');
    std::memcpy(stored.data(), bytes.data(), RECORD_SIZE);
    composeListingLine(stored, line);
    tool.listing.writeRecordLine(line.data(), trimmedLineSize(stored), console::hasControlByte(line));
    expected += std::string(trimRight(line)) + "\r\n";
    ASSERT_EQ(blocksWritten(), expected.size() / LISTING_BUFFER_SIZE) << "record " << k;
    if (expected.size() % LISTING_BUFFER_SIZE == 0) ++exactFills;
  }
  EXPECT_GT(exactFills, 0);  // the records above fill a block exactly at least once
  tool.listing.writeListingTail();
  expected += "\r\n";
  tool.listing.closeListing(true);
  EXPECT_EQ(tool.files.bytesOf("A:\\OUT.TXT"), expected);
}

TEST(FileListDatabase, CountsRecordsByLength) {
  struct Case {
    std::size_t length;
    bool hasRecords;
    std::uint32_t count;
  };
  for (const Case& c : {Case{0, false, 0}, Case{1, false, 0}, Case{255, false, 0}, Case{256, true, 1},
                        Case{511, true, 1}, Case{512, true, 2}, Case{600, true, 2}}) {
    Tool tool;
    tool.files.put("A:\\LIST.ARC", std::string(c.length, 'r'));
    tool.database.openRecords();
    EXPECT_EQ(tool.database.hasRecords(), c.hasRecords) << c.length;
    EXPECT_EQ(tool.database.recordCount(), c.count) << c.length;
    tool.database.closeAllFiles();
  }
}

TEST(FileListDatabase, FillsARecordPastTheEndWithZeros) {
  Tool tool;
  std::string bytes(600, 'r');
  for (std::size_t i = 512; i < 600; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  tool.files.put("A:\\LIST.ARC", bytes);
  tool.database.openRecords();
  tool.database.readRecord(3);
  EXPECT_EQ(tool.database.record().filename(), bytes.substr(512, 12));
  EXPECT_EQ(tool.database.record().view({80, 8}), bytes.substr(592, 8));
  EXPECT_EQ(tool.database.record().view({88, 168}), std::string(168, '\0'));
  // All six views change together with each read.
  tool.database.readRecord(1);
  EXPECT_EQ(tool.database.record().unlisted(), std::string(8, 'r'));
}

// Record after record, each is read from its own place, also when LIST.ARC changes length
// while it is read: a short record leaves the position short of the next one.
TEST(FileListDatabase, ReadsEveryRecordFromItsOwnPlace) {
  Tool tool;
  std::string bytes;
  for (const char c : {'a', 'b', 'c', 'd'}) bytes += std::string(256, c);
  tool.files.put("A:\\LIST.ARC", bytes.substr(0, 356));
  tool.database.openRecords();
  tool.database.readRecord(1);
  EXPECT_EQ(tool.database.record().filename(), std::string(12, 'a'));
  tool.database.readRecord(2);
  EXPECT_EQ(tool.database.record().view({0, 100}), std::string(100, 'b'));
  EXPECT_EQ(tool.database.record().view({100, 156}), std::string(156, '\0'));
  tool.files.put("A:\\LIST.ARC", bytes);
  tool.database.readRecord(3);
  EXPECT_EQ(tool.database.record().view({0, 256}), std::string(256, 'c'));
  tool.database.readRecord(4);
  EXPECT_EQ(tool.database.record().view({0, 256}), std::string(256, 'd'));
  tool.database.readRecord(2);
  EXPECT_EQ(tool.database.record().view({0, 256}), std::string(256, 'b'));
}

// Records that the file services hold already come in one read, and are taken in turn; a read the
// host fails still fails at its own record, and a record out of turn is read from its place.
TEST(FileListDatabase, TakesHeldRecordsInTurnAndMeetsAnUnreadableRecordAtItself) {
  Tool tool;
  std::string bytes;
  for (int i = 0; i < 30; ++i) bytes += std::string(256, static_cast<char>('A' + i));
  tool.files.put("A:\\LIST.ARC", bytes);
  tool.faults.readFaultPath = "A:\\LIST.ARC";
  tool.faults.readAhead = 4 * 256 + 100;  // four whole records and part of one
  tool.faults.readFault = DosError::READ_FAULT;
  tool.faults.readFaultFromOffset = 22 * 256;  // record 23
  tool.database.openRecords();
  for (int n = 1; n <= 22; ++n) {
    tool.database.readRecord(n);
    ASSERT_EQ(tool.database.record().view({0, 256}), std::string(256, static_cast<char>('A' + n - 1))) << n;
  }
  EXPECT_GE(tool.faults.heldReads, 4);
  EXPECT_THROW(tool.database.readRecord(23), Failure);
  // Record 6 comes with 7 to 9 held; 8 is asked for before 7.
  for (const int n : {5, 6, 8, 7, 3}) {
    tool.database.readRecord(n);
    EXPECT_EQ(tool.database.record().view({0, 256}), std::string(256, static_cast<char>('A' + n - 1))) << n;
  }
  // Records held when the file closes are not the next ones in turn of the file opened again.
  tool.database.closeAllFiles();
  tool.database.openRecords();
  tool.database.readRecord(1);
  tool.database.readRecord(2);  // 3 and 4 held with it
  tool.database.closeAllFiles();
  tool.faults.readFaultFromOffset = 2 * 256;
  tool.database.openRecords();
  EXPECT_THROW(tool.database.readRecord(3), Failure);
  tool.database.closeAllFiles();
}

TEST(FileListDatabase, RefusesBadRecordNumbers) {
  Tool tool;
  tool.files.put("A:\\LIST.ARC", std::string(512, 'r'));
  tool.database.openRecords();
  for (const std::int32_t n : {0, -1, 16'777'217, 0x7FFFFFFF}) {
    try {
      tool.database.readRecord(n);
      ADD_FAILURE() << n;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code, BAD_RECORD_NUMBER) << n;
    }
  }
  EXPECT_NO_THROW(tool.database.readRecord(16'777'216));  // far past the end: zeros, no failure
  EXPECT_EQ(tool.database.record().filename(), std::string(12, '\0'));
}

TEST(FileListDatabase, OpensReadOnlyAtTheLastAccessCode) {
  Tool tool;
  tool.files.put("A:\\LIST.ARC", std::string(256, 'r'));
  tool.files.files["A:\\LIST.ARC"].readOnly = true;
  tool.database.openRecords();
  using platform::Access;
  const std::vector<MemoryFiles::Opening> tried = {
      {"A:\\LIST.ARC", Access::READ_WRITE}, {"A:\\LIST.ARC", Access::WRITE}, {"A:\\LIST.ARC", Access::READ}};
  EXPECT_EQ(tool.files.opened, tried) << tool.files.logText();
  EXPECT_EQ(tool.database.recordCount(), 1u);
}

}  // namespace
}  // namespace kavrin::testing
