#include "conversion/disk_channel.hpp"

#include "conversion/messages.hpp"

namespace kavrin::conversion {

using platform::DosError;

void DiskChannel::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t room = LISTING_BUFFER_SIZE - fill_;
    const std::size_t n = bytes.size() < room ? bytes.size() : room;
    bytes.copy(buffer_.data() + fill_, n);
    fill_ += n;
    bytes.remove_prefix(n);
    if (fill_ == LISTING_BUFFER_SIZE) writeBlock(LISTING_BUFFER_SIZE);
  }
}

void DiskChannel::cutIfPending() {
  if (!cutPending_) return;
  cutPending_ = false;
  const auto cut = files_.write(channels_[LISTING_CHANNEL].handle, buffer_.data(), 0);
  if (!cut.ok()) raiseFailure(failureForDosError(cut.error, files_));
}

// Writes the first `count` buffered bytes. The block is given up before the platform sees it, so a
// failure loses it instead of writing it twice; a full disk closes the file at once.
void DiskChannel::writeBlock(std::size_t count) {
  fill_ = 0;
  cutIfPending();
  Channel& channel = channels_[LISTING_CHANNEL];
  const auto written = files_.write(channel.handle, buffer_.data(), static_cast<std::uint16_t>(count));
  if (!written.ok()) raiseFailure(failureForDosError(written.error, files_));
  if (written.value < count) {
    release(channel, files_);
    raiseFailure(DISK_FULL);
  }
}

// A block's worth gathered and more: the block is written as append would have written it, and
// the bytes past it start the next (lost with it when the write fails, as they were never put).
// They are moved as the whole room past the block, a line's moves and its CR LF: no call, no
// string instruction.
void DiskChannel::writeFullBlock() {
  const std::size_t past = fill_ - LISTING_BUFFER_SIZE;
  writeBlock(LISTING_BUFFER_SIZE);
  static_assert(sizeof buffer_ - LISTING_BUFFER_SIZE == LISTING_LINE_SIZE + 2);
  moveListingLine(buffer_.data(), buffer_.data() + LISTING_BUFFER_SIZE);
  std::memcpy(buffer_.data() + LISTING_LINE_SIZE, buffer_.data() + LISTING_BUFFER_SIZE + LISTING_LINE_SIZE, 2);
  fill_ = past;
}

void DiskChannel::close(bool complete) {
  Channel& channel = channels_[LISTING_CHANNEL];
  try {
    if (fill_ > 0 || cutPending_) writeBlock(fill_);
  } catch (const Failure&) {
    release(channel, files_);
    throw;
  }
  if (replacing_ && complete) {
    const DosError committed = files_.commitReplacement(channel.handle);
    if (committed != DosError::NONE) {
      release(channel, files_);
      raiseFailure(failureForDosError(committed, files_));
    }
  }
  closeOrFail(channel, files_);
}

}  // namespace kavrin::conversion
