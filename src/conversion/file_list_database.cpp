#include "conversion/file_list_database.hpp"

#include <algorithm>

namespace kavrin::conversion {

using platform::Access;
using platform::DosError;
using platform::SeekOrigin;

DriveFacts driveFactsOf(platform::DosFileService& files) {
  DriveFacts facts;
  facts.currentDrive = files.currentDrive();
  facts.driveExists = [&files](char drive) { return files.driveExists(drive); };
  facts.currentDirectory = [&files](char drive) {
    auto directory = files.currentDirectory(drive);
    return directory.ok() ? directory.value : std::string{};
  };
  return facts;
}

std::string FileListDatabase::databasePath() {
  FullPath full = fullPathOf(DATABASE_NAME, driveFactsOf(files_));
  if (!full.ok()) raiseFailure(full.failure);
  return full.path;
}

platform::Handle FileListDatabase::openOrFail(const std::string& path, Access access) {
  const auto opened = files_.open(path, access);
  if (!opened.ok()) raiseFailure(failureForDosError(opened.error, files_));
  return opened.value;
}

void FileListDatabase::testPresence() {
  const std::string path = databasePath();
  channels_[DATABASE_CHANNEL].openOn(openOrFail(path, Access::READ), path);
  closeAllFiles();
}

void FileListDatabase::openRecords() {
  forgetPosition();
  const std::string path = databasePath();
  for (int attempt = 0; attempt < 2; ++attempt) {
    DosError error = DosError::NONE;
    // Asked for in DOS's order of access modes; the records are only ever read, so the host
    // file is opened for reading whatever mode DOS grants.
    for (const Access access : {Access::READ_WRITE, Access::WRITE, Access::READ}) {
      const auto opened = files_.openForReading(path, access);
      if (opened.ok()) {
        channels_[DATABASE_CHANNEL].openOn(opened.value, path);
        return;
      }
      error = opened.error;
      if (error != DosError::ACCESS_DENIED) break;
    }
    if (error != DosError::FILE_NOT_FOUND || attempt > 0) raiseFailure(failureForDosError(error, files_));
    // Absent since the presence test: created empty, closed, and opened again.
    const auto created = files_.create(path);
    if (!created.ok()) raiseFailure(failureForDosError(created.error, files_));
    // The handle is released whatever the close says; the open that follows finds out whether
    // the file is there.
    (void)files_.close(created.value);
  }
}

std::int32_t FileListDatabase::fileLength() {
  forgetPosition();
  const platform::Handle handle = channels_[DATABASE_CHANNEL].handle;
  const auto here = files_.seek(handle, 0, SeekOrigin::CURRENT);
  if (!here.ok()) raiseFailure(DEVICE_IO_ERROR);
  const auto end = files_.seek(handle, 0, SeekOrigin::END);
  if (!end.ok() || end.value > 0x7FFFFFFFu) raiseFailure(DEVICE_IO_ERROR);
  if (!files_.seek(handle, static_cast<std::int32_t>(here.value), SeekOrigin::START).ok()) raiseFailure(DEVICE_IO_ERROR);
  return static_cast<std::int32_t>(end.value);
}

void FileListDatabase::readRecordSlowly(std::int32_t n) {
  heldEnd_ = held_;  // a record out of turn, or the held ones used up
  constexpr std::int64_t LAST_RECORD = 16'777'216;  // (n - 1) x 256 must fit in 32 bits
  if (n < 1 || n > LAST_RECORD) raiseFailure(BAD_RECORD_NUMBER);
  const auto offset = static_cast<std::uint32_t>(n - 1) * RECORD_SIZE;
  const platform::Handle handle = channels_[DATABASE_CHANNEL].handle;
  // An offset from the start is taken as unsigned 32-bit, as DOS takes CX:DX.
  if (position_ != offset) {
    position_.reset();
    if (!files_.seek(handle, static_cast<std::int32_t>(offset), SeekOrigin::START).ok()) raiseFailure(BAD_RECORD_NUMBER);
  }
  position_.reset();
  // The records that the file services already hold from here on, in one read: this one and the
  // next ones in turn, none past the last record number.
  constexpr std::uint16_t MOST_HELD = 0xFFFF / RECORD_SIZE * RECORD_SIZE;
  const std::uint64_t most = static_cast<std::uint64_t>(LAST_RECORD - n + 1) * RECORD_SIZE;
  const std::string_view held =
      files_.readHeldInPlace(handle, static_cast<std::uint16_t>(RECORD_SIZE), most < MOST_HELD ? static_cast<std::uint16_t>(most) : MOST_HELD);
  if (!held.empty()) {
    position_ = std::uint64_t{offset} + held.size();
    record_.viewOf(held.data());
    held_ = held.data() + RECORD_SIZE;
    heldEnd_ = held.data() + held.size() / RECORD_SIZE * RECORD_SIZE;
    heldNext_ = static_cast<std::uint32_t>(n) + 1;
    return;
  }
  // Read in place: a whole record is seen where the file services hold it, without a copy.
  const auto got = files_.readInPlace(handle, scratch_.data(), static_cast<std::uint16_t>(RECORD_SIZE));
  if (!got.ok()) raiseFailure(failureForDosError(got.error, files_));
  position_ = std::uint64_t{offset} + got.value.size();
  if (got.value.size() == RECORD_SIZE) [[likely]] {
    record_.viewOf(got.value.data());
    return;
  }
  char* const bytes = record_.data();
  std::copy(got.value.begin(), got.value.end(), bytes);
  std::fill(bytes + got.value.size(), bytes + RECORD_SIZE, '\0');
}

void FileListDatabase::closeAllFiles(bool listingComplete) {
  forgetPosition();
  closeOrFail(channels_[DATABASE_CHANNEL], files_);
  for (int other = DATABASE_CHANNEL + 1; other < FileChannels::COUNT; ++other) {
    if (ChannelClose* close = channels_.closeOf(other)) close->closeChannel(listingComplete);
  }
}

}  // namespace kavrin::conversion
