// The reads and writes of disk files: positioned reads served from a read-ahead block, writes at
// a file's end gathered (see WriteBehind) with the disk space set aside first, a full disk met at
// the very write that would meet it without the gathering, and seeks within 32 bits.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/files/file_table.hpp"

namespace kavrin::platform {

namespace {

// A write or a cut takes setuid off a file, and setgid where its group may execute, for a writer
// without the right to keep them; root has that right, and its listing written in place over
// such a file (through a second link) would keep them: they go here for every writer, once. A
// writer that may not change the mode (EPERM) is one whose write the kernel takes them off for.
int dropSetIds(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  const mode_t setIds = (st.st_mode & S_ISUID) | ((st.st_mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP) ? S_ISGID : 0);
  if (setIds == 0 || ::fchmod(fd, st.st_mode & 07777 & ~setIds) == 0 || errno == EPERM) return 0;
  return errno;
}

}  // namespace

void HostDosFiles::Impl::settleAll() {
  for (auto& slot : files) {
    if (slot) slot->writeBehind.writeOut(slot->fd.get());
  }
  for (auto& slot : files) {
    if (slot) slot->writeBehind.giveBack(slot->fd.get());
  }
}

bool HostDosFiles::Impl::gaveBackForFullDisk(int hostErrno) {
  if (!isOutOfSpace(hostErrno)) return false;
  writingThrough = true;
  // Standard output's space set aside is the disk's again as well.
  const bool outputReserved = streams.reserves();
  streams.stopReserving();
  if (!outputReserved &&
      std::none_of(files.begin(), files.end(), [](const auto& slot) { return slot && slot->writeBehind.reserves(); })) {
    return false;
  }
  settleAll();
  return true;
}

DosResult<std::uint16_t> HostDosFiles::Impl::readDisk(OpenFile& file, char* buffer, std::uint16_t count) {
  writeOutFile(file);
  std::size_t done = 0;
  while (done < count) {
    const std::uint64_t aheadEnd = file.readAheadStart + file.readAheadLength;
    if (file.position >= file.readAheadStart && file.position < aheadEnd) {
      const auto offset = static_cast<std::size_t>(file.position - file.readAheadStart);
      const std::size_t n = std::min<std::size_t>(count - done, file.readAheadLength - offset);
      std::memcpy(buffer + done, file.readAhead.get() + offset, n);
      done += n;
      file.position += n;
      continue;
    }
    if (!file.readAhead) file.readAhead = std::make_unique_for_overwrite<char[]>(READ_AHEAD_SIZE);
    file.readAheadLength = 0;
    const ssize_t got = preadRetrying(file.fd.get(), file.readAhead.get(), READ_AHEAD_SIZE, file.position);
    if (got > 0) {
      file.readAheadStart = file.position;
      file.readAheadLength = static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) break;
    // The block beyond what was asked may be what failed: the caller gets what a read of its
    // own bytes gives.
    const ssize_t direct = preadRetrying(file.fd.get(), buffer + done, count - done, file.position);
    if (direct < 0) {
      if (done > 0) break;
      return {0, failedOn(file, "read", errno, HostOperation::READ_DISK_FILE)};
    }
    done += static_cast<std::size_t>(direct);
    file.position += static_cast<std::uint64_t>(direct);
    break;
  }
  return {static_cast<std::uint16_t>(done), DosError::NONE};
}

void HostDosFiles::Impl::finishWriting(OpenFile& closing) {
  writeOutFile(closing);
  closing.writeBehind.writeOut(closing.fd.get());
  closing.writeBehind.giveBack(closing.fd.get());
  forgetReservations(closing);
}

DosResult<std::uint16_t> HostDosFiles::Impl::writeDisk(OpenFile& file, const char* buffer, std::uint16_t count) {
  // A handle alone on its file (as the listing's is) has no other handle's block to drop or
  // gathered bytes to write out first: the table is looked through only for a shared file.
  if (file.shared) [[unlikely]] {
    forgetReadAhead(file);
    writeOutOthers(file);
  } else {
    file.readAheadLength = 0;
  }
  if (file.setIdsToDrop) [[unlikely]] {
    file.setIdsToDrop = false;
    if (const int failure = dropSetIds(file.fd.get())) return {0, hostError(failure, HostOperation::OTHER, false)};
  }
  WriteBehind& behind = file.writeBehind;
  // A failed write-out leaves the handle writing through, so its failure is taken below.
  if (count > 0 && gathers(file, count)) {
    behind.take(file.position, buffer, count);
    file.position += count;
    return {count, DosError::NONE};
  }
  behind.writeOut(file.fd.get());
  if (const int failure = behind.takeFailure()) return {0, failedOn(file, "write", failure, HostOperation::OTHER)};
  return count == 0 ? cutDisk(file) : writeThrough(file, buffer, count);
}

bool HostDosFiles::Impl::gathers(OpenFile& file, std::size_t count) {
  WriteBehind& behind = file.writeBehind;
  if (writingThrough || !behind.enabled()) return false;
  if (behind.holds() ? file.position != behind.end() : !atEndOfFile(file)) return false;
  if (!behind.fits(count)) {
    behind.writeOut(file.fd.get());
    if (!behind.enabled()) return false;
  }
  if (behind.reserve(file.fd.get(), file.position, count)) return true;
  // The disk is (nearly) full, or cannot set space aside at all.
  writingThrough = true;
  return false;
}

DosResult<std::uint16_t> HostDosFiles::Impl::cutDisk(OpenFile& file) {
  const int result = retryInterrupted([&] { return ::ftruncate(file.fd.get(), static_cast<off_t>(file.position)); });
  forgetReservations(file);
  if (result != 0) return {0, failedOn(file, "ftruncate", errno, HostOperation::OTHER)};
  return {0, DosError::NONE};
}

DosResult<std::uint16_t> HostDosFiles::Impl::writeThrough(OpenFile& file, const char* buffer, std::uint16_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = pwriteRetrying(file.fd.get(), buffer + done, count - done, file.position);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      file.position += static_cast<std::uint64_t>(n);
      continue;
    }
    const int error = n < 0 ? errno : ENOSPC;
    if (gaveBackForFullDisk(error)) continue;
    if (isDiskFull(error)) {
      // DOS tells a full disk by the count alone; the host's reason is kept for the run's end.
      note(file.name, "write", error, {}, &file);
      break;
    }
    return {static_cast<std::uint16_t>(done), failedOn(file, "write", error, HostOperation::OTHER)};
  }
  return {static_cast<std::uint16_t>(done), DosError::NONE};
}

