// A whole kavrin, built in-process on the emulated machine with the in-memory platform.
#pragma once

#include <csignal>
#include <string>

#include "console/line_editor.hpp"
#include "console/key_table.hpp"
#include "console/text_screen.hpp"
#include "conversion/file_channels.hpp"
#include "conversion/file_list_database.hpp"
#include "conversion/listing_file.hpp"
#include "conversion/run_sequence.hpp"
#include "fakes.hpp"
#include "frame/frame.hpp"
#include "platform/machine/machine.hpp"

namespace kavrin::testing {

// The components of one kavrin over a given file service, clock and host, wired as main() wires
// them.
struct Kavrin {
  Kavrin(platform::DosFileService& files, platform::DosClock& clock, platform::MachineHost& host)
      : machine(host, files), listing(files, clock, channels, screen, machine), database(files, channels) {}

  platform::Machine machine;
  volatile std::sig_atomic_t breakRequest = 0;
  console::KeyTable keyTable{machine};
  console::TextScreen screen{machine, keyTable};
  frame::Frame frame{machine, screen, breakRequest};
  console::LineEditor editor{machine, screen, keyTable, frame};
  conversion::FileChannels channels;
  conversion::ListingFile listing;
  conversion::FileListDatabase database;
  conversion::RunSequence sequence{frame, screen, editor, database, listing};

  int run() {
    return frame.run([this] { sequence.run(); }, [this] { database.closeAllFiles(); });
  }

  // Row r of text memory as Shift_JIS bytes, trailing blanks dropped.
  std::string row(int r) const;
  // The cells' words of row r from column c on, for tests of halves and pads.
  std::uint16_t word(int r, int c) const {
    return machine.textMemory().characters[static_cast<std::size_t>(platform::TextMemory::cell(r, c))];
  }
  std::uint8_t attribute(int r, int c) const {
    return static_cast<std::uint8_t>(machine.textMemory().attributes[static_cast<std::size_t>(platform::TextMemory::cell(r, c))]);
  }
  // The hardware cursor as row and column.
  std::pair<int, int> cursor() const {
    const int cell = machine.display().cursorCell();
    return {cell / 80 + 1, cell % 80 + 1};
  }
};

// The in-memory platform of a Tool, set up before the components that use it.
struct MemoryPlatform {
  MemoryFiles files;
  FaultyFiles faults{files};  // every component sees the disk through this decorator
  FixedClock clock;
  ScriptedHost host;
};

struct Tool : MemoryPlatform, Kavrin {
  Tool() : Kavrin(faults, clock, host) {}
};

// The head of every listing made on the fixed clock of the in-memory platform.
inline const std::string LISTING_HEAD =
    "\r\n"
    "1993-01-02 , 03:04:05 \x8C\xBB\x8D\xDD\x82\xCC\x83\x8A\x83X\x83g\r\n"
    "\r\n"
    "[ FILENAME ]   [SIZE]   [ DATE ]   [CALL]   [ SUBJECT ]\r\n";

// A 256-byte record from its fields (each padded with blanks to its width).
std::string record(std::string_view filename, std::string_view size, std::string_view date, std::string_view call,
                   std::string_view subject, char fill = '\0');

}  // namespace kavrin::testing
