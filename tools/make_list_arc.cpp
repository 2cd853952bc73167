// The sample examples/LIST.ARC was made with: make_list_arc --records 40 --seed 1993 --awkward examples/LIST.ARC
//
// make_list_arc: writes a LIST.ARC, the host's file-list database, of N records of 256 bytes, the
// same bytes for the same seed on every machine and compiler (our own generator, no library
// distribution whose results differ between standard libraries). Fields are padded with blanks;
// subjects are plain ASCII or Shift_JIS composed from the words below. With --awkward, records that
// the listing has to pass through unchanged are spread over the file: trailing full-width blanks, a
// double-byte character cut by the field end, all blanks, all zeros, control bytes, a trailing TAB,
// fields filled to their width, zero-byte padding. With --line-feeds, a share of the ordinary records
// carry an LF right after their subject's text, as file lists typed on a host often do: each such
// line moves the progress row down and scrolls the screen. Records are built in a large buffer and
// written in big blocks, so a million records take well under a second of writing.
//
//   make_list_arc [--records N] [--seed S] [--awkward] [--line-feeds PERCENT] [--tail BYTES] [PATH | -]
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t RECORD_SIZE = 256;

// Where each field lies in the record; bytes from TAIL_OFFSET on belong to no field.
struct Field {
  std::size_t offset;
  std::size_t width;
};
constexpr Field FILENAME{0, 12};
constexpr Field SUBJECT{12, 34};
constexpr Field CALL{46, 6};
constexpr Field DATE{52, 8};
constexpr Field SIZE{60, 6};
constexpr Field UNLISTED{66, 8};
constexpr std::size_t TAIL_OFFSET = 74;

using Record = std::array<char, RECORD_SIZE>;

// Japanese words as Shift_JIS bytes. Several have trail bytes that look like ASCII (5Ch, 40h-7Eh)
// or like lead bytes, which is what trips code that scans Shift_JIS backwards or byte by byte.
constexpr std::string_view JAPANESE_WORDS[] = {
    "\x92\xCA\x90\x4D",                                  // 通信
    "\x83\x5C\x83\x74\x83\x67",                          // ソフト
    "\x83\x51\x81\x5B\x83\x80",                          // ゲーム
    "\x89\xE6\x91\x9C",                                  // 画像
    "\x89\xB9\x8A\x79",                                  // 音楽
    "\x8D\xC5\x90\x56\x94\xC5",                          // 最新版
    "\x95\xD6\x97\x98\x82\xC8",                          // 便利な
    "\x83\x63\x81\x5B\x83\x8B",                          // ツール
    "\x93\xFA\x96\x7B\x8C\xEA",                          // 日本語
    "\x83\x47\x83\x66\x83\x42\x83\x5E",                  // エディタ
    "\x8E\xAB\x8F\x91",                                  // 辞書
    "\x88\xB3\x8F\x6B",                                  // 圧縮
    "\x89\xF0\x93\x80",                                  // 解凍
    "\x8C\x66\x8E\xA6\x94\xC2",                          // 掲示板
    "\x90\xE0\x96\xBE\x8F\x91",                          // 説明書
    "\x8F\x43\x90\xB3\x94\xC5",                          // 修正版
    "\x83\x66\x81\x5B\x83\x5E",                          // データ
    "\x8F\x5A\x8F\x8A\x98\x5E",                          // 住所録
    "\x95\x5C\x8C\x76\x8E\x5A",                          // 表計算
    "\x89\xC6\x8C\x76\x95\xEB",                          // 家計簿
    "\x93\x56\x8B\x43\x90\x7D",                          // 天気図
    "\x92\x6E\x90\x7D",                                  // 地図
    "\x8A\xBF\x8E\x9A",                                  // 漢字
    "\x95\xCF\x8A\xB7",                                  // 変換
    "\x91\xCC\x8C\xB1\x94\xC5",                          // 体験版
    "\x8F\xAC\x90\xE0",                                  // 小説
    "\x95\xB6\x8F\x91",                                  // 文書
    "\x88\xF3\x8D\xFC",                                  // 印刷
    "\x8E\xCA\x90\x5E",                                  // 写真
    "\x93\x8C\x8B\x9E",                                  // 東京
    "\x91\xE5\x8D\xE3",                                  // 大阪
    "\x90\x56\x8D\xEC",                                  // 新作
    "\x8B\x47\x90\xDF",                                  // 季節
    "\x94\x6F\x8B\xE5",                                  // 俳句
    "\x8F\xAB\x8A\xFB",                                  // 将棋
    "\x88\xCD\x8C\xE9",                                  // 囲碁
    "\x94\x5C\x97\xA6",                                  // 能率
    "\x97\x5C\x92\xE8\x95\x5C",                          // 予定表
    "\x82\x6F\x82\x62\x81\x7C\x82\x58\x82\x57",          // ＰＣ－９８
    "\x82\x6C\x82\x72\x81\x7C\x82\x63\x82\x6E\x82\x72",  // ＭＳ－ＤＯＳ
    "\x83\x74\x83\x48\x83\x93\x83\x67",                  // フォント
    "\x83\x68\x83\x89\x83\x43\x83\x6F",                  // ドライバ
    "\xBF\xCC\xC4",                                      // ｿﾌﾄ (half-width katakana, one byte each)
};

