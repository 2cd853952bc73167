// The database generator behind the sample and the benchmarks, run as the program it is: sizes,
// determinism, blank-padded fields, the sample's records and the awkward ones, and the committed
// samples being its output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "conversion/file_list_database.hpp"
#include "platform/host/cp932.hpp"

namespace kavrin::testing {
namespace {

namespace fs = std::filesystem;
using conversion::FieldView;
using conversion::RECORD_SIZE;

// Fixture for running the generator as a separate process. gtest makes a new object per test, so
// each test starts in an empty directory of its own, removed again by TearDown.
// KAVRIN_MAKE_LIST_ARC is the program's path as a string literal, pasted into shell commands by
// generate() and by the tests that need another redirection or expect a failure.
class MakeListArc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory;
    // inside one process the tests follow one another, so they can share the name.
    dir_ = fs::temp_directory_path() / ("make_list_arc_test." + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The bytes that the generator writes to standard output with these arguments.
  std::string generate(const std::string& arguments) {
    // Each call overwrites the same out.arc. Earlier results stay valid because the bytes are
    // handed back as a string, which lets a test compare two runs.
    const fs::path out = dir_ / "out.arc";
    // The paths are quoted, but the arguments are not, so that the shell splits them into separate
    // words.
    const std::string command = std::string("'") + KAVRIN_MAKE_LIST_ARC + "' " + arguments + " > '" + out.string() + "'";
    const int status = std::system(command.c_str());
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions that
    // return void. After a failed run the caller still gets whatever was written.
    EXPECT_EQ(status, 0) << command;
    return readFile(out);
  }

  static std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The unformatted iterators keep blanks, line feeds and zero bytes. A file that could not be
    // opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

// The result is a view into the record, so it lives no longer than the bytes behind it. A record
// shorter than the field's offset makes substr throw.
std::string_view field(std::string_view record, FieldView view) { return record.substr(view.offset, view.width); }

bool isLead(char c) {
  // Plain char may be signed, where 81h would be negative and fall outside both ranges. The gap
  // between the ranges, A0h to DFh, holds the one-byte half-width katakana, which have no partner.
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// True when a forward scan of the text ends on a lead byte whose partner is missing.
bool endsInCutCharacter(std::string_view text) {
  // The scan has to start at the front, because a second byte may itself lie in the lead range.
  // For 81h 81h the first byte takes the second as its partner and the answer is false, though the
  // last byte looks like a lead.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (isLead(text[i])) {
      if (i + 1 == text.size()) return true;
      ++i;
    }
  }
  return false;
}

// Content (no control bytes, not ending in a blank) followed by blanks only.
bool isLeftPadded(std::string_view text) {
  // A text of blanks alone has no content and is refused. Blanks between words are accepted, since
  // only the last non-blank byte marks where the padding begins.
  const std::size_t end = text.find_last_not_of(' ');
  if (end == std::string_view::npos) return false;
  for (std::size_t i = 0; i <= end; ++i) {
    // The cast keeps the bytes of double-byte characters, negative in a signed char, from counting
    // as control bytes.
    if (static_cast<unsigned char>(text[i]) < 0x20) return false;
  }
  return true;
}

// Blanks, then at least one digit.
bool isRightAlignedNumber(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  // A blank behind the digits fails too: "  1234" passes, "1234  " does not.
  return text.substr(start).find_first_not_of("0123456789") == std::string_view::npos;
}

bool isPlainFileName(std::string_view name) {
  const std::size_t dot = name.find('.');
  // A name without a dot gives npos, which is above 8, so it is refused before dot + 4 could wrap
  // round. For "README.DOC" followed by blanks the dot is at 6, the extension takes 7 to 9 and the
  // padding starts at 10.
  if (dot == 0 || dot > 8 || dot + 4 > name.size()) return false;
  const bool baseOk = name.substr(0, dot).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") == std::string_view::npos;
  const bool extensionOk = name.substr(dot + 1, 3).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos;
  return baseOk && extensionOk && name.substr(dot + 4).find_first_not_of(' ') == std::string_view::npos;
}

bool isPlainDate(std::string_view date) {
  // The length is tested first, since the fixed indexes here and below rely on eight characters.
  if (date.size() != 8 || date[2] != '-' || date[5] != '-') return false;
  for (const std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u}) {
    if (date[i] < '0' || date[i] > '9') return false;
  }
  // Year, month and day stand in that order, so "93-01-02" gives month 1 and day 2. The day is
  // checked against 31 whatever the month, so "93-02-31" passes as well.
  const int month = (date[3] - '0') * 10 + (date[4] - '0');
  const int day = (date[6] - '0') * 10 + (date[7] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// What an ordinary record looks like: every field blank-padded (or right-aligned), the subject
// made of whole characters without trailing full-width blanks.
bool isPlainRecord(std::string_view r) {
  const std::string_view subject = field(r, conversion::SUBJECT);
  const std::string_view call = field(r, conversion::CALL);
  // The padding is cut off before looking for 81h 40h, the full-width blank, which would otherwise
  // hide behind ordinary blanks. The last subject byte must be a blank, so a subject that fills
  // its field is not plain. The call must have content and, once its padding is cut, no blank
  // inside.
  return isPlainFileName(field(r, conversion::FILENAME)) && isLeftPadded(subject) && !endsInCutCharacter(subject) &&
         subject.substr(0, subject.find_last_not_of(' ') + 1).ends_with("\x81\x40") == false &&
         subject.back() == ' ' && isLeftPadded(call) &&
         call.substr(0, call.find_last_not_of(' ') + 1).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") ==
             std::string_view::npos &&
         isPlainDate(field(r, conversion::DATE)) && isRightAlignedNumber(field(r, conversion::SIZE)) &&
         isRightAlignedNumber(field(r, conversion::UNLISTED));
}

bool hasInnerControlByte(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  if (end == std::string_view::npos) return false;
  // The last non-blank byte is itself left out, so a control byte there does not count as an inner
  // one: "a\tb  " gives true, "ab\t  " gives false.
  return text.substr(0, end).find_first_of("\t\x1A") != std::string_view::npos;
}

// The awkward kinds that --awkward promises, each told by what the listing has to cope with.
struct AwkwardKind {
  // The name appears in failure messages only. The predicates capture nothing, so they convert to
  // plain function pointers and the table can be constexpr.
  const char* name;
  bool (*matches)(std::string_view record);
};

// The number of entries matters as well as their content: the tests below expect exactly one
// non-plain record per entry in an --awkward run. A new kind changes the expected count of plain
// records, and with it the 992 in the line-feed test.
constexpr AwkwardKind AWKWARD_KINDS[] = {
    {"trailing full-width blanks",
     [](std::string_view r) { return field(r, conversion::SUBJECT).ends_with("\x81\x40"); }},
    {"subject ends in a cut double-byte character",
     [](std::string_view r) { return endsInCutCharacter(field(r, conversion::SUBJECT)); }},
    {"all blanks", [](std::string_view r) { return r == std::string(RECORD_SIZE, ' '); }},
    {"all zero bytes", [](std::string_view r) { return r == std::string(RECORD_SIZE, '\0'); }},
    {"TAB and 1Ah inside a field",
     [](std::string_view r) {
       // hasInnerControlByte is satisfied by either byte, so the two searches after it demand that
       // both are present.
       const std::string_view subject = field(r, conversion::SUBJECT);
       return hasInnerControlByte(subject) && subject.find('\t') != std::string_view::npos &&
              subject.find('\x1A') != std::string_view::npos;
     }},
    {"trailing TAB after blanks",
     [](std::string_view r) {
       const std::string_view subject = field(r, conversion::SUBJECT);
       return subject.ends_with(" \t");
     }},
    {"every field filled to its width",
     [](std::string_view r) {
       // The check for a cut character keeps this kind apart from the subject that ends in half a
       // character, which also reaches the last byte of its field.
       return field(r, conversion::FILENAME).find(' ') == std::string_view::npos &&
              field(r, conversion::SUBJECT).back() != ' ' && field(r, conversion::SIZE).front() != ' ' &&
              field(r, conversion::CALL).back() != ' ' && !endsInCutCharacter(field(r, conversion::SUBJECT));
     }},
    {"fields padded with zero bytes",
     [](std::string_view r) {
       // The second condition keeps out the record of zero bytes alone: here the number still ends
       // in a real digit or other non-zero byte.
       return field(r, conversion::FILENAME).back() == '\0' && field(r, conversion::SIZE).back() != '\0';
     }},
};

// Indexes count from 0, while the failure messages print i + 1. The view points into the string
// passed in, so the caller must keep that string in a variable and not pass the result of
// generate() directly.
std::string_view recordAt(const std::string& bytes, std::size_t index) {
  return std::string_view(bytes).substr(index * RECORD_SIZE, RECORD_SIZE);
}

TEST_F(MakeListArc, WritesRecordsTimesRecordSizeAndTheTailAfterThem) {
  struct Case {
    int records;
    int tail;
  };
  // The pairs cover a single record, a larger file, tails of one byte and of 255, and a file that
  // is nothing but tail. For {3, 255} the expected size is 3 * RECORD_SIZE + 255.
  for (const Case c : {Case{1, 0}, Case{40, 0}, Case{5000, 0}, Case{3, 1}, Case{3, 255}, Case{0, 100}}) {
    const std::string base = "--seed 5 --records " + std::to_string(c.records);
    const std::string bytes = generate(base + " --tail " + std::to_string(c.tail));
    ASSERT_EQ(bytes.size(), RECORD_SIZE * static_cast<std::size_t>(c.records) + static_cast<std::size_t>(c.tail))
        << c.records << " records, tail " << c.tail;
    // The tail forms no record and changes none of those before it.
    EXPECT_EQ(bytes.substr(0, RECORD_SIZE * static_cast<std::size_t>(c.records)), generate(base));
  }
}

TEST_F(MakeListArc, SameSeedGivesTheSameBytesToAFileAndToStandardOutput) {
  const fs::path path = dir_ / "LIST.ARC";
  // Here the file name is the last argument and nothing is redirected, so the program opens the
  // file itself. generate() covers the route through standard output.
  ASSERT_EQ(std::system((std::string("'") + KAVRIN_MAKE_LIST_ARC + "' --awkward --records 300 --seed 42 '" +
                         path.string() + "'")
                            .c_str()),
            0);
  const std::string toFile = readFile(path);
  EXPECT_EQ(toFile.size(), 300 * RECORD_SIZE);
  EXPECT_EQ(generate("--awkward --records 300 --seed 42"), toFile);
  EXPECT_EQ(generate("--awkward --records 300 --seed 42 -"), toFile);
  // Without this check, a generator that ignored its seed would pass the comparisons above.
  EXPECT_NE(generate("--awkward --records 300 --seed 43"), toFile);
}

TEST_F(MakeListArc, PlainRecordsHaveBlankPaddedFieldsAndBothKindsOfSubject) {
  const std::string bytes = generate("--records 2000 --seed 9");
  ASSERT_EQ(bytes.size(), 2000 * RECORD_SIZE);
  std::size_t japanese = 0;
  for (std::size_t i = 0; i < 2000; ++i) {
    const std::string_view r = recordAt(bytes, i);
    // ASSERT stops at the first bad record instead of repeating the failure for up to 2000 of
    // them.
    ASSERT_TRUE(isPlainRecord(r)) << "record " << i + 1;
    for (const AwkwardKind& kind : AWKWARD_KINDS) EXPECT_FALSE(kind.matches(r)) << kind.name << ", record " << i + 1;
    const std::string_view subject = field(r, conversion::SUBJECT);
    // One lead byte anywhere makes a subject count as Japanese. Half-width katakana alone would
    // not, as isLead leaves them out.
    if (std::any_of(subject.begin(), subject.end(), isLead)) ++japanese;
  }
  // The bounds are a quarter and three quarters of the 2000 records. The seed is fixed, so the
  // count does not vary from run to run of the same generator.
  EXPECT_GT(japanese, 500u);
  EXPECT_LT(japanese, 1500u);
}

TEST_F(MakeListArc, AwkwardRecordsAppearOnlyWhenAsked) {
  const std::string bytes = generate("--awkward --records 40 --seed 3");
  ASSERT_EQ(bytes.size(), 40 * RECORD_SIZE);
  std::size_t plain = 0;
  for (const AwkwardKind& kind : AWKWARD_KINDS) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < 40; ++i) if (kind.matches(recordAt(bytes, i))) ++found;
    EXPECT_GE(found, 1u) << kind.name;
  }
  for (std::size_t i = 0; i < 40; ++i) if (isPlainRecord(recordAt(bytes, i))) ++plain;
  // With eight kinds, 40 - 8 = 32 records must be plain. Together with the loop above this rules
  // out extra odd records that match no kind.
  EXPECT_EQ(plain, 40 - std::size(AWKWARD_KINDS));
  EXPECT_TRUE(isPlainRecord(recordAt(bytes, 0))) << "the first record is an ordinary one";
}

TEST_F(MakeListArc, LineFeedsFollowTheSubjectTextOfTheAskedShareAndChangeNothingElse) {
  // The reference run differs from those below only in lacking --line-feeds, so records can be
  // compared one by one.
  const std::string plain = generate("--awkward --records 1000 --seed 11");
  struct Case {
    int percent;
    std::size_t least, most;  // records with an LF among the 992 ordinary ones
  };
  // The 992 are 1000 records less the eight awkward ones. A share of 30 percent would be about
  // 298, and the range leaves room for chance; 0 and 100 percent must be met exactly.
  for (const Case c : {Case{0, 0, 0}, Case{30, 230, 370}, Case{100, 992, 992}}) {
    const std::string bytes = generate("--awkward --records 1000 --seed 11 --line-feeds " + std::to_string(c.percent));
    ASSERT_EQ(bytes.size(), plain.size()) << c.percent << "%";
    std::size_t withLineFeed = 0;
    for (std::size_t i = 0; i < 1000; ++i) {
      const std::string_view r = recordAt(bytes, i);
      const std::string_view subject = field(r, conversion::SUBJECT);
      const std::size_t lf = subject.find('\n');
      // A copy in which the line feed is turned back into a blank. If it then equals the reference
      // record, the option changed that one byte and nothing else.
      std::string blanked(r);
      if (lf != std::string_view::npos) {
        ++withLineFeed;
        // Right after the text, only blanks behind it, and a blank before in the record without it.
        EXPECT_NE(lf, 0u) << "record " << i + 1;
        EXPECT_NE(subject[lf - 1], ' ') << "record " << i + 1;
        // This also refuses a second line feed in the same subject.
        EXPECT_EQ(subject.find_first_not_of(' ', lf + 1), std::string_view::npos) << "record " << i + 1;
        // lf counts from the start of the subject, so the field's offset is added to reach the
        // byte in the record.
        blanked[conversion::SUBJECT.offset + lf] = ' ';
      }
      EXPECT_EQ(blanked, recordAt(plain, i)) << c.percent << "%, record " << i + 1;
    }
    EXPECT_GE(withLineFeed, c.least) << c.percent << "%";
    EXPECT_LE(withLineFeed, c.most) << c.percent << "%";
  }
}

TEST_F(MakeListArc, LineFeedsAboveAllRecordsAreRefused) {
  const std::string command = std::string("'") + KAVRIN_MAKE_LIST_ARC + "' --line-feeds 101 --records 1 > /dev/null 2>&1";
  EXPECT_NE(std::system(command.c_str()), 0);
}

TEST_F(MakeListArc, SampleRecordsReadAsAHostsFileListInBothLanguagesWithEveryBytePrintable) {
  // The target codeset comes first and the source second.
  platform::CodesetConverter toUnicode(platform::UTF_8, platform::CP932);
  ASSERT_TRUE(toUnicode.available());
  // The count is also spelled out in the argument strings below, so both have to change together;
  // the size check catches a mismatch.
  constexpr std::size_t RECORDS = 2000;
  const std::string bytes = generate("--sample --records 2000 --seed 9");
  ASSERT_EQ(bytes.size(), RECORDS * RECORD_SIZE);
  EXPECT_EQ(generate("--sample --records 2000 --seed 9"), bytes);
  EXPECT_NE(generate("--sample --records 2000 --seed 10"), bytes);
  // No control byte anywhere in the file, inside a field or beyond the fields.
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; };
  // When no control byte is found the distance equals the file's size. On a failure the reported
  // number is the offset of the first one.
  EXPECT_EQ(std::find_if(bytes.begin(), bytes.end(), control) - bytes.begin(), static_cast<std::ptrdiff_t>(bytes.size()));

