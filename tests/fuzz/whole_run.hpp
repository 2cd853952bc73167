// What the whole-run fuzz targets share: a database of random records, keys typed at the prompt,
// and the properties of every run however it ends.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "conversion/file_list_database.hpp"
#include "conversion/listing_file.hpp"
#include "fuzz_checks.hpp"
#include "tool.hpp"

namespace kavrin::fuzz {

inline const std::string DATABASE = "A:\\LIST.ARC";

// Up to eight records, each from random fields or of random bytes, sometimes a part of one after them.
inline std::string databaseOf(FuzzedDataProvider& in) {
  std::string bytes;
  const int records = in.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < records; ++i) {
    if (in.ConsumeBool()) {
      const std::string name = in.ConsumeRandomLengthString(12);
      const std::string size = in.ConsumeRandomLengthString(6);
      const std::string date = in.ConsumeRandomLengthString(8);
      const std::string call = in.ConsumeRandomLengthString(6);
      const std::string subject = in.ConsumeRandomLengthString(34);
      bytes += testing::record(name, size, date, call, subject, in.ConsumeBool() ? ' ' : '\0');
    } else {
      std::string raw = in.ConsumeBytesAsString(256);
      raw.resize(256, '\0');
      bytes += raw;
    }
  }
  if (in.ConsumeIntegralInRange(0, 7) == 0) bytes += in.ConsumeRandomLengthString(255);
  return bytes;
}

// The name and Return, with editing keys among the name's characters where `edit` allows them;
// the STOP key (at the prompt or some records into the conversion) only where `stop` does.
inline void typeAtThePrompt(FuzzedDataProvider& in, testing::ScriptedHost& host, const std::string& name, bool edit, bool stop) {
  constexpr std::array<std::uint8_t, 9> EDITING = {platform::SCAN_BS,   platform::SCAN_LEFT, platform::SCAN_RIGHT,
                                                   platform::SCAN_DEL,  platform::SCAN_INS,  platform::SCAN_HOME_CLR,
                                                   platform::SCAN_TAB,  platform::SCAN_ESC,  platform::SCAN_STOP};
  host.type(name);
  const int edits = edit ? in.ConsumeIntegralInRange(0, 3) : 0;
  for (int i = 0; i < edits; ++i) {
    const std::uint8_t scan = EDITING[in.ConsumeIntegralInRange<std::size_t>(0, EDITING.size() - (stop ? 1 : 2))];
    const auto at = host.keys.begin() + static_cast<std::ptrdiff_t>(in.ConsumeIntegralInRange<std::size_t>(0, host.keys.size()));
    host.keys.insert(at, platform::KeyEvent::key(scan, false, in.ConsumeBool()));
  }
  host.press(platform::SCAN_RETURN);
  // A STOP key during the conversion, some records in.
  if (stop && in.ConsumeIntegralInRange(0, 3) == 0) {
    for (int i = in.ConsumeIntegralInRange(0, 20); i > 0; --i) host.keys.push_back(platform::KeyEvent::character("\x01"));
    host.press(platform::SCAN_STOP);
  }
}

// The endings of the exit-status table: the listing written (or nothing to do), a failure with
// its message, a break, a hang-up, a termination, a failure no message covers.
inline void requireDocumentedStatus(int status) {
  constexpr std::array<int, 6> DOCUMENTED = {0, 1, 130, 129, 143, 255};
  require(std::find(DOCUMENTED.begin(), DOCUMENTED.end(), status) != DOCUMENTED.end(), "the exit status is one of the table's");
}

// The database is read and nothing else: its bytes as they were, never written to, never made
// (it is opened to read and write where it may be, as the DOS program opened it), and no file is
// left open.
inline void requireDatabaseUntouched(const testing::MemoryFiles& files, const std::string& database, bool existed) {
  require(files.files.count(DATABASE) == (existed ? 1u : 0u), "the database is neither made nor removed");
  if (existed) require(files.files.at(DATABASE).bytes == database, "the database's bytes stay as they were");
  for (const auto& entry : files.log) {
    require(!entry.starts_with("write " + DATABASE + " "), "nothing is written to the database");
    require(!entry.starts_with("replace " + DATABASE + " "), "nothing takes the database's place");
  }
  for (const auto& made : files.created) require(made != DATABASE, "the database is never made");
  require(files.openCount() == 0, "no file is left open");
}

// The texts of the listing's head, each without its line end.
inline std::vector<std::string> headTexts() {
  std::vector<std::string> texts;
  const std::string_view head = testing::LISTING_HEAD;
  for (std::size_t at = 0; at < head.size();) {
    const std::size_t end = head.find("\r\n", at);
    texts.emplace_back(head.substr(at, end - at));
    at = end + 2;
  }
  return texts;
}

// The texts of the whole listing of `database`, in their order: the head's lines, each whole
// record's line as the listing composes and trims it, and the empty line that closes it.
inline std::vector<std::string> listingTextsOf(const std::string& database) {
  std::vector<std::string> texts = headTexts();
  for (std::size_t at = 0; at + conversion::RECORD_SIZE <= database.size(); at += conversion::RECORD_SIZE) {
    conversion::FileListRecord record;
    std::memcpy(record.data(), database.data() + at, conversion::RECORD_SIZE);
    const std::string line = conversion::composeListingLine(record);
    texts.emplace_back(conversion::trimRight(line));
  }
  texts.emplace_back();
  return texts;
}

// What a listing holds, with the line ends `end`: the whole head, or as much of it as got out.
inline void requireListingHead(const std::string& bytes, std::string_view end, const char* property) {
  std::string head;
  for (const std::string& text : headTexts()) head += text + std::string(end);
  const std::size_t common = std::min(bytes.size(), head.size());
  require(bytes.compare(0, common, head, 0, common) == 0, property);
}

}  // namespace kavrin::fuzz
