// The message catalogue of the run: every text it shows, as the Shift_JIS bytes it stores.
#pragma once

#include <string_view>

namespace kavrin::conversion {

using namespace std::string_view_literals;

// ＲＩＶＡＮ用  QUORVEL    KAVRIN.EXE  Version 1.1
inline constexpr std::string_view TITLE_LINE = "\x82q\x82h\x82u\x82`\x82m\x97p  QUORVEL    KAVRIN.EXE  Version 1.1"sv;
// Three TABs put the credit in column 25.
inline constexpr std::string_view CREDIT_LINE = "\t\t\tLIST.ARC file-list converter"sv;
// LIST.ARC内には、ファイルが存在しません
inline constexpr std::string_view MSG_NO_RECORDS =
    "LIST.ARC\x93\xE0\x82\xC9\x82\xCD\x81" "A\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x91\xB6\x8D\xDD\x82\xB5\x82\xDC\x82\xB9\x82\xF1"sv;
// リストを何というファイルに出力しますか:
inline constexpr std::string_view PROMPT_OUTPUT_NAME =
    "\x83\x8A\x83X\x83g\x82\xF0\x89\xBD\x82\xC6\x82\xA2\x82\xA4\x83t\x83@\x83" "C\x83\x8B\x82\xC9\x8Fo\x97\xCD\x82\xB5\x82\xDC\x82\xB7\x82\xA9:"sv;
// 中断しました
inline constexpr std::string_view MSG_ABORTED = "\x92\x86\x92" "f\x82\xB5\x82\xDC\x82\xB5\x82\xBD"sv;
// に、LIST.ARCを書込みました
inline constexpr std::string_view MSG_WRITTEN = "\x82\xC9\x81" "ALIST.ARC\x82\xF0\x8F\x91\x8D\x9E\x82\xDD\x82\xDC\x82\xB5\x82\xBD"sv;
// カレントディレクトリに、'LIST.ARC'がありません
inline constexpr std::string_view MSG_NO_DATABASE =
    "\x83J\x83\x8C\x83\x93\x83g\x83" "f\x83" "B\x83\x8C\x83N\x83g\x83\x8A\x82\xC9\x81" "A'LIST.ARC'\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1"sv;
// そのファイルネームは使用できません。
inline constexpr std::string_view MSG_BAD_NAME =
    "\x82\xBB\x82\xCC\x83t\x83@\x83" "C\x83\x8B\x83l\x81[\x83\x80\x82\xCD\x8Eg\x97p\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81" "B"sv;
// エラーがおきました。ディスクの容量等を確認して下さい
inline constexpr std::string_view MSG_WRITE_FAILED =
    "\x83G\x83\x89\x81[\x82\xAA\x82\xA8\x82\xAB\x82\xDC\x82\xB5\x82\xBD\x81" "B\x83" "f\x83" "B\x83X\x83N\x82\xCC\x97" "e\x97\xCA\x93\x99\x82\xF0\x8Am\x94" "F\x82\xB5\x82\xC4\x89\xBA\x82\xB3\x82\xA2"sv;

// The listing's fixed texts.
inline constexpr std::string_view STAMP_SEPARATOR = " , "sv;
// " 現在のリスト"
inline constexpr std::string_view STAMP_SUFFIX = " \x8C\xBB\x8D\xDD\x82\xCC\x83\x8A\x83X\x83g"sv;
// Goes out as it stands through writeListingText, so the blanks typed here alone place the titles:
// they start at bytes 0, 15, 24, 35 and 44. Its 55 bytes stay below PRINTER_COLUMNS, where a
// printer in text mode would break the line.
inline constexpr std::string_view COLUMN_HEADER = "[ FILENAME ]   [SIZE]   [ DATE ]   [CALL]   [ SUBJECT ]"sv;
// Three bytes, as wide as the gaps between the titles of COLUMN_HEADER.
inline constexpr std::string_view COLUMN_SEPARATOR = " : "sv;

// The sizes pin the stored bytes, not the characters: a Shift_JIS double-byte character counts as
// two, and the sv literal leaves out the closing null. Here six full-width characters give 12
// bytes and the ASCII rest 36. A text that is edited needs its number changed with it, or the
// build stops.
static_assert(TITLE_LINE.size() == 48);
static_assert(MSG_NO_RECORDS.size() == 38);
// 19 double-byte characters and the one-byte colon: 2 * 19 + 1 = 39. Literals are split where a
// trail byte is a letter from A to F, as in "\x83" "C", because a hex escape would otherwise take
// that letter as another digit.
static_assert(PROMPT_OUTPUT_NAME.size() == 39);
static_assert(MSG_ABORTED.size() == 12);
// Counts only the fixed part; the run shows the output name right before it on the same row.
static_assert(MSG_WRITTEN.size() == 26);
static_assert(MSG_NO_DATABASE.size() == 46);
static_assert(MSG_BAD_NAME.size() == 36);
static_assert(MSG_WRITE_FAILED.size() == 52);
// The leading ASCII blank makes the size odd: 1 + 6 * 2 = 13.
static_assert(STAMP_SUFFIX.size() == 13);
static_assert(COLUMN_HEADER.size() == 55);

}  // namespace kavrin::conversion