  std::size_t japaneseNames = 0;
  std::size_t japaneseSubjects = 0;
  std::string lastDate;
  for (std::size_t i = 0; i < RECORDS; ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    const std::string_view r = recordAt(bytes, i);
    // Fields are converted one at a time, so a double-byte character split across a field's edge
    // fails even if the joined bytes would read well.
    for (const FieldView f : {conversion::FILENAME, conversion::SUBJECT, conversion::CALL, conversion::DATE,
                              conversion::SIZE, conversion::UNLISTED}) {
      // Whole characters that have a Unicode form, as a terminal and a converter show them.
      EXPECT_TRUE(toUnicode.convert(field(r, f)).has_value()) << field(r, f);
    }
    const std::string_view name = field(r, conversion::FILENAME);
    // A plain byte search is enough: the dot is 2Eh and the second bytes of CP932 start at 40h, so
    // it cannot match inside a character.
    const std::size_t dot = name.find('.');
    ASSERT_NE(dot, std::string_view::npos) << name;
    EXPECT_GE(dot, 1u);
    // The limit is in bytes, so a base name of double-byte characters holds four at most.
    EXPECT_LE(dot, 8u) << name;
    const std::string_view base = name.substr(0, dot);
    const bool japaneseName = std::any_of(base.begin(), base.end(), isLead);
    if (japaneseName) {
      ++japaneseNames;
    } else {
      EXPECT_EQ(base.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string_view::npos) << name;
    }
    EXPECT_EQ(name.substr(dot + 1, 3).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string_view::npos) << name;
    EXPECT_TRUE(isLeftPadded(name)) << name;

    const std::string_view subject = field(r, conversion::SUBJECT);
    EXPECT_TRUE(isLeftPadded(subject)) << subject;
    EXPECT_EQ(subject.back(), ' ') << "no subject fills its field";
    EXPECT_FALSE(subject.substr(0, subject.find_last_not_of(' ') + 1).ends_with("\x81\x40")) << subject;
    if (std::any_of(subject.begin(), subject.end(), isLead)) ++japaneseSubjects;

    const std::string_view call = field(r, conversion::CALL);
    EXPECT_TRUE(isLeftPadded(call)) << call;
    const std::string date(field(r, conversion::DATE));
    EXPECT_TRUE(isPlainDate(date)) << date;
    // Comparing as text gives date order because year, month and day have fixed widths, as long as
    // the years do not pass from 99 to 00. Equal dates are allowed, and the empty lastDate sorts
    // before the first record's date.
    EXPECT_GE(date, lastDate) << "the dates run in upload order";
    lastDate = date;
    EXPECT_TRUE(isRightAlignedNumber(field(r, conversion::SIZE)));
    EXPECT_TRUE(isRightAlignedNumber(field(r, conversion::UNLISTED)));
    for (const AwkwardKind& kind : AWKWARD_KINDS) EXPECT_FALSE(kind.matches(r)) << kind.name;
  }
  // Both languages in the names and in the subjects, neither of them rare.
  EXPECT_GT(japaneseNames, RECORDS / 8);
  EXPECT_LT(japaneseNames, RECORDS / 2);
  // For 2000 records the subjects must number 667 to 1499, the names above 251 to 999.
  EXPECT_GT(japaneseSubjects, RECORDS / 3);
  EXPECT_LT(japaneseSubjects, RECORDS * 3 / 4);
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; }

