// FileListDatabase: LIST.ARC, the host's file-list database, a flat file of 256-byte records,
// only ever read. One FileListRecord holds the record read last; its six field views alias it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "conversion/file_channels.hpp"
#include "conversion/path_name.hpp"
#include "platform/dos.hpp"

namespace kavrin::conversion {

inline constexpr std::size_t RECORD_SIZE = 256;
inline constexpr std::string_view DATABASE_NAME = "LIST.ARC";

// Where a field view lies in the record.
struct FieldView {
  std::size_t offset;
  std::size_t width;
};

inline constexpr FieldView FILENAME{0, 12};
inline constexpr FieldView SUBJECT{12, 34};
inline constexpr FieldView CALL{46, 6};
inline constexpr FieldView DATE{52, 8};
inline constexpr FieldView SIZE{60, 6};
inline constexpr FieldView UNLISTED{66, 8};

class FileListRecord {
 public:
  FileListRecord() = default;
  // A copy holds the same bytes: its own copy of its own bytes, the same view of bytes elsewhere.
  FileListRecord(const FileListRecord& other) : own_(other.own_), at_(other.ownsBytes() ? own_.data() : other.at_) {}
  FileListRecord& operator=(const FileListRecord& other) {
    own_ = other.own_;
    at_ = other.ownsBytes() ? own_.data() : other.at_;
    return *this;
  }

  // The bytes of a view exactly as stored: no trimming, no stop at a zero byte.
  std::string_view view(FieldView field) const { return {at_ + field.offset, field.width}; }
  std::string_view filename() const { return view(FILENAME); }
  std::string_view subject() const { return view(SUBJECT); }
  std::string_view call() const { return view(CALL); }
  std::string_view date() const { return view(DATE); }
  std::string_view size() const { return view(SIZE); }
  std::string_view unlisted() const { return view(UNLISTED); }

  // The record's own bytes, to be filled: the record is these from now on.
  char* data() {
    at_ = own_.data();
    return own_.data();
  }
  // The record is the RECORD_SIZE bytes at `bytes`, kept where they are (the file services' own
  // copy of the file), for as long as they stay there.
  void viewOf(const char* bytes) { at_ = bytes; }

 private:
  bool ownsBytes() const { return at_ == own_.data(); }

  std::array<char, RECORD_SIZE> own_{};
  const char* at_ = own_.data();
};

class FileListDatabase {
 public:
  FileListDatabase(platform::DosFileService& files, FileChannels& channels) : files_(files), channels_(channels) {}

  // Opens LIST.ARC for reading on channel 1 and closes all files again.
  void testPresence();
  // Opens LIST.ARC for record access on channel 1: read and write, else write, else read.
  void openRecords();
  // The current length in bytes; the file position stays where it was.
  std::int32_t fileLength();
  bool hasRecords() { return fileLength() > 255; }
  std::uint32_t recordCount() { return static_cast<std::uint32_t>(fileLength()) / std::uint32_t{RECORD_SIZE}; }
  // Loads record n (from 1); past the end of the file the record is filled with zero bytes.
  // Inline for the record loop: the next record in turn, of those that the file services handed
  // over in one read (readHeldInPlace), is a view moved along; any other goes to the services.
  void readRecord(std::int32_t n) {
    if (static_cast<std::uint32_t>(n) == heldNext_ && held_ != heldEnd_) [[likely]] {
      record_.viewOf(held_);
      held_ += RECORD_SIZE;
      ++heldNext_;
      return;
    }
    readRecordSlowly(n);
  }
  const FileListRecord& record() const { return record_; }
  // Closes every open channel in order: LIST.ARC, then each other channel by its registered close
  // (the listing's writes its buffered bytes). `listingComplete`: the run's own close after the
  // tail (see ListingFile::closeListing).
  void closeAllFiles(bool listingComplete = false);

 private:
  [[gnu::noinline]] void readRecordSlowly(std::int32_t n);
  // The position is no longer known (another call moved it, or the file closes), and the records
  // held are no longer the next ones in turn.
  void forgetPosition() {
    position_.reset();
    heldEnd_ = held_;
  }
  std::string databasePath();
  platform::Handle openOrFail(const std::string& path, platform::Access access);

  platform::DosFileService& files_;
  FileChannels& channels_;
  FileListRecord record_;
  std::array<char, RECORD_SIZE> scratch_{};  // where a record is read that the services hold nowhere
  // Where the last read left LIST.ARC's position, while no other call moved it: the record loop's
  // next record starts there, and needs no seek.
  std::optional<std::uint64_t> position_;
  // Records read ahead of the loop in one read: record heldNext_ lies at held_, and the ones after
  // it in turn up to heldEnd_, in the file services' copy (good until LIST.ARC's next read or close).
  const char* held_ = nullptr;
  const char* heldEnd_ = nullptr;
  std::uint32_t heldNext_ = 0;
};

// The drive and directory facts of the platform, for the naming rules.
DriveFacts driveFactsOf(platform::DosFileService& files);

}  // namespace kavrin::conversion
