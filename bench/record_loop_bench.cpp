// The record loop in-process, against the plain copy of the same bytes. Each benchmark handles the
// same in-memory LIST.ARC; bytes/s count database bytes, so the rates compare directly:
//   CopyRecords          256 bytes a record copied into a 512-byte buffer, blocks handed to a sink
//   RecordLoop           readRecord, composeListingLine, trimmedLineSize and the listing's 512-byte buffer;
//                        the record is read in place, as the host's file service hands it over
//                        (the host's loops below take the records of a read-ahead block at once)
//   RecordLoopProgress   the same plus the progress row: cursorRow, moveCursor, showText into text
//                        memory on the emulated machine
//   RecordLoopRedirected the same with standard output redirected: the progress row's bytes go to
//                        standard output (handle 1) instead of text memory
//   ...Zero              the same over records of zero bytes (a sparse LIST.ARC), whose lines the
//                        screen draws as plain cells and holds back as any other
//   ConsoleListing       RecordLoopRedirected with the listing sent to CONS:, which puts it on
//                        redirected standard output too, a text a write
// The progress row is written as the run writes it: the line with two bytes of room before it.
// The sink is a DOS file service that keeps nothing, so neither the disk nor a terminal is timed.
// The same loops through the host's file layer, on a real LIST.ARC in a temporary directory:
//   HostRecordLoop           RecordLoop, LIST.ARC read and the listing written by HostDosFiles
//   HostRecordLoopRedirected RecordLoopRedirected so, standard output sent to /dev/null
//   HostConsoleListing       ConsoleListing so
// Each loop composes into one line that it keeps, so no record allocates.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "console/key_table.hpp"
#include "console/text_screen.hpp"
#include "conversion/file_channels.hpp"
#include "conversion/file_list_database.hpp"
#include "conversion/listing_file.hpp"
#include "conversion/messages.hpp"
#include "platform/dos.hpp"
#include "platform/host/files/host_dos_files.hpp"
#include "platform/machine/machine.hpp"

namespace {

using namespace kavrin;
using platform::DosError;
using platform::DosResult;
using platform::Handle;

constexpr std::size_t RECORDS = 4096;  // 1 MiB of database per iteration
constexpr Handle DATABASE_HANDLE = 5;
constexpr Handle SINK_HANDLE = 6;
constexpr int REOPEN_EVERY = 64;  // iterations after which a real listing starts again from empty

std::string database(bool zero = false);

// LIST.ARC from memory; every other file is a sink that only counts what it is given.
class MemoryDatabase final : public platform::DosFileService {
 public:
  explicit MemoryDatabase(bool outputRedirected = false, bool zero = false)
      : bytes_(database(zero)), outputRedirected_(outputRedirected) {}
  std::size_t written = 0;