TEST_F(MakeListArc, AControlByteStandsWhereTheLineFeedsGoInEveryOrdinaryRecord) {
  const std::string plain = generate("--awkward --records 300 --seed 11");
  const std::string lineFeeds = generate("--awkward --records 300 --seed 11 --line-feeds 100");
  for (const char* byte : {"0", "7", "0x07", "10", "0x1b", "0X1F", "127"}) {
    SCOPED_TRACE(byte);
    const std::string bytes = generate("--awkward --records 300 --seed 11 --control-byte " + std::string(byte));
    ASSERT_EQ(bytes.size(), plain.size());
    const char value = static_cast<char>(std::stoi(byte, nullptr, 0));
    for (std::size_t i = 0; i < 300; ++i) {
      // The record with the LF has it where this one has the byte, and they differ nowhere else.
      std::string asLineFeed(recordAt(bytes, i));
      const std::size_t lf = field(recordAt(lineFeeds, i), conversion::SUBJECT).find('\n');
      if (lf != std::string_view::npos) {
        EXPECT_EQ(asLineFeed[conversion::SUBJECT.offset + lf], value) << "record " << i + 1;
        asLineFeed[conversion::SUBJECT.offset + lf] = '\n';
      }
      EXPECT_EQ(asLineFeed, recordAt(lineFeeds, i)) << "record " << i + 1;
    }
    EXPECT_NE(bytes, plain);
  }
}