DosResult<std::uint32_t> HostDosFiles::Impl::seekDisk(OpenFile& file, std::int32_t offset, SeekOrigin origin) {
  std::int64_t target = 0;
  switch (origin) {
    case SeekOrigin::START:
      // CX:DX is taken as an unsigned 32-bit position.
      target = static_cast<std::int64_t>(static_cast<std::uint32_t>(offset));
      break;
    case SeekOrigin::CURRENT:
      target = static_cast<std::int64_t>(file.position) + offset;
      break;
    case SeekOrigin::END: {
      writeOutFile(file);
      struct stat st {};
      if (::fstat(file.fd.get(), &st) != 0) return {0, failedOn(file, "fstat", errno, HostOperation::OTHER)};
      target = static_cast<std::int64_t>(st.st_size) + offset;
      if (target >= LENGTH_LIMIT) {
        return {0, refused(file.name, "", 0, DosError::GENERAL_FAILURE, "2 GiB or more, longer than a DOS file can be")};
      }
      break;
    }
  }
  if (target < 0) return {0, refused(file.name, "lseek", EINVAL, DosError::INVALID_FUNCTION)};
  if (target >= POSITION_LIMIT) return {0, refused(file.name, "lseek", EOVERFLOW, DosError::GENERAL_FAILURE)};
  // Gathered bytes stay gathered only while the writes that follow them come at their end.
  if (static_cast<std::uint64_t>(target) != file.position) writeOutFile(file);
  file.position = static_cast<std::uint64_t>(target);
  return {static_cast<std::uint32_t>(target), DosError::NONE};
}

}  // namespace kavrin::platform