  char currentDrive() override { return 'A'; }
  DosResult<std::string> currentDirectory(char) override { return {}; }
  bool driveExists(char drive) override { return drive == 'A'; }
  DosResult<Handle> open(std::string_view fullPath, platform::Access) override {
    return {fullPath == "A:\\LIST.ARC" ? DATABASE_HANDLE : SINK_HANDLE, DosError::NONE};
  }
  DosResult<Handle> openForReading(std::string_view fullPath, platform::Access access) override { return open(fullPath, access); }
  DosResult<Handle> create(std::string_view) override { return {SINK_HANDLE, DosError::NONE}; }
  DosResult<std::uint16_t> read(Handle, char* buffer, std::uint16_t count) override {
    const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t n = count < left ? count : left;
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return {static_cast<std::uint16_t>(n), DosError::NONE};
  }
  // As the host's service reads a record inside its read-ahead block: no copy.
  DosResult<std::string_view> readInPlace(Handle, char*, std::uint16_t count) override {
    const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t n = count < left ? count : left;
    const std::string_view bytes(bytes_.data() + position_, n);
    position_ += n;
    return {bytes, DosError::NONE};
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
  bool sameOpenFile(Handle a, Handle b) override { return a == b; }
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
std::string database(bool zero) {
  if (zero) return std::string(RECORDS * conversion::RECORD_SIZE, '\0');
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

// A run's components around the record loop, over the file service `Files`.
template <class Files>
struct LoopOver {
  template <class... Arguments>
  explicit LoopOver(Arguments&&... arguments) : files(std::forward<Arguments>(arguments)...) {
    screen.setUpScreen();
    screen.clearScreen();
    records.openRecords();
    start("OUT.TXT");
  }
  // The listing opened on `name`, and its head, as the run writes it before the first record line.
  void start(std::string_view name) {
    listing.openListing(name);
    listing.writeListingText({});
    listing.writeListingText(listing.composeStampLine());
    listing.writeListingText({});
    listing.writeListingText(conversion::COLUMN_HEADER);
  }

  Files files;
  NullClock clock;
  NullHost host;
  platform::Machine machine{host, files};
  console::KeyTable keyTable{machine};
  console::TextScreen screen{machine, keyTable};
  conversion::FileChannels channels;
  conversion::ListingFile listing{files, clock, channels, screen, machine};
  conversion::FileListDatabase records{files, channels};
};
using Loop = LoopOver<MemoryDatabase>;

// A temporary directory that holds the benchmark's LIST.ARC, removed with everything in it.
struct DatabaseDirectory {
  DatabaseDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    std::ofstream(path + "/LIST.ARC", std::ios::binary) << database();
  }
  ~DatabaseDirectory() { std::filesystem::remove_all(path); }
  DatabaseDirectory(const DatabaseDirectory&) = delete;
  DatabaseDirectory& operator=(const DatabaseDirectory&) = delete;
  std::string path;
};

// Standard output sent to /dev/null for as long as it lives.
struct StandardOutputAside {
  StandardOutputAside() : saved(::dup(STDOUT_FILENO)) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) std::abort();
    ::close(null);
  }
  ~StandardOutputAside() {
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
  }
  StandardOutputAside(const StandardOutputAside&) = delete;
  StandardOutputAside& operator=(const StandardOutputAside&) = delete;
  int saved;
};

// The loop over the host's files: the directory and standard output are set up before the file
// service and put back after it, which writes out standard output as it goes. Standard output is
// always /dev/null, so the screen's bytes never mix with the report; the loop without the progress
// row sends nothing there.
struct HostLoop : DatabaseDirectory, StandardOutputAside, LoopOver<platform::HostDosFiles> {
  explicit HostLoop(bool /*outputRedirected*/) : LoopOver<platform::HostDosFiles>(DatabaseDirectory::path) {}
};

// A loop whose listing goes to CONS: instead of OUT.TXT, standard output redirected.
template <class LoopType>
struct ToConsole : LoopType {
  ToConsole() : LoopType(true) {
    this->listing.closeListing();
    this->start("CONS:");
  }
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

template <bool PROGRESS_ROW, class LoopType, class... Arguments>
void recordLoop(benchmark::State& state, Arguments... arguments) {
  LoopType loop(arguments...);
  std::array<char, 2 + conversion::LISTING_LINE_SIZE> room{};
  char* const line = room.data() + 2;
  int iterations = 0;
  for (auto _ : state) {
    for (std::int32_t k = 1; k <= static_cast<std::int32_t>(RECORDS); ++k) {
      loop.records.readRecord(k);
      const bool control = conversion::composeListingLine(loop.records.record(), line);
      if constexpr (PROGRESS_ROW) {
        loop.screen.showRowWithRoom(line, conversion::LISTING_LINE_SIZE, !control);
      }
      loop.listing.writeRecordLine(line, conversion::trimmedLineSize(loop.records.record()));
    }
    // A listing on the disk starts again now and then, so that the file stays small.
    if constexpr (std::is_same_v<LoopType, HostLoop>) {
      if (++iterations % REOPEN_EVERY == 0) {
        state.PauseTiming();
        loop.listing.closeListing();
        loop.listing.openListing("OUT.TXT");
        state.ResumeTiming();
      }
    }
  }
  if constexpr (std::is_same_v<LoopType, Loop>) benchmark::DoNotOptimize(loop.files.written);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(RECORDS * conversion::RECORD_SIZE));
}

void RecordLoop(benchmark::State& state) { recordLoop<false, Loop>(state); }
void RecordLoopProgress(benchmark::State& state) { recordLoop<true, Loop>(state); }
void RecordLoopRedirected(benchmark::State& state) { recordLoop<true, Loop>(state, true); }
void RecordLoopProgressZero(benchmark::State& state) { recordLoop<true, Loop>(state, false, true); }
void RecordLoopRedirectedZero(benchmark::State& state) { recordLoop<true, Loop>(state, true, true); }
void HostRecordLoop(benchmark::State& state) { recordLoop<false, HostLoop>(state, false); }
void HostRecordLoopRedirected(benchmark::State& state) { recordLoop<true, HostLoop>(state, true); }
void ConsoleListing(benchmark::State& state) { recordLoop<true, ToConsole<Loop>>(state); }
void HostConsoleListing(benchmark::State& state) { recordLoop<true, ToConsole<HostLoop>>(state); }
BENCHMARK(RecordLoop);
BENCHMARK(RecordLoopProgress);
BENCHMARK(RecordLoopRedirected);
BENCHMARK(RecordLoopProgressZero);
BENCHMARK(RecordLoopRedirectedZero);
BENCHMARK(HostRecordLoop);
BENCHMARK(HostRecordLoopRedirected);
BENCHMARK(ConsoleListing);
BENCHMARK(HostConsoleListing);

}  // namespace

BENCHMARK_MAIN();