TEST_F(MakeListArc, ControlOnlyRecordsHoldEveryControlByteAndNothingElse) {
  const std::string bytes = generate("--control-only --records 200 --seed 4");
  ASSERT_EQ(bytes.size(), 200 * RECORD_SIZE);
  EXPECT_EQ(std::find_if_not(bytes.begin(), bytes.end(), isControl) - bytes.begin(), static_cast<std::ptrdiff_t>(bytes.size()));
  for (int byte = 0; byte < 0x80; byte = byte == 0x1F ? 0x7F : byte + 1) {
    EXPECT_NE(bytes.find(static_cast<char>(byte)), std::string::npos) << byte;
  }
}

TEST_F(MakeListArc, AMixHoldsEveryAwkwardKindOftenAndControlBytesHereAndThere) {
  constexpr std::size_t RECORDS = 3000;
  const std::string bytes = generate("--mix --records 3000 --seed 8");
  ASSERT_EQ(bytes.size(), RECORDS * RECORD_SIZE);
  for (const AwkwardKind& kind : AWKWARD_KINDS) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < RECORDS; ++i) found += kind.matches(recordAt(bytes, i)) ? 1u : 0u;
    // One kind in nine, less those whose control bytes changed what tells them.
    EXPECT_GT(found, RECORDS / 15) << kind.name;
  }
  std::size_t plain = 0;
  std::size_t controlled = 0;
  std::array<bool, 0x80> seen{};
  for (std::size_t i = 0; i < RECORDS; ++i) {
    const std::string_view r = recordAt(bytes, i);
    plain += isPlainRecord(r) ? 1u : 0u;
    const std::string_view listed = r.substr(0, conversion::UNLISTED.offset + conversion::UNLISTED.width);
    // Control bytes that no awkward kind holds (they hold NUL, TAB and 1Ah).
    constexpr std::string_view OTHER_CONTROLS = "\x01\x02\x03\x04\x05\x06\x07\x08\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1B\x1C\x1D\x1E\x1F\x7F";
    if (listed.find_first_of(OTHER_CONTROLS) != std::string_view::npos) ++controlled;
    for (const char c : listed) {
      if (isControl(c)) seen[static_cast<unsigned char>(c)] = true;
    }
  }
  EXPECT_GT(plain, RECORDS / 20) << "ordinary records among them";
  EXPECT_LT(plain, RECORDS / 9);
  // Control bytes that no awkward kind holds, in about a third of the records.
  EXPECT_GT(controlled, RECORDS / 5);
  EXPECT_LT(controlled, RECORDS / 2);
  for (int byte = 0; byte < 0x80; byte = byte == 0x1F ? 0x7F : byte + 1) EXPECT_TRUE(seen[static_cast<std::size_t>(byte)]) << byte;
}

