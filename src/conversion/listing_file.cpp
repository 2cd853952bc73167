#include "conversion/listing_file.hpp"

#include "conversion/file_list_database.hpp"
#include "conversion/messages.hpp"
#include "conversion/path_name.hpp"

namespace kavrin::conversion {

using platform::Access;
using platform::DosError;

std::string ListingFile::composeStampLine() {
  const platform::DosDateTime now = clock_.dateAndTime();
  std::string line = dateText(now.date);
  line += STAMP_SEPARATOR;
  line += timeText(now.time);
  line += STAMP_SUFFIX;
  return line;
}

void ListingFile::openListing(std::string_view name) {
  closeListing();
  tailWritten_ = false;
  if (devices_.openNamed(name)) return;
  FullPath full = fullPathOf(name, driveFactsOf(files_));
  if (!full.ok()) raiseFailure(full.failure);
  const Channel& database = channels_[DATABASE_CHANNEL];
  if (database.open && (full.path == database.fullPath || files_.sameFile(full.path, database.fullPath))) {
    raiseFailure(FILE_ALREADY_OPEN);
  }
  // An earlier listing is replaced only by a complete one: written beside it, and put in its
  // place when it is closed after its tail. Where the platform cannot do that (no file of that
  // name, a device, a file that may not be written), the name is opened as it always was.
  auto opened = files_.createReplacement(full.path);
  const bool replacing = opened.ok();
  bool existed = true;
  if (!replacing) {
    opened = files_.open(full.path, Access::WRITE);
    if (!opened.ok() && opened.error == DosError::FILE_NOT_FOUND) {
      existed = false;
      const auto created = files_.create(full.path);
      if (!created.ok()) raiseFailure(failureForDosError(created.error, files_));
      (void)files_.close(created.value);  // released whatever it says; the open below tells
      opened = files_.open(full.path, Access::WRITE);
    }
    if (!opened.ok()) raiseFailure(failureForDosError(opened.error, files_));
  }

  Channel& channel = channels_[LISTING_CHANNEL];
  channel.openOn(opened.value, full.path);
  // No name, link or rename makes the open database the listing: the file behind the handle
  // counts, whatever it is called now.
  if (database.open && files_.sameOpenFile(opened.value, database.handle)) {
    release(channel, files_);
    raiseFailure(FILE_ALREADY_OPEN);
  }
  const auto info = files_.deviceInformation(opened.value);
  if (info.ok() && (info.value & platform::DEVICE_CHARACTER) != 0) {
    // A character device behind a path name: nothing is cut.
    devices_.takeOver(info.value);
  } else {
    // A file written in place is cut before its first block, so none of its old contents stays.
    disk_.open(existed && !replacing, replacing);
  }
}

void ListingFile::closeListing(bool complete) {
  if (!channels_[LISTING_CHANNEL].open) return;
  if (devices_.holds()) {
    devices_.close(tailWritten_);
  } else {
    disk_.close(tailWritten_ && complete);
  }
}

}  // namespace kavrin::conversion
