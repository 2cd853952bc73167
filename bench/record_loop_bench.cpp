// The record loop in-process, against the plain copy of the same bytes. Each benchmark handles the
// same in-memory LIST.ARC; bytes/s count database bytes, so the rates compare directly:
//   CopyRecords          256 bytes a record copied into a 512-byte buffer, blocks handed to a sink
//   RecordLoop           readRecord, composeListingLine, trimRight and the listing's 512-byte buffer
//   RecordLoopProgress   the same plus the progress row: cursorRow, moveCursor, showText into text
//                        memory on the emulated machine
//   RecordLoopRedirected the same with standard output redirected: the progress row's bytes go to
//                        standard output (handle 1) instead of text memory
// The sink is a DOS file service that keeps nothing, so neither the disk nor a terminal is timed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "console/key_table.hpp"
#include "console/text_screen.hpp"
#include "conversion/file_channels.hpp"
#include "conversion/file_list_database.hpp"
#include "conversion/listing_file.hpp"
#include "platform/dos.hpp"
#include "platform/machine/machine.hpp"

namespace {

using namespace kavrin;
using platform::DosError;
using platform::DosResult;
using platform::Handle;

constexpr std::size_t RECORDS = 4096;  // 1 MiB of database per iteration
constexpr Handle DATABASE_HANDLE = 5;
constexpr Handle SINK_HANDLE = 6;

// LIST.ARC from memory; every other file is a sink that only counts what it is given.
class MemoryDatabase final : public platform::DosFileService {
 public:
  MemoryDatabase(std::string bytes, bool outputRedirected)
      : bytes_(std::move(bytes)), outputRedirected_(outputRedirected) {}
  std::size_t written = 0;

  char currentDrive() override { return 'A'; }
  DosResult<std::string> currentDirectory(char) override { return {}; }
  bool driveExists(char drive) override { return drive == 'A'; }
  DosResult<Handle> open(std::string_view fullPath, platform::Access) override {
    return {fullPath == "A:\\LIST.ARC" ? DATABASE_HANDLE : SINK_HANDLE, DosError::NONE};
  }
  DosResult<Handle> create(std::string_view) override { return {SINK_HANDLE, DosError::NONE}; }
  DosResult<std::uint16_t> read(Handle, char* buffer, std::uint16_t count) override {
    const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t n = count < left ? count : left;
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return {static_cast<std::uint16_t>(n), DosError::NONE};
  }
  DosResult<std::uint16_t> write(Handle, const char* buffer, std::uint16_t count) override {
    benchmark::DoNotOptimize(buffer);
    written += count;
    return {count, DosError::NONE};
  }
  DosResult<std::uint32_t> seek(Handle, std::int32_t offset, platform::SeekOrigin origin) override {
    const std::size_t base = origin == platform::SeekOrigin::START     ? 0
                             : origin == platform::SeekOrigin::CURRENT ? position_
                                                                       : bytes_.size();
    position_ = static_cast<std::size_t>(static_cast<std::int64_t>(base) + offset);
    return {static_cast<std::uint32_t>(position_), DosError::NONE};
  }
  DosError close(Handle) override { return DosError::NONE; }
  // Standard input is the console; standard output too unless redirected; files are disk files.
  DosResult<std::uint16_t> deviceInformation(Handle handle) override {
    const bool console = handle == platform::STDIN_HANDLE || (handle == platform::STDOUT_HANDLE && !outputRedirected_);
    return {console ? std::uint16_t{platform::DEVICE_CHARACTER | platform::DEVICE_CONSOLE_INPUT |
                                    platform::DEVICE_CONSOLE_OUTPUT}
                    : std::uint16_t{0},
            DosError::NONE};
  }
  DosError setDeviceInformation(Handle, std::uint16_t) override { return DosError::NONE; }
  DosError extendedError() override { return DosError::NONE; }
  bool sameFile(std::string_view a, std::string_view b) override { return a == b; }
  // The listing always goes to the sink, never beside a file.
  DosResult<Handle> createReplacement(std::string_view) override { return {0, DosError::INVALID_FUNCTION}; }
  DosError commitReplacement(Handle) override { return DosError::INVALID_HANDLE; }
  void setCriticalErrorHandler(platform::CriticalErrorHandler* handler) override { handler_ = handler; }
  platform::CriticalErrorHandler* criticalErrorHandler() const override { return handler_; }

  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool outputRedirected_;
  std::size_t position_ = 0;
  platform::CriticalErrorHandler* handler_ = nullptr;
};

// A terminal that shows nothing and never types.
class NullHost final : public platform::MachineHost {
 public:
  void present(bool) override {}
  void pollKeys(platform::Keyboard&, int) override {}
  bool keyboardGone() override { return false; }
  void bell() override {}
};

class NullClock final : public platform::DosClock {
 public:
  platform::DosDateTime dateAndTime() override { return {{1993, 1, 2}, {3, 4, 5, 0}}; }
};

// Records with ASCII and Shift_JIS subjects of several lengths, so trimming has work to do.
std::string database() {
  struct Fields {
    std::string_view filename, subject, call, date, size;
  };
  constexpr Fields SAMPLES[] = {
      {"HELLO.LZH", "Sample archive", "USER01", "93-01-02", "  1234"},
      {"TERM98.LZH", "\x92\xCA\x90\x4D\x83\x5C\x83\x74\x83\x67\x82\xCC\x8D\xC5\x90\x56\x94\xC5",  // 通信ソフトの最新版
       "SYSOP", "93-02-11", " 88410"},
      {"FONT.ZIP", "\x83\x74\x83\x48\x83\x93\x83\x67\x81\x40\x81\x40", "ABC123", "92-12-31", "   512"},  // フォント　　
      {"LONGNAME.TXT", "Terminal program for PC-98 users!", "Z9", "90-07-07", "999999"},
  };
  std::string bytes;
  bytes.reserve(RECORDS * conversion::RECORD_SIZE);
  for (std::size_t i = 0; i < RECORDS; ++i) {
    const Fields& f = SAMPLES[i % std::size(SAMPLES)];
    std::string record(conversion::RECORD_SIZE, '\0');
    const auto put = [&record](conversion::FieldView view, std::string_view text) {
      record.replace(view.offset, view.width, std::string(text).append(view.width - text.size(), ' '));
    };
    put(conversion::FILENAME, f.filename);
    put(conversion::SUBJECT, f.subject);
    put(conversion::CALL, f.call);
    put(conversion::DATE, f.date);
    put(conversion::SIZE, f.size);
    put(conversion::UNLISTED, "");
    bytes += record;
  }
  return bytes;
}

struct Loop {
  explicit Loop(bool outputRedirected = false) : files(database(), outputRedirected) {
    screen.setUpScreen();
    screen.clearScreen();
    records.openRecords();
    listing.openListing("OUT.TXT");
    listing.writeListingHead();
  }

