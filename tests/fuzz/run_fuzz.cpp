// A whole kavrin in-process on the in-memory platform, fed a random database, a random name
// typed with editing keys, a random disk fault and now and then the STOP key: however the run
// ends, the database is untouched, the exit status is one of the table's, every file the run
// wrote holds the listing's head (or as much of it as got out), and a run that ends with 0 after
// naming a file has written that file whole: the head, the line of each record in its order as
// the listing composes it, and the closing empty line.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>

#include "whole_run.hpp"

namespace {

using kavrin::fuzz::require;
using kavrin::platform::DosError;

// Names for the prompt: plain ones, ones the rules change, ones they refuse, the database's own.
constexpr std::array<std::string_view, 14> NAMES = {
    "out.txt", "OUT.TXT", "out", "sub\\out.txt", "A:\\OUT.TXT", "longnamexy", "list.arc", ".\\LIST.ARC",
    "bad*name", "dir\\\\out", "a.b.c", "missing\\x", "\x82\xA0.txt", "",
};
constexpr std::array<DosError, 7> FAULTS = {DosError::WRITE_FAULT, DosError::SECTOR_NOT_FOUND, DosError::ACCESS_DENIED,
                                            DosError::DRIVE_NOT_READY, DosError::GENERAL_FAILURE, DosError::CRC_ERROR,
                                            DosError::WRITE_PROTECTED};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  kavrin::testing::Tool tool;
  const bool withDatabase = in.ConsumeIntegralInRange(0, 7) != 0;
  const std::string database = kavrin::fuzz::databaseOf(in);
  if (withDatabase) tool.files.put(kavrin::fuzz::DATABASE, database);
  tool.files.files["A:\\SUB"].directory = true;
  const std::string earlier = in.ConsumeBool() ? in.ConsumeRandomLengthString(300) : std::string();
  if (!earlier.empty()) tool.files.put("A:\\OUT.TXT", earlier);
  tool.files.replacements = in.ConsumeBool();

  // One fault of the disk, on the listing's file or on the database.
  const DosError fault = FAULTS[in.ConsumeIntegralInRange<std::size_t>(0, FAULTS.size() - 1)];
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 1: tool.faults.faultPath = "A:\\OUT.TXT"; tool.faults.writeFault = fault; break;
    case 2: tool.faults.faultPath = "A:\\OUT.TXT"; tool.faults.writeBudget = in.ConsumeIntegralInRange<std::size_t>(0, 600); break;
    case 3: tool.faults.faultPath = "A:\\OUT.TXT"; tool.faults.closeFault = fault; break;
    case 4: tool.faults.faultPath = "A:\\OUT.TXT"; tool.faults.openFault = fault; break;
    case 5:
      tool.faults.readFaultPath = kavrin::fuzz::DATABASE;
      tool.faults.readFault = fault;
      tool.faults.readFaultFromOffset = in.ConsumeIntegralInRange<std::uint32_t>(0, 2048);
      break;
    case 6: tool.files.diskCapacity = database.size() + in.ConsumeIntegralInRange<std::size_t>(0, 600); break;
    default: break;
  }
  std::string name(NAMES[in.ConsumeIntegralInRange<std::size_t>(0, NAMES.size() - 1)]);
  if (in.ConsumeIntegralInRange(0, 5) == 0) name = in.ConsumeRandomLengthString(40);
  kavrin::fuzz::typeAtThePrompt(in, tool.host, name, true, true);
  const bool edited = tool.host.keys.size() != name.size() + 1;
  const auto files = tool.files.files;

  const int status = tool.run();
  kavrin::fuzz::requireDocumentedStatus(status);
  kavrin::fuzz::requireDatabaseUntouched(tool.files, database, withDatabase);
  for (const auto& [path, file] : tool.files.files) {
    if (path == kavrin::fuzz::DATABASE || file.directory) continue;
    const auto before = files.find(path);
    if (before != files.end() && before->second.bytes == file.bytes) continue;
    kavrin::fuzz::requireListingHead(file.bytes, "\r\n", "every file the run wrote holds the listing's head");
  }
  // A plain name typed as it is, a database with records, a run that ends well: the listing is
  // there whole, each record's line in its place.
  if (status == 0 && !edited && (name == "out.txt" || name == "OUT.TXT") && database.size() >= 256 && withDatabase) {
    require(tool.files.exists("A:\\OUT.TXT"), "a run that ends well has written its listing");
    std::string listing;
    for (const std::string& text : kavrin::fuzz::listingTextsOf(database)) listing += text + "\r\n";
    require(tool.files.bytesOf("A:\\OUT.TXT") == listing, "a listing that ends well holds the line of each record in its order");
  }
  return 0;
}