// Joiners between Japanese words.
constexpr std::string_view JAPANESE_JOINERS[] = {
    "\x82\xCC",  // の
    "\x82\xC6",  // と
    "\x97\x70",  // 用
    "\x81\x41",  // 、
    " ",
    "",
};

constexpr std::string_view FULL_WIDTH_BLANK = "\x81\x40";  // 　

constexpr std::string_view ASCII_WORDS[] = {
    "Terminal", "program", "Text",   "editor",  "for",     "PC-98",  "MS-DOS", "utility", "Game",
    "data",     "Fonts",   "driver", "Archive", "tools",   "Sample", "source", "Patch",   "update",
    "Music",    "player",  "Viewer", "BBS",     "host",    "Mail",   "reader", "Disk",    "cache",
    "Printer",  "Kanji",   "Demo",   "of",      "the",     "new",    "fast",   "small",   "library",
};

constexpr std::string_view EXTENSIONS[] = {"LZH", "ZIP", "ARC", "TXT", "DOC", "EXE", "COM", "ISH", "BIN", "PIC"};

// splitmix64: tiny, fast and fully specified, so the bytes depend on the seed alone.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // 0 to n - 1; the bias of the plain remainder is far below anything that matters here.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool percent(std::size_t p) { return below(100) < p; }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

void putLeft(Record& record, Field field, std::string_view text, char pad = ' ') {
  std::memset(record.data() + field.offset, pad, field.width);
  std::memcpy(record.data() + field.offset, text.data(), text.size() < field.width ? text.size() : field.width);
}

void putRight(Record& record, Field field, std::string_view text) {
  std::memset(record.data() + field.offset, ' ', field.width);
  std::memcpy(record.data() + field.offset + field.width - text.size(), text.data(), text.size());
}

void appendDigits(std::string& out, std::uint64_t value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) out += digits[--n];
}