TEST_F(MakeListArc, KindsOfRecordThatExcludeEachOtherAreRefused) {
  for (const char* arguments :
       {"--sample --awkward", "--awkward --sample", "--sample --line-feeds 10", "--mix --control-only", "--mix --awkward",
        "--control-only --sample", "--mix --control-byte 7", "--line-feeds 10 --control-byte 7", "--control-byte 32",
        "--control-byte 128", "--control-byte 0x", "--control-byte 0x123", "--control-byte 0xg", "--control-byte"}) {
    const std::string command = std::string("'") + KAVRIN_MAKE_LIST_ARC + "' " + arguments + " > /dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0) << arguments;
  }
}

TEST_F(MakeListArc, CommittedSamplesAreTheGeneratorsOutput) {
  // The commands are the ones named at the top of the generator.
  struct Sample {
    const char* file;
    const char* arguments;
  };
  for (const Sample sample : {Sample{"LIST.ARC", "--records 40 --seed 1993 --sample"},
                              Sample{"AWKWARD-RECORDS.ARC", "--records 40 --seed 1993 --awkward"}}) {
    // Two steps up from this source file, then into examples. __FILE__ is the path given to the
    // compiler, so a relative one is resolved against the test's working directory.
    const fs::path path = fs::path(__FILE__).parent_path().parent_path() / "examples" / sample.file;
    ASSERT_TRUE(fs::exists(path)) << path;
    // The comparison is byte for byte, so a change to the generator's output for these arguments
    // means the committed files have to be generated again.
    EXPECT_EQ(readFile(path), generate(sample.arguments)) << sample.file;
  }
}

}  // namespace
}  // namespace kavrin::testing
