// Record composition and trimming fed any record: the listing line is always 78 bytes, the five
// fields joined by " : " exactly as stored; trimming takes off only whole blanks and whole
// full-width blanks from the end, found by a forward scan, so no double-byte character is cut;
// the record loop's trim, told from the record's subject, leaves the same.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "conversion/file_list_database.hpp"
#include "conversion/listing_line.hpp"
#include "conversion/messages.hpp"
#include "fuzz_checks.hpp"
#include "platform/machine/text_memory.hpp"

namespace {

using kavrin::fuzz::require;
namespace conversion = kavrin::conversion;

// The trimmed length by the rule: characters found from the start (a lead byte takes the next
// byte as its partner, whatever it is); the trailing run of blanks and full-width blanks goes.
std::size_t trimmedLength(std::string_view text) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    const std::size_t width = kavrin::platform::isLeadByte(b) && i + 1 < text.size() ? 2 : 1;
    const std::string_view character = text.substr(i, width);
    i += width;
    if (character != " " && character != "\x81\x40") kept = i;
  }
  return kept;
}

void requireTrimmed(std::string_view text) {
  const std::string_view trimmed = conversion::trimRight(text);
  require(trimmed.data() == text.data(), "trimming keeps the start");
  require(trimmed.size() == trimmedLength(text), "trimming takes off only whole trailing blanks");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  conversion::FileListRecord record;
  const std::string bytes = in.ConsumeBytesAsString(conversion::RECORD_SIZE);
  std::memcpy(record.data(), bytes.data(), bytes.size());
  std::string reused = in.ConsumeRandomLengthString(200);  // what the record loop's line held before

  const std::string line = conversion::composeListingLine(record);
  conversion::composeListingLine(record, reused);
  require(line == reused, "the reused line is the same line");
  require(line.size() == conversion::LISTING_LINE_SIZE, "a listing line is 78 bytes");
  const std::string_view sep = conversion::COLUMN_SEPARATOR;
  const std::string joined = std::string(record.filename()) + std::string(sep) + std::string(record.size()) +
                             std::string(sep) + std::string(record.date()) + std::string(sep) +
                             std::string(record.call()) + std::string(sep) + std::string(record.subject());
  require(line == joined, "the fields are joined by the separator as stored");

  char composed[conversion::LISTING_LINE_SIZE];
  const bool control = conversion::composeListingLine(record, composed);
  require(std::string_view(composed, sizeof composed) == line, "the line composed in place is the same line");
  require(control == (std::find_if(line.begin(), line.end(), [](char c) { return static_cast<std::uint8_t>(c) < 0x20; }) != line.end()),
          "the composition tells a control byte in the line, and only then");

  requireTrimmed(line);
  require(conversion::trimmedLineSize(record) == conversion::trimRight(line).size(),
          "the record loop's trim, from the subject, leaves what trimming the line leaves");
  requireTrimmed(in.ConsumeRemainingBytesAsString());
  return 0;
}
