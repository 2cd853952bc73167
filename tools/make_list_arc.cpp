// The samples were made with:
//   make_list_arc --records 40 --seed 1993 --sample examples/LIST.ARC
//   make_list_arc --records 40 --seed 1993 --awkward examples/AWKWARD-RECORDS.ARC
//
// make_list_arc: writes a LIST.ARC, the host's file-list database, of N records of 256 bytes, the
// same bytes for the same seed on every machine and compiler (our own generator, no library
// distribution whose results differ between standard libraries). Fields are padded with blanks;
// subjects are plain ASCII or Shift_JIS composed from the words below. With --sample, the records
// read as a real host's list: each names an upload and says what it is, in ASCII or in Japanese,
// with nothing in the record that is not printable. With --awkward, records that
// the listing has to pass through unchanged are spread over the file: trailing full-width blanks, a
// double-byte character cut by the field end, all blanks, all zeros, control bytes, a trailing TAB,
// fields filled to their width, zero-byte padding. With --line-feeds, a share of the ordinary records
// carry an LF right after their subject's text, as file lists typed on a host often do: each such
// line moves the progress row down and scrolls the screen. With --control-byte, every ordinary record
// carries that one control byte in the same place instead; with --control-only, the records hold
// nothing but control bytes; with --mix, every record is an awkward one or an ordinary one, a third
// of them with control bytes here and there: what the screen has to draw for each byte the records
// can hold. Records are built in a large buffer and written in big blocks, so a million records
// take well under a second of writing.
//
//   make_list_arc [--records N] [--seed S] [--sample | --awkward] [--line-feeds PERCENT | --control-byte BYTE]
//                 [--control-only | --mix] [--tail BYTES] [PATH | -]
#include <algorithm>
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
constexpr std::size_t FILENAME_BASE = 8;  // the bytes before the dot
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

// What the uploads of a sample list are about: the short name an uploader gives the file, in ASCII
// and (where one fits in eight bytes) in Japanese, its extension, and a subject in either language.
struct Topic {
  std::string_view name;
  std::string_view japaneseName;  // Shift_JIS; empty where the uploads keep to ASCII
  std::string_view extension;
  std::string_view subject;
  std::string_view japaneseSubject;  // Shift_JIS
};