void appendTwoDigits(std::string& out, std::size_t value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

std::string fileName(Random& random, std::size_t baseLength) {
  static constexpr std::string_view LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr std::string_view NAME_BYTES = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  std::string name(1, LETTERS[random.below(LETTERS.size())]);
  while (name.size() < baseLength) name += NAME_BYTES[random.below(NAME_BYTES.size())];
  name += '.';
  name += random.pick(EXTENSIONS);
  return name;
}

// Sizes from 3 to 6 digits, spread over the orders of magnitude as archives of notes and of games are.
std::string sizeDigits(Random& random) {
  std::uint64_t low = 100;
  for (std::size_t d = random.below(4); d > 0; --d) low *= 10;
  std::string digits;
  appendDigits(digits, low + random.next() % (low * 9));
  return digits;
}

std::string dateDigits(Random& random) {
  std::string date;
  appendTwoDigits(date, 88 + random.below(12));
  date += '-';
  appendTwoDigits(date, 1 + random.below(12));
  date += '-';
  appendTwoDigits(date, 1 + random.below(28));
  return date;
}

// A Japanese subject of whole characters, at most `limit` bytes.
std::string japaneseSubject(Random& random, std::size_t limit) {
  std::string subject;
  const std::size_t words = 1 + random.below(4);
  for (std::size_t i = 0; i < words; ++i) {
    std::string piece;
    if (i > 0) piece = random.pick(JAPANESE_JOINERS);
    piece += random.percent(10) ? std::string_view("Ver2.1") : random.pick(JAPANESE_WORDS);
    if (subject.size() + piece.size() > limit) break;
    subject += piece;
  }
  return subject;
}

std::string asciiSubject(Random& random, std::size_t limit) {
  std::string subject;
  const std::size_t words = 1 + random.below(6);
  for (std::size_t i = 0; i < words; ++i) {
    std::string piece = i > 0 ? " " : "";
    piece += random.pick(ASCII_WORDS);
    if (subject.size() + piece.size() > limit) break;
    subject += piece;
  }
  return subject;
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : random_(seed) {
    // Uploaders come back: the calls are drawn from a small pool, as on a real host.
    static constexpr std::string_view ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    calls_.emplace_back("SYSOP");
    for (std::size_t i = 1; i < 24; ++i) {
      std::string call;
      if (random_.percent(40)) {
        call = "USER";
        appendTwoDigits(call, random_.below(100));
      } else {
        const std::size_t length = 3 + random_.below(4);
        for (std::size_t j = 0; j < length; ++j) call += ALNUM[random_.below(j == 0 ? 26 : ALNUM.size())];
      }
      calls_.push_back(call);
    }
  }

  void plainRecord(Record& record) {
    putLeft(record, FILENAME, fileName(random_, 1 + random_.below(8)));
    // A subject that fills its field to the last byte is left to the awkward records.
    const std::size_t limit = SUBJECT.width - 1;
    putLeft(record, SUBJECT, random_.percent(55) ? japaneseSubject(random_, limit) : asciiSubject(random_, limit));
    putLeft(record, CALL, calls_[random_.below(calls_.size())]);
    putLeft(record, DATE, dateDigits(random_));
    putRight(record, SIZE, sizeDigits(random_));
    // A download count, which the listing leaves out.
    std::string count;
    appendDigits(count, random_.below(5000));
    putRight(record, UNLISTED, count);
    fillTail(record);
  }

  enum class Awkward : std::uint8_t {
    FULL_WIDTH_BLANKS,  // the subject ends in blanks and full-width blanks
    CUT_CHARACTER,      // the subject's last byte is a lead byte whose partner the field end cut off
    ALL_BLANKS,
    ALL_ZEROS,
    CONTROL_BYTES,  // TAB and 1Ah inside fields
    TRAILING_TAB,   // blanks, then a TAB as the subject's last byte
    FULL_FIELDS,    // every field filled to its width: the longest listing line
    ZERO_PADDING,   // fields padded with zero bytes, as a host written in C might leave them
  };
  static constexpr std::size_t AWKWARD_KINDS = 8;

  void awkwardRecord(Record& record, Awkward kind) {
    plainRecord(record);
    switch (kind) {
      case Awkward::FULL_WIDTH_BLANKS: {
        std::string subject = japaneseSubject(random_, 16);
        if ((SUBJECT.width - subject.size()) % 2 != 0) subject += ' ';
        while (subject.size() < SUBJECT.width) subject += FULL_WIDTH_BLANK;
        putLeft(record, SUBJECT, subject);
        break;
      }
      case Awkward::CUT_CHARACTER: {
        // Whole characters up to byte 33, then the lead byte of one more.
        std::string subject = japaneseSubject(random_, 20);
        while (subject.size() + 2 <= SUBJECT.width - 1) subject += "\x8A\xBF";  // 漢
        if (subject.size() < SUBJECT.width - 1) subject += '-';
        subject += "\x8E";  // first byte of 字 (8Eh 9Ah)
        putLeft(record, SUBJECT, subject);
        break;
      }
      case Awkward::ALL_BLANKS:
        record.fill(' ');
        break;
      case Awkward::ALL_ZEROS:
        record.fill('\0');
        break;
      case Awkward::CONTROL_BYTES:
        putLeft(record, FILENAME, "EOF\x1A.TXT");
        putLeft(record, SUBJECT, "Read\tme\x1A" "first\tplease");
        break;
      case Awkward::TRAILING_TAB: {
        std::string subject = asciiSubject(random_, 20);
        subject.resize(SUBJECT.width - 1, ' ');
        subject += '\t';
        putLeft(record, SUBJECT, subject);
        break;
      }
      case Awkward::FULL_FIELDS: {
        putLeft(record, FILENAME, fileName(random_, 8));
        std::string subject;
        while (subject.size() < SUBJECT.width) subject += "\x83\x5C";  // ソ, whose trail byte is 5Ch
        putLeft(record, SUBJECT, subject);
        putLeft(record, CALL, "ZZ9999");
        putRight(record, SIZE, "999999");
        break;
      }
      case Awkward::ZERO_PADDING:
        putLeft(record, FILENAME, fileName(random_, 1 + random_.below(4)), '\0');
        putLeft(record, SUBJECT, asciiSubject(random_, 20), '\0');
        putLeft(record, CALL, calls_[random_.below(calls_.size())], '\0');
        break;
    }
  }

 private:
  // Bytes no field covers: left over from whatever the host kept there.
  void fillTail(Record& record) {
    for (std::size_t i = TAIL_OFFSET; i < RECORD_SIZE; i += 8) {
      const std::uint64_t bits = random_.next();
      for (std::size_t j = 0; j < 8 && i + j < RECORD_SIZE; ++j) {
        record[i + j] = static_cast<char>(static_cast<unsigned char>(bits >> (8 * j)));
      }
    }
  }

  Random random_;
  std::vector<std::string> calls_;
};

struct Options {
  std::uint64_t records = 40;
  std::uint64_t seed = 1;
  bool awkward = false;
  std::uint64_t lineFeeds = 0;  // percent of the ordinary records
  std::uint64_t tail = 0;
  std::string path = "-";
};

bool parseNumber(const char* text, std::uint64_t& value) {
  if (text == nullptr || *text == '\0') return false;
  std::uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const auto digit = static_cast<std::uint64_t>(*p - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

constexpr const char* USAGE =
    "usage: make_list_arc [--records N] [--seed S] [--awkward] [--line-feeds PERCENT] [--tail BYTES]\n"
    "                     [PATH | -]\n"
    "  writes a LIST.ARC of N 256-byte records (default 40) to PATH, or to standard output\n"
    "  --seed S       the same seed gives the same bytes (default 1)\n"
    "  --awkward      mix in records the listing must pass through unchanged: trailing full-width\n"
    "                 blanks, a cut double-byte character, all blanks, all zeros, TAB and 1Ah,\n"
    "                 a trailing TAB, fields filled to their width, zero-byte padding\n"
    "  --line-feeds PERCENT\n"
    "                 put an LF right after the subject's text of PERCENT (0 to 100) of the ordinary\n"
    "                 records, which moves the progress row and scrolls the screen; the records are\n"
    "                 otherwise the same as without it\n"
    "  --tail BYTES   append BYTES more bytes that form no record\n";

int usage() {
  std::fputs(USAGE, stderr);
  return 2;
}

// Where awkward record `kind` goes: spread evenly, never the first record.
std::uint64_t awkwardPosition(std::size_t kind, std::uint64_t records) {
  return (kind + 1) * records / (Generator::AWKWARD_KINDS + 1);
}

bool writeAll(std::FILE* out, const char* bytes, std::size_t count) {
  // An empty tail has no buffer at all, and fwrite wants one even for nothing.
  if (count == 0) return true;
  return std::fwrite(bytes, 1, count, out) == count;
}

// An LF in place of the first blank after the subject's text; a subject without one keeps its bytes.
void putLineFeed(Record& record) {
  char* subject = record.data() + SUBJECT.offset;
  std::size_t end = SUBJECT.width;
  while (end > 0 && subject[end - 1] == ' ') --end;
  if (end < SUBJECT.width) subject[end] = '\n';
}

int generate(const Options& options, std::FILE* out) {
  Generator generator(options.seed);
  // A stream of its own, so that the records are the same bytes with and without line feeds.
  Random lineFeeds(options.seed ^ 0x4C46ULL);
  constexpr std::size_t BLOCK_RECORDS = 4096;  // 1 MiB per write
  std::vector<char> block(BLOCK_RECORDS * RECORD_SIZE);
  std::size_t nextKind = 0;
  std::uint64_t n = 0;
  while (n < options.records) {
    std::size_t filled = 0;
    for (; filled < BLOCK_RECORDS && n < options.records; ++filled, ++n) {
      Record record;
      if (options.awkward && nextKind < Generator::AWKWARD_KINDS && awkwardPosition(nextKind, options.records) == n) {
        generator.awkwardRecord(record, static_cast<Generator::Awkward>(nextKind++));
      } else {
        generator.plainRecord(record);
        if (options.lineFeeds > 0 && lineFeeds.percent(static_cast<std::size_t>(options.lineFeeds))) putLineFeed(record);
      }
      std::memcpy(block.data() + filled * RECORD_SIZE, record.data(), RECORD_SIZE);
    }
    if (!writeAll(out, block.data(), filled * RECORD_SIZE)) return 1;
  }
  // Trailing bytes that form no record: the start of a record the host never finished.
  Random random(options.seed ^ 0x5441494CULL);
  std::vector<char> tail(static_cast<std::size_t>(options.tail));
  for (char& byte : tail) byte = static_cast<char>(0x20 + random.below(0x5F));
  if (!writeAll(out, tail.data(), tail.size())) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  bool pathGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--records") {
      if (!parseNumber(value, options.records)) return usage();
      ++i;
    } else if (arg == "--seed") {
      if (!parseNumber(value, options.seed)) return usage();
      ++i;
    } else if (arg == "--tail") {
      if (!parseNumber(value, options.tail)) return usage();
      ++i;
    } else if (arg == "--line-feeds") {
      if (!parseNumber(value, options.lineFeeds) || options.lineFeeds > 100) return usage();
      ++i;
    } else if (arg == "--awkward") {
      options.awkward = true;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if ((arg.size() > 1 && arg[0] == '-') || pathGiven) {
      return usage();
    } else {
      options.path = std::string(arg);
      pathGiven = true;
    }
  }

  const bool toStdout = options.path == "-";
  std::FILE* out = toStdout ? stdout : std::fopen(options.path.c_str(), "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "make_list_arc: cannot create %s: %s\n", options.path.c_str(), std::strerror(errno));
    return 1;
  }
  int status = generate(options, out);
  if (std::fflush(out) != 0) status = 1;
  if (!toStdout && std::fclose(out) != 0) status = 1;
  if (status != 0) std::fprintf(stderr, "make_list_arc: writing %s failed: %s\n", options.path.c_str(), std::strerror(errno));
  return status;
}
