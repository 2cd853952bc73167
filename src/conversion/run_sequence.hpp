// The run sequence: the tool's main line, from the banner to the closing message, in 45 steps
// with the break check between every two, and the three failure routes that end it on a failure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/line_editor.hpp"
#include "console/text_screen.hpp"
#include "conversion/file_list_database.hpp"
#include "conversion/listing_file.hpp"
#include "frame/frame.hpp"

namespace kavrin::conversion {

// Step 22: full-width and ASCII a-z become upper case; nothing else changes.
std::string upperCaseName(std::string_view name);

class RunSequence {
 public:
  RunSequence(frame::Frame& frame, console::TextScreen& screen, console::LineEditor& editor,
              FileListDatabase& database, ListingFile& listing)
      : frame_(frame), screen_(screen), editor_(editor), database_(database), listing_(listing) {}

  // Runs once; every path ends in endRun, so it does not return.
  [[noreturn]] void run();
  // The output name as typed and upper-cased (Shift_JIS); empty before the prompt took one.
  const std::string& outputName() const { return outputName_; }

 private:
  [[noreturn]] void mainLine();
  [[noreturn]] void routeLines();
  // Steps 34 to 38 for every record (the record loop), on its own so that its registers are its own.
  [[gnu::noinline]] void listRecords();
  // A record one of whose steps asks the host.
  [[gnu::noinline]] void listRecordAskingHost(std::uint32_t n);
  // What a record's steps work on; `line` is the line's place in lineRoom_.
  struct Rooms {
    console::TextScreen& screen;
    FileListDatabase& database;
    ListingFile& listing;
    char* line;
  };
  // Steps 35 to 38 and 34 for record n; `step(number, later)` is each step, with how many of the
  // record's steps come after it.
  template <class Step>
  void listRecord(std::uint32_t n, const Rooms& rooms, const Step& step);

  frame::Frame& frame_;
  console::TextScreen& screen_;
  console::LineEditor& editor_;
  FileListDatabase& database_;
  ListingFile& listing_;
  std::string outputName_;
  std::uint32_t recordCount_ = 0;
  // The record's line, behind two bytes that the progress row may take for its CR LF.
  std::array<char, 2 + LISTING_LINE_SIZE> lineRoom_{};
};

}  // namespace kavrin::conversion