constexpr Topic TOPICS[] = {
    {"TERM", "\x92\xCA\x90\x4D", "LZH", "Terminal program for PC-98",
     "\x92\xCA\x90\x4D\x83\x5C\x83\x74\x83\x67\x20\x8D\xC5\x90\x56\x94\xC5"},  // 通信; 通信ソフト 最新版
    {"KEDIT", "\x83\x47\x83\x66\x83\x42\x83\x5E", "LZH", "Text editor with kanji input",
     "\x93\xFA\x96\x7B\x8C\xEA\x83\x47\x83\x66\x83\x42\x83\x5E"},  // エディタ; 日本語エディタ
    {"FONT", "\x83\x74\x83\x48\x83\x93\x83\x67", "LZH", "16-dot kanji font set",
     "\x8A\xBF\x8E\x9A\x83\x74\x83\x48\x83\x93\x83\x67\x8F\x57"},  // フォント; 漢字フォント集
    {"FMPLAY", "\x89\xB9\x8A\x79", "LZH", "Music player for FM sound",
     "\x82\x65\x82\x6C\x89\xB9\x8C\xB9\x82\xCC\x89\xB9\x8A\x79\x83\x76\x83\x8C\x81\x5B\x83\x84"},  // 音楽; ＦＭ音源の音楽プレーヤ
    {"SHOGI", "\x8F\xAB\x8A\xFB", "LZH", "Shogi for two players",
     "\x8F\xAB\x8A\xFB\x83\x51\x81\x5B\x83\x80\x20\x91\xCE\x8B\xC7\x97\x70"},  // 将棋; 将棋ゲーム 対局用
    {"IGO", "\x88\xCD\x8C\xE9", "LZH", "Go board and game records",
     "\x88\xCD\x8C\xE9\x82\xCC\x8A\xFB\x95\x88\x83\x66\x81\x5B\x83\x5E"},  // 囲碁; 囲碁の棋譜データ
    {"KAKEI", "\x89\xC6\x8C\x76\x95\xEB", "LZH", "Household accounts",
     "\x89\xC6\x8C\x76\x95\xEB\x83\x5C\x83\x74\x83\x67"},  // 家計簿; 家計簿ソフト
    {"JUSHO", "\x8F\x5A\x8F\x8A\x98\x5E", "LZH", "Address book with search",
     "\x8F\x5A\x8F\x8A\x98\x5E\x20\x8C\x9F\x8D\xF5\x95\x74\x82\xAB"},  // 住所録; 住所録 検索付き
    {"CALC", "\x95\x5C\x8C\x76\x8E\x5A", "LZH", "Small and fast spreadsheet",
     "\x95\x5C\x8C\x76\x8E\x5A\x83\x5C\x83\x74\x83\x67\x20\x91\xCC\x8C\xB1\x94\xC5"},  // 表計算; 表計算ソフト 体験版
    {"LHPACK", "\x88\xB3\x8F\x6B", "EXE", "LZH archiver",
     "\x88\xB3\x8F\x6B\x82\xC6\x89\xF0\x93\x80\x82\xCC\x83\x63\x81\x5B\x83\x8B"},  // 圧縮; 圧縮と解凍のツール
    {"KANJI", "\x8E\xAB\x8F\x91", "LZH", "Kanji dictionary data",
     "\x8A\xBF\x8E\x9A\x8E\xAB\x8F\x91\x83\x66\x81\x5B\x83\x5E"},  // 辞書; 漢字辞書データ
    {"TENKI", "\x93\x56\x8B\x43\x90\x7D", "LZH", "Weather map viewer",
     "\x93\x56\x8B\x43\x90\x7D\x82\xF0\x95\x5C\x8E\xA6\x82\xB7\x82\xE9\x83\x5C\x83\x74\x83\x67"},  // 天気図; 天気図を表示するソフト
    {"MAP", "\x92\x6E\x90\x7D", "PIC", "Map of the Tokyo area",
     "\x93\x8C\x8B\x9E\x82\xCC\x92\x6E\x90\x7D"},  // 地図; 東京の地図
    {"HAIKU", "\x94\x6F\x8B\xE5", "TXT", "Haiku of the four seasons",
     "\x8B\x47\x90\xDF\x82\xCC\x94\x6F\x8B\xE5\x8F\x57"},  // 俳句; 季節の俳句集
    {"NOVEL", "\x8F\xAC\x90\xE0", "TXT", "Short story in ten parts",
     "\x8F\xAC\x90\xE0\x20\x90\x56\x8D\xEC"},  // 小説; 小説 新作
    {"PRT24", "\x88\xF3\x8D\xFC", "LZH", "Printer driver for 24 pins",
     "\x88\xF3\x8D\xFC\x97\x70\x83\x68\x83\x89\x83\x43\x83\x6F"},  // 印刷; 印刷用ドライバ
    {"PHOTO", "\x8E\xCA\x90\x5E", "PIC", "Photo of the harbour",
     "\x8E\xCA\x90\x5E\x82\xCC\x89\xE6\x91\x9C\x83\x66\x81\x5B\x83\x5E"},  // 写真; 写真の画像データ
    {"YOTEI", "\x97\x5C\x92\xE8\x95\x5C", "LZH", "Schedule book",
     "\x97\x5C\x92\xE8\x95\x5C\x20\x95\xD6\x97\x98\x82\xC8\x83\x63\x81\x5B\x83\x8B"},  // 予定表; 予定表 便利なツール
    {"BBSLOG", "\x8C\x66\x8E\xA6\x94\xC2", "TXT", "Board log of the month",
     "\x8C\x66\x8E\xA6\x94\xC2\x82\xCC\x8B\x4C\x98\x5E"},  // 掲示板; 掲示板の記録
    {"README", "\x90\xE0\x96\xBE\x8F\x91", "DOC", "How to use this board",
     "\x82\xB1\x82\xCC\x8C\x66\x8E\xA6\x94\xC2\x82\xCC\x90\xE0\x96\xBE\x8F\x91"},  // 説明書; この掲示板の説明書
    {"DCACHE", "", "LZH", "Disk cache utility",
     "\x83\x66\x83\x42\x83\x58\x83\x4E\x83\x4C\x83\x83\x83\x62\x83\x56\x83\x85"},  // -; ディスクキャッシュ
    {"MOUSE", "", "LZH", "Mouse driver for MS-DOS",
     "\x82\x6C\x82\x72\x81\x7C\x82\x63\x82\x6E\x82\x72\x97\x70\x83\x7D\x83\x45\x83\x58"},  // -; ＭＳ－ＤＯＳ用マウス
    {"PUZZLE", "\x83\x51\x81\x5B\x83\x80", "LZH", "Puzzle game for PC-98",
     "\x83\x70\x83\x59\x83\x8B\x83\x51\x81\x5B\x83\x80"},  // ゲーム; パズルゲーム
    {"OSAKA", "\x91\xE5\x8D\xE3", "TXT", "Guide to Osaka",
     "\x91\xE5\x8D\xE3\x82\xCC\x88\xC4\x93\xE0"},  // 大阪; 大阪の案内
};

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