  MemoryDatabase files;
  NullClock clock;
  NullHost host;
  platform::Machine machine{host, files};
  console::KeyTable keyTable{machine};
  console::TextScreen screen{machine, keyTable};
  conversion::FileChannels channels;
  conversion::ListingFile listing{files, clock, channels};
  conversion::FileListDatabase records{files, channels, listing};
};

void CopyRecords(benchmark::State& state) {
  Loop loop;
  const std::string& bytes = loop.files.bytes();
  char block[conversion::LISTING_BUFFER_SIZE];
  std::size_t fill = 0;
  for (auto _ : state) {
    for (std::size_t k = 0; k < RECORDS; ++k) {
      std::memcpy(block + fill, bytes.data() + k * conversion::RECORD_SIZE, conversion::RECORD_SIZE);
      fill += conversion::RECORD_SIZE;
      if (fill == sizeof block) {
        loop.files.write(SINK_HANDLE, block, sizeof block);
        fill = 0;
      }
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(RECORDS * conversion::RECORD_SIZE));
}
BENCHMARK(CopyRecords);

template <bool PROGRESS_ROW>
void recordLoop(benchmark::State& state, bool outputRedirected = false) {
  Loop loop(outputRedirected);
  for (auto _ : state) {
    for (std::int32_t k = 1; k <= static_cast<std::int32_t>(RECORDS); ++k) {
      loop.records.readRecord(k);
      const std::string line = conversion::composeListingLine(loop.records.record());
      if constexpr (PROGRESS_ROW) {
        loop.screen.moveCursor(loop.screen.cursorRow(), 1);
        loop.screen.showText(line);
      }
      loop.listing.writeRecordLine(line);
    }
  }
  benchmark::DoNotOptimize(loop.files.written);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(RECORDS * conversion::RECORD_SIZE));
}

void RecordLoop(benchmark::State& state) { recordLoop<false>(state); }
void RecordLoopProgress(benchmark::State& state) { recordLoop<true>(state); }
void RecordLoopRedirected(benchmark::State& state) { recordLoop<true>(state, true); }
BENCHMARK(RecordLoop);
BENCHMARK(RecordLoopProgress);
BENCHMARK(RecordLoopRedirected);

}  // namespace

BENCHMARK_MAIN();