// The date `days` after 1990-04-01 (a year of 365 days is near enough for a sample), held at
// 99-12-31, the last date the field's two-digit year can tell.
std::string dayDigits(std::uint64_t days) {
  static constexpr std::size_t MONTH_DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::size_t year = 90;
  std::size_t month = 3;  // April, counted from 0
  std::uint64_t left = days;
  while (year <= 99 && left >= MONTH_DAYS[month]) {
    left -= MONTH_DAYS[month];
    if (++month == 12) {
      month = 0;
      ++year;
    }
  }
  std::string date;
  if (year > 99) return "99-12-31";
  appendTwoDigits(date, year);
  date += '-';
  appendTwoDigits(date, month + 1);
  date += '-';
  appendTwoDigits(date, static_cast<std::size_t>(left) + 1);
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

  // A record of the sample list: a name and a subject that belong together, in ASCII or in
  // Japanese, a version now and then, the dates running forward in upload order, and the bytes
  // that no field covers left blank, so that every byte of the record is printable.
  void sampleRecord(Record& record) {
    const Topic& topic = random_.pick(TOPICS);
    // Half the programs carry their version, in the name (KEDIT21) and in the subject (Ver2.1).
    const bool program = topic.extension == "LZH" || topic.extension == "EXE";
    const std::size_t version = program && random_.percent(50) ? 10 + random_.below(30) : 0;
    std::string name;
    if (!topic.japaneseName.empty() && random_.percent(35)) {
      name = topic.japaneseName;
    } else {
      name = topic.name;
      if (version != 0) appendDigits(name, version);
      name.resize(std::min<std::size_t>(name.size(), FILENAME_BASE));
    }
    name += '.';
    name += topic.extension;
    std::string subject(random_.percent(55) ? topic.japaneseSubject : topic.subject);
    if (version != 0 && subject.size() + 7 <= SUBJECT.width - 1) {
      subject += " Ver";
      appendDigits(subject, version / 10);
      subject += '.';
      appendDigits(subject, version % 10);
    }
    record.fill(' ');
    putLeft(record, FILENAME, name);
    putLeft(record, SUBJECT, subject);
    putLeft(record, CALL, calls_[random_.below(calls_.size())]);
    sampleDay_ += random_.below(5);
    putLeft(record, DATE, dayDigits(sampleDay_));
    putRight(record, SIZE, sizeDigits(random_));
    std::string count;
    appendDigits(count, random_.below(300));
    putRight(record, UNLISTED, count);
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

  // A record of nothing but control bytes, each one of the 33.
  void controlRecord(Record& record) {
    for (char& byte : record) byte = controlByte(random_);
  }

  // One of the awkward records or an ordinary one, alike often; a third of them with one to three
  // control bytes at places the listing shows.
  void mixedRecord(Record& record) {
    const std::size_t kind = random_.below(AWKWARD_KINDS + 1);
    if (kind < AWKWARD_KINDS) {
      awkwardRecord(record, static_cast<Awkward>(kind));
    } else {
      plainRecord(record);
    }
    if (!random_.percent(33)) return;
    for (std::size_t n = 1 + random_.below(3); n > 0; --n) record[random_.below(TAIL_OFFSET)] = controlByte(random_);
  }

  // 00h to 1Fh and 7Fh, alike often.
  static char controlByte(Random& random) {
    const std::size_t byte = random.below(CONTROL_BYTES);
    return static_cast<char>(byte < 0x20 ? byte : 0x7F);
  }
  static constexpr std::size_t CONTROL_BYTES = 33;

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
  std::uint64_t sampleDay_ = 0;  // days since the first upload of the sample list
};

struct Options {
  std::uint64_t records = 40;
  std::uint64_t seed = 1;
  bool awkward = false;
  bool sample = false;
  std::uint64_t lineFeeds = 0;  // percent of the ordinary records
  int controlByte = -1;         // put in every ordinary record, where the line feeds go
  bool controlOnly = false;
  bool mix = false;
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
    "usage: make_list_arc [--records N] [--seed S] [--sample | --awkward]\n"
    "                     [--line-feeds PERCENT | --control-byte BYTE] [--control-only | --mix]\n"
    "                     [--tail BYTES] [PATH | -]\n"
    "  writes a LIST.ARC of N 256-byte records (default 40) to PATH, or to standard output\n"
    "  --seed S       the same seed gives the same bytes (default 1)\n"
    "  --sample       records as a host's file list holds them: names and subjects that belong\n"
    "                 together, in ASCII and in Japanese, dates in upload order, every byte\n"
    "                 printable; not with --awkward or --line-feeds\n"
    "  --awkward      mix in records the listing must pass through unchanged: trailing full-width\n"
    "                 blanks, a cut double-byte character, all blanks, all zeros, TAB and 1Ah,\n"
    "                 a trailing TAB, fields filled to their width, zero-byte padding\n"
    "  --line-feeds PERCENT\n"
    "                 put an LF right after the subject's text of PERCENT (0 to 100) of the ordinary\n"
    "                 records, which moves the progress row and scrolls the screen; the records are\n"
    "                 otherwise the same as without it\n"
    "  --control-byte BYTE\n"
    "                 put BYTE (0 to 31, or 127; 0x1B for hexadecimal) where --line-feeds puts its\n"
    "                 LF, in every ordinary record: --control-byte 10 is --line-feeds 100\n"
    "  --control-only records of nothing but control bytes (00h to 1Fh and 7Fh)\n"
    "  --mix          every record one of the awkward ones or an ordinary one, a third of them\n"
    "                 with one to three control bytes here and there\n"
    "  the record kinds --sample, --control-only and --mix go alone, and so does --line-feeds or\n"
    "  --control-byte\n"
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

// `byte` in place of the first blank after the subject's text; a subject without one keeps its bytes.
void putAfterSubject(Record& record, char byte) {
  char* subject = record.data() + SUBJECT.offset;
  std::size_t end = SUBJECT.width;
  while (end > 0 && subject[end - 1] == ' ') --end;
  if (end < SUBJECT.width) subject[end] = byte;
}

// A control byte given as decimal or as 0x and one or two hexadecimal digits.
bool parseControlByte(const char* text, int& byte) {
  std::uint64_t value = 0;
  if (text != nullptr && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    constexpr std::string_view HEX = "0123456789abcdef";
    const std::string_view digits(text + 2);
    if (digits.empty() || digits.size() > 2) return false;
    for (const char digit : digits) {
      const std::size_t at = HEX.find(static_cast<char>(digit >= 'A' && digit <= 'F' ? digit - 'A' + 'a' : digit));
      if (at == std::string_view::npos) return false;
      value = value * 16 + at;
    }
  } else if (!parseNumber(text, value)) {
    return false;
  }
  if (value >= 0x20 && value != 0x7F) return false;
  byte = static_cast<int>(value);
  return true;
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
      if (options.sample) {
        generator.sampleRecord(record);
      } else if (options.controlOnly) {
        generator.controlRecord(record);
      } else if (options.mix) {
        generator.mixedRecord(record);
      } else if (options.awkward && nextKind < Generator::AWKWARD_KINDS &&
                 awkwardPosition(nextKind, options.records) == n) {
        generator.awkwardRecord(record, static_cast<Generator::Awkward>(nextKind++));
      } else {
        generator.plainRecord(record);
        if (options.lineFeeds > 0 && lineFeeds.percent(static_cast<std::size_t>(options.lineFeeds))) {
          putAfterSubject(record, '\n');
        }
        if (options.controlByte >= 0) putAfterSubject(record, static_cast<char>(options.controlByte));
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
    } else if (arg == "--control-byte") {
      if (!parseControlByte(value, options.controlByte)) return usage();
      ++i;
    } else if (arg == "--control-only") {
      options.controlOnly = true;
    } else if (arg == "--mix") {
      options.mix = true;
    } else if (arg == "--awkward") {
      options.awkward = true;
    } else if (arg == "--sample") {
      options.sample = true;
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

  // The sample is what a newcomer sees first: none of the records that are there to be awkward.
  if (options.sample && (options.awkward || options.lineFeeds > 0)) return usage();
  // One kind of record for the whole file, and one byte put after the subjects.
  const bool ownRecords = options.sample || options.controlOnly || options.mix;
  const bool putAfter = options.lineFeeds > 0 || options.controlByte >= 0;
  if (int{options.sample} + int{options.controlOnly} + int{options.mix} > 1) return usage();
  if ((options.lineFeeds > 0 && options.controlByte >= 0) || (ownRecords && (putAfter || options.awkward))) return usage();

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
