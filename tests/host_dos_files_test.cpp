// The DOS file services over the host's files, each test in a fresh temporary directory that
// stands for A:\. Cases that need a small or read-only file system mount a tmpfs when the test
// may, and say so when it may not.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host/files/host_dos_files.hpp"
#include "platform/host/files/host_errors.hpp"
#include "temp_directory.hpp"

namespace kavrin::platform {
namespace {

// Bytes of the names below, Shift_JIS and the UTF-8 that the host must show.
const std::string NIHON_SJIS = "\x93\xFA\x96\x7B.TXT";  // 日本.TXT
const std::string NIHON_UTF8 = "\xE6\x97\xA5\xE6\x9C\xAC.TXT";
const std::string HYOU_SJIS = "\x95\x5C.TXT";  // 表.TXT: the trail byte is the separator's 5Ch
const std::string HYOU_UTF8 = "\xE8\xA1\xA8.TXT";
const std::string KANA_SJIS = "\xB1.TXT";  // half-width katakana A
const std::string KANA_UTF8 = "\xEF\xBD\xB1.TXT";

struct Refusal {};

class RecordingHandler final : public CriticalErrorHandler {
 public:
  std::vector<CriticalError> seen;
  bool refuse = false;  // leave by throwing, as the tool's handler does
  void onCriticalError(const CriticalError& error) override {
    seen.push_back(error);
    if (refuse) throw Refusal{};
  }
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

class HostDosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    files_.setCriticalErrorHandler(&handler_);
  }

  std::string host(const std::string& name) const { return dir_.path() + "/" + name; }

  void putHost(const std::string& name, const std::string& bytes) const {
    const int fd = ::open(host(name).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }

  std::optional<std::string> hostBytes(const std::string& name) const {
    std::FILE* f = std::fopen(host(name).c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
    return bytes;
  }

  std::set<std::string> hostNames() const {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir_.path().c_str())) {
      while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      ::closedir(d);
    }
    return names;
  }

  std::string readAll(Handle handle, std::uint16_t count) {
    std::string bytes(count, '\0');
    const auto got = files_.read(handle, bytes.data(), count);
    EXPECT_TRUE(got.ok());
    bytes.resize(got.value);
    return bytes;
  }

  TempDirectory dir_;
  HostDosFiles files_{dir_.path()};
  RecordingHandler handler_;
};

// ---- names ----

using HostDosFilesNames = HostDosFilesTest;

TEST_F(HostDosFilesNames, OpensNamesInAnyLetterCasePreferringTheExactOne) {
  putHost("list.arc", "lower");
  ASSERT_EQ(::mkdir(host("Sub").c_str(), 0755), 0);
  putHost("Sub/Data.Bin", "nested");
  // Both orders of creation, so that either order of the directory's entries shows a lookup
  // that takes the first case-insensitive match over the exact name.
  putHost("abc.txt", "other");
  putHost("ABC.TXT", "exact");
  putHost("XYZ.TXT", "exact");
  putHost("xyz.txt", "other");

  const auto list = files_.open("A:\\LIST.ARC", Access::READ);
  ASSERT_TRUE(list.ok());
  EXPECT_GE(list.value, 5);
  EXPECT_EQ(readAll(list.value, 100), "lower");
  const auto nested = files_.open("A:\\SUB\\DATA.BIN", Access::READ);
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(readAll(nested.value, 100), "nested");
  const auto exact = files_.open("A:\\ABC.TXT", Access::READ);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(readAll(exact.value, 100), "exact");
  const auto exact2 = files_.open("A:\\XYZ.TXT", Access::READ);
  ASSERT_TRUE(exact2.ok());
  EXPECT_EQ(readAll(exact2.value, 100), "exact");
  EXPECT_EQ(files_.currentDrive(), 'A');
  EXPECT_EQ(files_.currentDirectory('A').value, "");
  EXPECT_TRUE(files_.driveExists('A'));
  EXPECT_FALSE(files_.driveExists('B'));
}

TEST_F(HostDosFilesNames, RefusesPathsOutsideTheTreeOrNotThere) {
  putHost("FILE.TXT", "x");
  ASSERT_EQ(::mkdir(host("SUB").c_str(), 0755), 0);
  struct Case {
    std::string path;
    DosError error;
  };
  const std::vector<Case> cases = {
      {"B:\\FILE.TXT", DosError::INVALID_DRIVE},
      {"A:FILE.TXT", DosError::INVALID_DRIVE},
      {"A:\\..\\FILE.TXT", DosError::PATH_NOT_FOUND},
      {"A:\\.\\FILE.TXT", DosError::PATH_NOT_FOUND},
      {"A:\\SUB\\..", DosError::PATH_NOT_FOUND},
      {"A:\\\\FILE.TXT", DosError::PATH_NOT_FOUND},
      {"A:\\SUB\\", DosError::PATH_NOT_FOUND},
      {"A:\\NONE\\FILE.TXT", DosError::PATH_NOT_FOUND},
      {"A:\\FILE.TXT\\X", DosError::PATH_NOT_FOUND},
      {"A:\\FILE.TXT\\NUL", DosError::PATH_NOT_FOUND},  // a device only in a directory
      {"A:\\NONE.TXT", DosError::FILE_NOT_FOUND},
      {std::string("A:\\FI\0LE.TXT", 12), DosError::BAD_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files_.open(c.path, Access::READ).error, c.error);
    EXPECT_EQ(files_.extendedError(), c.error);
    if (c.error != DosError::FILE_NOT_FOUND) {
      EXPECT_EQ(files_.create(c.path).error, c.error);
    }
  }
  EXPECT_TRUE(handler_.seen.empty());
  EXPECT_EQ(hostNames(), (std::set<std::string>{"FILE.TXT", "SUB"}));
}

TEST_F(HostDosFilesNames, StoresShiftJisNamesAsUtf8AndFindsThemAgain) {
  for (const auto& [sjis, utf8] : {std::pair{NIHON_SJIS, NIHON_UTF8}, {HYOU_SJIS, HYOU_UTF8}, {KANA_SJIS, KANA_UTF8}}) {
    SCOPED_TRACE(utf8);
    const auto created = files_.create("A:\\" + sjis);
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(files_.write(created.value, utf8.data(), static_cast<std::uint16_t>(utf8.size())).value, utf8.size());
    EXPECT_EQ(files_.close(created.value), DosError::NONE);
    EXPECT_EQ(hostBytes(utf8), utf8);
    const auto opened = files_.open("A:\\" + sjis, Access::READ);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(readAll(opened.value, 100), utf8);
    EXPECT_EQ(files_.close(opened.value), DosError::NONE);
  }
  EXPECT_EQ(hostNames(), (std::set<std::string>{NIHON_UTF8, HYOU_UTF8, KANA_UTF8}));
}

TEST_F(HostDosFilesNames, RefusesNamesWithoutAUnicodeForm) {
  // 85h 40h lies in rows that CP932 leaves empty; a lead byte at the end has no partner.
  for (const std::string& name : {std::string("A:\\\x85\x40.TXT"), std::string("A:\\X\x81"), std::string("A:\\\xFD.TXT")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(files_.create(name).error, DosError::BAD_NAME);
    EXPECT_EQ(files_.open(name, Access::READ).error, DosError::BAD_NAME);
    EXPECT_EQ(files_.extendedError(), DosError::BAD_NAME);
  }
  EXPECT_TRUE(hostNames().empty());
}

TEST_F(HostDosFilesNames, CreateReplacesAnExistingFileOfAnyLetterCase) {
  putHost("out.txt", "old contents");
  const auto created = files_.create("A:\\OUT.TXT");
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(files_.write(created.value, "new", 3).value, 3);
  EXPECT_EQ(files_.close(created.value), DosError::NONE);
  EXPECT_EQ(hostNames(), (std::set<std::string>{"out.txt"}));
  EXPECT_EQ(hostBytes("out.txt"), "new");
}

// ---- access ----

using HostDosFilesAccess = HostDosFilesTest;

TEST_F(HostDosFilesAccess, RefusesADirectoryForEveryAccess) {
  ASSERT_EQ(::mkdir(host("LIST.ARC").c_str(), 0755), 0);
  for (const Access access : {Access::READ, Access::WRITE, Access::READ_WRITE}) {
    EXPECT_EQ(files_.open("A:\\LIST.ARC", access).error, DosError::ACCESS_DENIED);
  }
  EXPECT_EQ(files_.create("A:\\LIST.ARC").error, DosError::ACCESS_DENIED);
  // No handle was kept for the refused opens.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(files_.create("A:\\F" + std::to_string(i)).ok()) << i;
}

TEST_F(HostDosFilesAccess, ReadOnlyFileIsReadableButNotWritable) {
  putHost("LIST.ARC", "records");
  // No write bit is the read-only attribute, whoever runs the test (root included).
  ASSERT_EQ(::chmod(host("LIST.ARC").c_str(), 0444), 0);
  const auto reading = files_.open("A:\\LIST.ARC", Access::READ);
  ASSERT_TRUE(reading.ok());
  EXPECT_EQ(readAll(reading.value, 100), "records");
  EXPECT_EQ(files_.write(reading.value, "x", 1).error, DosError::ACCESS_DENIED);
  EXPECT_EQ(files_.open("A:\\LIST.ARC", Access::WRITE).error, DosError::ACCESS_DENIED);
  EXPECT_EQ(files_.open("A:\\LIST.ARC", Access::READ_WRITE).error, DosError::ACCESS_DENIED);
  EXPECT_EQ(files_.create("A:\\LIST.ARC").error, DosError::ACCESS_DENIED);
  EXPECT_EQ(hostBytes("LIST.ARC"), "records");
  EXPECT_TRUE(handler_.seen.empty());
}

TEST_F(HostDosFilesAccess, TwentyHandlesAtMostAndEachReleasedByClose) {
  putHost("A.TXT", "a");
  std::set<Handle> handles;
  for (int i = 0; i < 20; ++i) {
    const auto opened = files_.open("A:\\A.TXT", Access::READ);
    ASSERT_TRUE(opened.ok()) << i;
    EXPECT_GE(opened.value, 5);
    handles.insert(opened.value);
  }
  EXPECT_EQ(handles.size(), 20u);
  EXPECT_EQ(files_.open("A:\\A.TXT", Access::READ).error, DosError::TOO_MANY_OPEN_FILES);
  EXPECT_EQ(files_.create("A:\\B.TXT").error, DosError::TOO_MANY_OPEN_FILES);
  const Handle first = *handles.begin();
  EXPECT_EQ(files_.close(first), DosError::NONE);
  EXPECT_EQ(files_.close(first), DosError::INVALID_HANDLE);
  char c = 0;
  EXPECT_EQ(files_.read(first, &c, 1).error, DosError::INVALID_HANDLE);
  const auto again = files_.open("A:\\A.TXT", Access::WRITE);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(files_.read(again.value, &c, 1).error, DosError::ACCESS_DENIED);
  EXPECT_EQ(files_.close(3), DosError::INVALID_HANDLE);
}

// ---- data ----

using HostDosFilesData = HostDosFilesTest;

TEST_F(HostDosFilesData, ZeroByteWriteCutsTheFileAtItsPosition) {
  putHost("OUT.TXT", pattern(1000));
  const auto h = files_.open("A:\\OUT.TXT", Access::READ_WRITE);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(readAll(h.value, 1000).size(), 1000u);  // the whole file is in the read-ahead now
  ASSERT_EQ(files_.seek(h.value, 300, SeekOrigin::START).value, 300u);
  const auto cut = files_.write(h.value, nullptr, 0);
  EXPECT_TRUE(cut.ok());
  EXPECT_EQ(cut.value, 0);
  EXPECT_EQ(hostBytes("OUT.TXT"), pattern(300));
  EXPECT_EQ(files_.seek(h.value, 0, SeekOrigin::END).value, 300u);
  ASSERT_TRUE(files_.seek(h.value, 0, SeekOrigin::START).ok());
  EXPECT_EQ(readAll(h.value, 1000), pattern(300));
}

TEST_F(HostDosFilesData, ReadAheadShowsExactlyTheFileThroughSeeksAndWrites) {
  const std::string bytes = pattern(200'000);
  putHost("LIST.ARC", bytes);
  const auto h = files_.open("A:\\LIST.ARC", Access::READ_WRITE);
  const auto other = files_.open("A:\\LIST.ARC", Access::READ);
  ASSERT_TRUE(h.ok() && other.ok());

  EXPECT_EQ(readAll(h.value, 256), bytes.substr(0, 256));
  EXPECT_EQ(readAll(h.value, 256), bytes.substr(256, 256));
  EXPECT_EQ(readAll(other.value, 256), bytes.substr(0, 256));
  // Across the edge of a read-ahead block, and back to the start.
  ASSERT_EQ(files_.seek(h.value, 65'500, SeekOrigin::START).value, 65'500u);
  EXPECT_EQ(readAll(h.value, 256), bytes.substr(65'500, 256));
  EXPECT_EQ(readAll(h.value, 60'000), bytes.substr(65'756, 60'000));
  ASSERT_EQ(files_.seek(h.value, -125'756, SeekOrigin::CURRENT).value, 0u);
  EXPECT_EQ(readAll(h.value, 256), bytes.substr(0, 256));

  // A write shows through this handle and every other on the same file.
  ASSERT_TRUE(files_.seek(h.value, 10, SeekOrigin::START).ok());
  EXPECT_EQ(files_.write(h.value, "XYZ", 3).value, 3);
  EXPECT_EQ(files_.seek(h.value, 0, SeekOrigin::CURRENT).value, 13u);
  EXPECT_EQ(readAll(h.value, 3), bytes.substr(13, 3));
  std::string changed = bytes;
  changed.replace(10, 3, "XYZ");
  ASSERT_TRUE(files_.seek(h.value, 0, SeekOrigin::START).ok());
  EXPECT_EQ(readAll(h.value, 256), changed.substr(0, 256));
  ASSERT_TRUE(files_.seek(other.value, 0, SeekOrigin::START).ok());
  EXPECT_EQ(readAll(other.value, 256), changed.substr(0, 256));

  // The end: a short read, then nothing.
  ASSERT_EQ(files_.seek(h.value, -100, SeekOrigin::END).value, 199'900u);
  EXPECT_EQ(readAll(h.value, 256), changed.substr(199'900));
  EXPECT_EQ(readAll(h.value, 256), "");
  EXPECT_EQ(files_.seek(h.value, 0, SeekOrigin::CURRENT).value, 200'000u);
  EXPECT_EQ(hostBytes("LIST.ARC"), changed);
}

// The records the service already holds are handed over in one read: the rest of the read-ahead
// block in whole records, no more than asked, the position past them; none where it holds none
// (the block used up, another handle on the file, gathered bytes of it, a handle that only
// writes), and then nothing moves, so the next read asks the host as before.
TEST_F(HostDosFilesData, ReadHeldInPlaceHandsOverTheWholeRecordsOfTheBlock) {
  const std::string bytes = pattern(200'000);  // three whole blocks and a short one
  putHost("LIST.ARC", bytes);
  const auto h = files_.openForReading("A:\\LIST.ARC", Access::READ_WRITE);
  ASSERT_TRUE(h.ok());
  char scratch[256];
  const auto position = [&] { return files_.seek(h.value, 0, SeekOrigin::CURRENT).value; };
  EXPECT_TRUE(files_.readHeldInPlace(h.value, 256, 0xFF00).empty());  // nothing read yet
  EXPECT_EQ(position(), 0u);
  std::string seen;
  int heldReads = 0;
  while (seen.size() < bytes.size()) {
    const std::string_view held = files_.readHeldInPlace(h.value, 256, 0xFF00);
    if (!held.empty()) {
      ++heldReads;
      EXPECT_EQ(held.size() % 256, 0u);
      seen.append(held);
      EXPECT_EQ(position(), seen.size());
      continue;
    }
    const auto got = files_.readInPlace(h.value, scratch, 256);
    ASSERT_TRUE(got.ok());
    ASSERT_FALSE(got.value.empty());
    seen.append(got.value);
  }
  EXPECT_EQ(seen, bytes);
  EXPECT_EQ(heldReads, 4);  // once in each block, after its first record
  EXPECT_TRUE(files_.readHeldInPlace(h.value, 256, 0xFF00).empty());

  // No more than asked, in whole pieces; a partial piece at the block's end stays for read.
  ASSERT_TRUE(files_.seek(h.value, 0, SeekOrigin::START).ok());
  ASSERT_EQ(files_.readInPlace(h.value, scratch, 256).value, bytes.substr(0, 256));
  EXPECT_EQ(files_.readHeldInPlace(h.value, 256, 700), bytes.substr(256, 512));
  EXPECT_EQ(files_.readHeldInPlace(h.value, 1000, 0xFFFF), bytes.substr(768, 64'000));
  EXPECT_TRUE(files_.readHeldInPlace(h.value, 1000, 0xFFFF).empty());
  EXPECT_EQ(position(), 64'768u);

  // Another handle on the file: the host is asked (its gathered bytes may be newer).
  const auto other = files_.open("A:\\LIST.ARC", Access::READ_WRITE);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(files_.seek(h.value, 256, SeekOrigin::START).ok());
  EXPECT_TRUE(files_.readHeldInPlace(h.value, 256, 0xFF00).empty());
  EXPECT_EQ(position(), 256u);
  EXPECT_TRUE(files_.readHeldInPlace(other.value, 256, 0xFF00).empty());
  EXPECT_EQ(files_.close(other.value), DosError::NONE);
  EXPECT_EQ(files_.readHeldInPlace(h.value, 256, 512), bytes.substr(256, 512));

  // Nothing for a standard handle, a handle not open, a device.
  EXPECT_TRUE(files_.readHeldInPlace(STDIN_HANDLE, 256, 256).empty());
  EXPECT_TRUE(files_.readHeldInPlace(99, 256, 256).empty());
}

TEST_F(HostDosFilesData, ReadInPlaceGivesWhatReadGivesWhereverTheBytesLie) {
  const std::string bytes = pattern(200'000);
  putHost("LIST.ARC", bytes);
  const auto h = files_.open("A:\\LIST.ARC", Access::READ_WRITE);
  ASSERT_TRUE(h.ok());
  char scratch[256];
  // Record by record across every edge of the read-ahead blocks, to the short record at the end
  // and past it: the bytes, the count and the position are those of read.
  std::string seen;
  for (;;) {
    const auto got = files_.readInPlace(h.value, scratch, 256);
    ASSERT_TRUE(got.ok());
    seen.append(got.value);
    EXPECT_EQ(files_.seek(h.value, 0, SeekOrigin::CURRENT).value, seen.size());
    if (got.value.size() < 256) {
      // Short: read into the scratch bytes.
      EXPECT_EQ(got.value.data(), scratch);
      break;
    }
  }
  EXPECT_EQ(seen, bytes);
  EXPECT_TRUE(files_.readInPlace(h.value, scratch, 256).value.empty());

  // A write through this handle, gathered or not, and one through another handle show in the
  // next read in place.
  ASSERT_TRUE(files_.seek(h.value, 512, SeekOrigin::START).ok());
  ASSERT_EQ(files_.write(h.value, "XYZ", 3).value, 3);
  const auto other = files_.open("A:\\LIST.ARC", Access::READ_WRITE);
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(files_.seek(other.value, 515, SeekOrigin::START).ok());
  ASSERT_EQ(files_.write(other.value, "UVW", 3).value, 3);
  ASSERT_TRUE(files_.seek(h.value, 256, SeekOrigin::START).ok());
  EXPECT_EQ(files_.readInPlace(h.value, scratch, 256).value, bytes.substr(256, 256));
  std::string changed = bytes.substr(512, 256);
  changed.replace(0, 6, "XYZUVW");
  EXPECT_EQ(files_.readInPlace(h.value, scratch, 256).value, changed);

  // Standard handles and handles not open for reading answer as read does.
  EXPECT_EQ(files_.readInPlace(STDOUT_HANDLE, scratch, 1).error, DosError::ACCESS_DENIED);
  EXPECT_EQ(files_.readInPlace(99, scratch, 1).error, DosError::INVALID_HANDLE);
}

TEST_F(HostDosFilesData, PositionsBeyondThirtyTwoBitsAndLengthsOfTwoGibFail) {
  putHost("LIST.ARC", "");
  ASSERT_EQ(::truncate(host("LIST.ARC").c_str(), off_t{1} << 31), 0);
  const auto h = files_.open("A:\\LIST.ARC", Access::READ);
  ASSERT_TRUE(h.ok());

  EXPECT_EQ(files_.seek(h.value, 0, SeekOrigin::END).error, DosError::GENERAL_FAILURE);
  EXPECT_EQ(files_.extendedError(), DosError::GENERAL_FAILURE);
  EXPECT_EQ(files_.seek(h.value, -1, SeekOrigin::END).value, 0x7FFF'FFFFu);
  char c = 'x';
  EXPECT_EQ(files_.read(h.value, &c, 1).value, 1);
  EXPECT_EQ(c, '\0');
  // From the start the offset is unsigned; from the current position it is signed.
  EXPECT_EQ(files_.seek(h.value, -1, SeekOrigin::START).value, 0xFFFF'FFFFu);
  EXPECT_EQ(files_.seek(h.value, 1, SeekOrigin::CURRENT).error, DosError::GENERAL_FAILURE);
  EXPECT_EQ(files_.seek(h.value, 0, SeekOrigin::CURRENT).value, 0xFFFF'FFFFu);
  ASSERT_TRUE(files_.seek(h.value, 5, SeekOrigin::START).ok());
  EXPECT_EQ(files_.seek(h.value, -6, SeekOrigin::CURRENT).error, DosError::INVALID_FUNCTION);
  EXPECT_EQ(files_.seek(h.value, 0, SeekOrigin::CURRENT).value, 5u);
  // Plain results: the critical-error handler is not asked.
  EXPECT_TRUE(handler_.seen.empty());
}

TEST_F(HostDosFilesData, AFullDiskTakesFewerBytesWithoutAnError) {
  TmpfsMount small(host("SMALL"), "size=64k");
  if (!small.mounted()) GTEST_SKIP() << small.why();
  const auto h = files_.create("A:\\SMALL\\FULL.BIN");
  ASSERT_TRUE(h.ok());
  const std::string block = pattern(4096);
  std::size_t total = 0;
  DosResult<std::uint16_t> written;
  for (int i = 0; i < 64; ++i) {
    written = files_.write(h.value, block.data(), 4096);
    ASSERT_TRUE(written.ok());
    total += written.value;
    if (written.value < 4096) break;
  }
  EXPECT_LT(written.value, 4096);
  const auto after = files_.write(h.value, block.data(), 4096);
  EXPECT_TRUE(after.ok());
  EXPECT_EQ(after.value, 0);
  EXPECT_EQ(files_.close(h.value), DosError::NONE);
  struct stat st {};
  ASSERT_EQ(::stat(host("SMALL/FULL.BIN").c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), total);
  EXPECT_TRUE(handler_.seen.empty());
}

// ---- write-behind ----

// Host facts about one file: its bytes on the disk, and the descriptors of this process open on it.
struct HostFile {
  std::string path;

  // Space the host holds for the file beyond what its length needs. Exact on a tmpfs; other
  // file systems may count a block of their own records of where the data lies.
  long long spareBytes() const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    const long long block = st.st_blksize;
    return static_cast<long long>(st.st_blocks) * 512 - (st.st_size + block - 1) / block * block;
  }

  std::vector<int> descriptors() const {
    std::vector<int> found;
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return found;
    if (DIR* d = ::opendir("/proc/self/fd")) {
      while (const dirent* e = ::readdir(d)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == real) found.push_back(std::atoi(e->d_name));
      }
      ::closedir(d);
    }
    std::free(real);
    return found;
  }

  // Puts a read-only descriptor of the file in place of the one open on it, so that writing out
  // what was gathered fails (EBADF) where the test wants it.
  bool spoilDescriptor() const {
    const std::vector<int> open = descriptors();
    if (open.size() != 1) return false;
    const int readOnly = ::open(path.c_str(), O_RDONLY);
    const bool done = readOnly >= 0 && ::dup2(readOnly, open[0]) == open[0];
    if (readOnly >= 0) ::close(readOnly);
    return done;
  }
};

// What writes of `size` bytes at the end of a new file get from the host, one pwrite loop each
// as the service makes without write-behind, up to the first that takes nothing. The file is
// removed afterwards unless `keep`.
std::vector<std::size_t> directWriteCounts(const std::string& path, std::size_t size, bool keep = false) {
  std::vector<std::size_t> counts;
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return counts;
  const std::string block = pattern(size);
  off_t position = 0;
  do {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd, block.data() + done, size - done, position);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
      position += n;
    }
    counts.push_back(done);
  } while (counts.back() > 0 && counts.size() < 100'000);
  ::close(fd);
  if (!keep) ::unlink(path.c_str());
  return counts;
}

// What writes of 1000 bytes at the end of the file under `h` get from the file service, up to the
// first that takes nothing or one more than `most`; a failed write ends them, counted as 0.
std::vector<std::size_t> serviceWriteCounts(HostDosFiles& files, Handle h, std::size_t most) {
  const std::string block = pattern(1000);
  std::vector<std::size_t> counts;
  do {
    const auto written = files.write(h, block.data(), 1000);
    EXPECT_TRUE(written.ok());
    counts.push_back(written.ok() ? written.value : 0);
  } while (counts.back() > 0 && counts.size() <= most);
  return counts;
}

// Where two byte strings first part, for a message shorter than the strings.
std::string firstDifference(const std::optional<std::string>& got, const std::string& expected) {
  if (!got) return "no file";
  const auto at = std::mismatch(got->begin(), got->end(), expected.begin(), expected.end());
  if (at.first == got->end() && at.second == expected.end()) return "none";
  return "at " + std::to_string(at.first - got->begin()) + " of " + std::to_string(got->size()) + " bytes against " +
         std::to_string(expected.size());
}

using HostDosFilesWriteBehind = HostDosFilesTest;

TEST_F(HostDosFilesWriteBehind, SmallWritesAmongSeeksReadsAndCutsLeaveExactlyTheirBytes) {
  const auto w = files_.create("A:\\OUT.TXT");
  const auto r = files_.open("A:\\OUT.TXT", Access::READ);
  ASSERT_TRUE(w.ok() && r.ok());
  const std::string source = pattern(200'000);
  std::string model;
  auto append = [&](std::size_t count) {
    const std::string bytes = source.substr(model.size() % 100'000, count);
    const auto written = files_.write(w.value, bytes.data(), static_cast<std::uint16_t>(count));
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(written.value, count);
    model += bytes;
  };

  // Listing blocks across several write-outs; another handle and the writer's own end see them.
  for (int i = 0; i < 300; ++i) append(512);
  ASSERT_EQ(files_.seek(r.value, static_cast<std::int32_t>(model.size() - 1000), SeekOrigin::START).value, model.size() - 1000);
  EXPECT_EQ(readAll(r.value, 2000), model.substr(model.size() - 1000));
  for (int i = 0; i < 50; ++i) append(static_cast<std::size_t>(i * 37 % 700 + 1));
  // The reader stands where the file ended; it reads on without a seek.
  EXPECT_EQ(readAll(r.value, 60'000), model.substr(300 * 512));
  EXPECT_EQ(files_.seek(w.value, 0, SeekOrigin::END).value, model.size());
  EXPECT_EQ(files_.seek(w.value, 0, SeekOrigin::CURRENT).value, model.size());

  // Back into the middle to overwrite, and read on through the same handle.
  ASSERT_EQ(files_.seek(w.value, 1000, SeekOrigin::START).value, 1000u);
  EXPECT_EQ(files_.write(w.value, "MIDDLE", 6).value, 6);
  model.replace(1000, 6, "MIDDLE");
  EXPECT_EQ(readAll(w.value, 20), model.substr(1006, 20));

  // At the end again; a cut right behind gathered bytes keeps them, one further back drops them.
  ASSERT_EQ(files_.seek(w.value, 0, SeekOrigin::END).value, model.size());
  for (int i = 0; i < 20; ++i) append(100);
  EXPECT_TRUE(files_.write(w.value, nullptr, 0).ok());
  EXPECT_EQ(files_.seek(r.value, 0, SeekOrigin::END).value, model.size());
  for (int i = 0; i < 20; ++i) append(100);
  ASSERT_TRUE(files_.seek(w.value, -1500, SeekOrigin::END).ok());
  EXPECT_TRUE(files_.write(w.value, nullptr, 0).ok());
  model.resize(model.size() - 1500);
  for (int i = 0; i < 20; ++i) append(300);

  // Naming the file in sameFile gives the host every byte.
  EXPECT_FALSE(files_.sameFile("A:\\OUT.TXT", "A:\\OTHER.TXT"));
  EXPECT_EQ(firstDifference(hostBytes("OUT.TXT"), model), "none");

  // A second writer at the end comes after all the first one gathered, and writes over what the
  // first one gathers next where it stands.
  for (int i = 0; i < 10; ++i) append(512);
  const auto w2 = files_.open("A:\\OUT.TXT", Access::WRITE);
  ASSERT_TRUE(w2.ok());
  ASSERT_EQ(files_.seek(w2.value, 0, SeekOrigin::END).value, model.size());
  EXPECT_EQ(files_.write(w2.value, "TAIL", 4).value, 4);
  model += "TAIL";
  ASSERT_EQ(files_.seek(r.value, -4, SeekOrigin::END).value, model.size() - 4);
  EXPECT_EQ(readAll(r.value, 10), "TAIL");
  ASSERT_EQ(files_.seek(w.value, 0, SeekOrigin::END).value, model.size());
  const std::size_t over = model.size();
  for (int i = 0; i < 10; ++i) append(512);
  EXPECT_EQ(files_.write(w2.value, "OVER", 4).value, 4);
  model.replace(over, 4, "OVER");
  append(512);

  EXPECT_EQ(files_.close(w.value), DosError::NONE);
  EXPECT_EQ(files_.close(w2.value), DosError::NONE);
  EXPECT_EQ(files_.close(r.value), DosError::NONE);
  EXPECT_EQ(firstDifference(hostBytes("OUT.TXT"), model), "none");
  EXPECT_TRUE(handler_.seen.empty());
}

TEST_F(HostDosFilesWriteBehind, CreatingAFileOpenForWritingCutsItAfterItsGatheredBytes) {
  const auto w = files_.create("A:\\OUT.TXT");
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(files_.write(w.value, "gathered", 8).value, 8);
  const auto again = files_.create("A:\\OUT.TXT");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(hostBytes("OUT.TXT"), "");
  // The first handle goes on at its own position, past the new end.
  EXPECT_EQ(files_.write(w.value, "X", 1).value, 1);
  EXPECT_EQ(files_.close(w.value), DosError::NONE);
  EXPECT_EQ(files_.close(again.value), DosError::NONE);
  EXPECT_EQ(hostBytes("OUT.TXT"), std::string(8, '\0') + "X");
}

TEST_F(HostDosFilesWriteBehind, NothingSetAsideOutlivesTheCloseOrTheService) {
  TmpfsMount disk(host("DISK"), "size=1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const HostFile closed{host("DISK/CLOSED.TXT")};
  const HostFile left{host("DISK/LEFT.TXT")};
  const std::string bytes = pattern(1000);
  {
    HostDosFiles files(dir_.path());
    const auto a = files.create("A:\\DISK\\CLOSED.TXT");
    const auto b = files.create("A:\\DISK\\LEFT.TXT");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(files.write(a.value, bytes.data(), 1000).value, 1000);
    EXPECT_EQ(files.write(b.value, bytes.data(), 1000).value, 1000);
    EXPECT_EQ(files.close(a.value), DosError::NONE);
    EXPECT_EQ(hostBytes("DISK/CLOSED.TXT"), bytes);
    EXPECT_EQ(closed.spareBytes(), 0);
  }  // LEFT.TXT is still open: the service's end writes it out
  EXPECT_EQ(hostBytes("DISK/LEFT.TXT"), bytes);
  EXPECT_EQ(left.spareBytes(), 0);
}

TEST_F(HostDosFilesWriteBehind, AFullDiskIsMetAtTheSameWriteAndByteAsWithDirectWrites) {
  TmpfsMount small(host("SMALL"), "size=256k");
  if (!small.mounted()) GTEST_SKIP() << small.why();
  struct Case {
    std::size_t filler;    // bytes of a file already on the disk
    std::size_t gathered;  // bytes another handle of the service gathers first
  };
  // An empty disk fills at a multiple of 64 KiB, one that already holds a file between two; the
  // space set aside for another file's gathered bytes is the disk's again when it fills.
  for (const Case c : {Case{0, 0}, Case{10'000, 0}, Case{0, 1000}}) {
    SCOPED_TRACE(std::to_string(c.filler) + " " + std::to_string(c.gathered));
    putHost("SMALL/FILLER.BIN", pattern(c.filler + c.gathered));
    const std::vector<std::size_t> expected = directWriteCounts(host("SMALL/DIRECT.BIN"), 1000);
    ASSERT_GT(expected.size(), 2u);
    putHost("SMALL/FILLER.BIN", pattern(c.filler));

    HostDosFiles files(dir_.path());  // a disk that filled makes a service write through for good
    files.setCriticalErrorHandler(&handler_);
    const auto other = files.create("A:\\SMALL\\OTHER.BIN");
    ASSERT_TRUE(other.ok());
    const std::string gathered = pattern(c.gathered);
    if (c.gathered > 0) {
      EXPECT_EQ(files.write(other.value, gathered.data(), static_cast<std::uint16_t>(c.gathered)).value, c.gathered);
    }
    const auto h = files.create("A:\\SMALL\\FULL.BIN");
    ASSERT_TRUE(h.ok());
    const std::string block = pattern(1000);
    std::vector<std::size_t> counts;
    do {
      const auto written = files.write(h.value, block.data(), 1000);
      ASSERT_TRUE(written.ok());
      counts.push_back(written.value);
      // The first bytes are gathered, not yet the host's.
      if (counts.size() == 1) {
        EXPECT_EQ(hostBytes("SMALL/FULL.BIN"), "");
      }
    } while (counts.back() > 0 && counts.size() <= expected.size());
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(files.close(h.value), DosError::NONE);

    std::size_t total = 0;
    for (const std::size_t n : counts) total += n;
    struct stat st {};
    ASSERT_EQ(::stat(host("SMALL/FULL.BIN").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), total);
    EXPECT_EQ((HostFile{host("SMALL/FULL.BIN")}.spareBytes()), 0);
    EXPECT_EQ(files.close(other.value), DosError::NONE);
    EXPECT_EQ(hostBytes("SMALL/OTHER.BIN"), gathered);
    ASSERT_EQ(::unlink(host("SMALL/FULL.BIN").c_str()), 0);
    ASSERT_EQ(::unlink(host("SMALL/OTHER.BIN").c_str()), 0);
  }
  EXPECT_TRUE(handler_.seen.empty());
}

TEST_F(HostDosFilesWriteBehind, ACutFileHoldsNoSpaceForLaterWrites) {
  TmpfsMount small(host("SMALL"), "size=256k");
  if (!small.mounted()) GTEST_SKIP() << small.why();
  const auto h = files_.create("A:\\SMALL\\OUT.BIN");
  ASSERT_TRUE(h.ok());
  const std::string block = pattern(1000);
  EXPECT_EQ(files_.write(h.value, block.data(), 1000).value, 1000);
  ASSERT_TRUE(files_.seek(h.value, 0, SeekOrigin::START).ok());
  EXPECT_TRUE(files_.write(h.value, nullptr, 0).ok());
  // Someone else takes all the disk has left.
  EXPECT_GT(directWriteCounts(host("SMALL/FILLER.BIN"), 4096, true).size(), 1u);
  const auto full = files_.write(h.value, block.data(), 1000);
  EXPECT_TRUE(full.ok());
  EXPECT_EQ(full.value, 0);
  EXPECT_EQ(files_.close(h.value), DosError::NONE);
  EXPECT_EQ(hostBytes("SMALL/OUT.BIN"), "");
  EXPECT_TRUE(handler_.seen.empty());
}

// The process's file-size limit for one test, with SIGXFSZ ignored so that crossing it is a short
// write and not the end of the process; both put back at the end.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previousAction_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::sigaction(SIGXFSZ, &previousAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  rlimit previous_{};
  struct sigaction previousAction_ {};
  bool set_ = false;
};

TEST_F(HostDosFilesWriteBehind, AFileSizeLimitIsMetAtTheSameByteAsWithDirectWrites) {
  std::vector<std::size_t> expected;
  std::vector<std::size_t> counts;
  {
    FileSizeLimit limit(10'500);
    ASSERT_TRUE(limit.set());
    expected = directWriteCounts(host("DIRECT.BIN"), 1000);
    const auto h = files_.create("A:\\OUT.BIN");
    ASSERT_TRUE(h.ok());
    counts = serviceWriteCounts(files_, h.value, expected.size());
    EXPECT_EQ(files_.close(h.value), DosError::NONE);
  }
  std::vector<std::size_t> limited(10, 1000);
  limited.insert(limited.end(), {500, 0});
  EXPECT_EQ(expected, limited);
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(hostBytes("OUT.BIN")->size(), 10'500u);
}

TEST_F(HostDosFilesWriteBehind, AFailedWriteOutIsReportedByTheNextWriteOrTheClose) {
  const HostFile out{host("OUT.TXT")};
  if (::access("/proc/self/fd", R_OK) != 0) GTEST_SKIP() << "the descriptors cannot be found without /proc/self/fd";
  // Gathers a few bytes and spoils the descriptor behind them.
  auto gatheredAndSpoilt = [&] {
    const auto h = files_.create("A:\\OUT.TXT");
    EXPECT_TRUE(h.ok());
    EXPECT_EQ(files_.write(h.value, "gathered", 8).value, 8);
    EXPECT_TRUE(out.spoilDescriptor());
    return h.value;
  };

  // The close.
  Handle h = gatheredAndSpoilt();
  EXPECT_EQ(files_.close(h), DosError::GENERAL_FAILURE);
  ASSERT_EQ(handler_.seen.size(), 1u);
  EXPECT_EQ(handler_.seen[0].error, DosError::GENERAL_FAILURE);
  EXPECT_FALSE(handler_.seen[0].characterDevice);
  EXPECT_EQ(files_.close(h), DosError::INVALID_HANDLE);
  EXPECT_EQ(hostBytes("OUT.TXT"), "");

  // The next write, after a seek and a read wrote the bytes out: it takes nothing, once.
  h = gatheredAndSpoilt();
  EXPECT_EQ(files_.seek(h, 0, SeekOrigin::START).error, DosError::NONE);
  EXPECT_EQ(readAll(h, 10), "");
  const auto next = files_.write(h, "more", 4);
  EXPECT_EQ(next.error, DosError::GENERAL_FAILURE);
  EXPECT_EQ(next.value, 0);
  EXPECT_EQ(handler_.seen.size(), 2u);
  (void)files_.close(h);  // released whatever it reports: the descriptors below show it
  EXPECT_TRUE(out.descriptors().empty());

  // A handler that leaves by throwing from the close leaves the handle released and closed.
  h = gatheredAndSpoilt();
  handler_.refuse = true;
  EXPECT_THROW((void)files_.close(h), Refusal);
  handler_.refuse = false;
  EXPECT_EQ(files_.close(h), DosError::INVALID_HANDLE);
  EXPECT_TRUE(out.descriptors().empty());
}

// ---- the same file ----

using HostDosFilesSameFile = HostDosFilesTest;

TEST_F(HostDosFilesSameFile, RecognisesLinksAndNoStranger) {
  putHost("list.arc", "records");
  putHost("OTHER.ARC", "records");
  ASSERT_EQ(::link(host("list.arc").c_str(), host("HARD.ARC").c_str()), 0);
  ASSERT_EQ(::symlink("list.arc", host("SOFT.ARC").c_str()), 0);
  struct Case {
    const char* other;
    bool same;
  };
  for (const Case& c : {Case{"A:\\LIST.ARC", true}, Case{"A:\\HARD.ARC", true}, Case{"A:\\SOFT.ARC", true},
                        Case{"A:\\OTHER.ARC", false}, Case{"A:\\MISSING.ARC", false}, Case{"B:\\LIST.ARC", false}}) {
    SCOPED_TRACE(c.other);
    EXPECT_EQ(files_.sameFile("A:\\LIST.ARC", c.other), c.same);
    EXPECT_EQ(files_.sameFile(c.other, "A:\\LIST.ARC"), c.same);
  }
  // Equal paths are one file even when there is none.
  EXPECT_TRUE(files_.sameFile("A:\\MISSING.ARC", "A:\\MISSING.ARC"));
}

// Handles are one file by what they have open, whatever the names are now; a replacement stands
// for the file it is to replace.
TEST_F(HostDosFilesSameFile, TellsOpenHandlesOfOneFileByWhatTheyHaveOpen) {
  putHost("LIST.ARC", "records");
  putHost("OTHER.TXT", "other");
  const auto database = files_.openForReading("A:\\LIST.ARC", Access::READ_WRITE);
  ASSERT_TRUE(database.ok());
  ASSERT_EQ(::rename(host("LIST.ARC").c_str(), host("X.TXT").c_str()), 0);
  ASSERT_EQ(::link(host("X.TXT").c_str(), host("Y.TXT").c_str()), 0);
  for (const char* name : {"A:\\X.TXT", "A:\\Y.TXT"}) {
    SCOPED_TRACE(name);
    const auto listing = files_.open(name, Access::WRITE);
    ASSERT_TRUE(listing.ok());
    EXPECT_TRUE(files_.sameOpenFile(listing.value, database.value));
    EXPECT_TRUE(files_.sameOpenFile(database.value, listing.value));
    EXPECT_EQ(files_.close(listing.value), DosError::NONE);
  }
  ASSERT_EQ(::unlink(host("Y.TXT").c_str()), 0);
  const auto replacement = files_.createReplacement("A:\\X.TXT");
  ASSERT_TRUE(replacement.ok());
  EXPECT_TRUE(files_.sameOpenFile(replacement.value, database.value));
  const auto other = files_.open("A:\\OTHER.TXT", Access::WRITE);
  EXPECT_FALSE(files_.sameOpenFile(other.value, database.value));
  EXPECT_FALSE(files_.sameOpenFile(other.value, 19));
  EXPECT_EQ(files_.close(replacement.value), DosError::NONE);
  EXPECT_EQ(hostBytes("X.TXT"), std::string("records"));
}

// The database's own open: DOS's access modes as open grants them, the host file read alone.
TEST_F(HostDosFilesAccess, OpenForReadingGrantsTheModeButOnlyReads) {
  putHost("LIST.ARC", "records");
  for (const Access access : {Access::READ_WRITE, Access::WRITE, Access::READ}) {
    SCOPED_TRACE(static_cast<int>(access));
    const auto opened = files_.openForReading("A:\\LIST.ARC", access);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(files_.write(opened.value, "x", 1).error, DosError::ACCESS_DENIED);
    EXPECT_EQ(files_.close(opened.value), DosError::NONE);
  }
  EXPECT_EQ(hostBytes("LIST.ARC"), std::string("records"));
  // A file without a write bit is refused for writing as open refuses it, and read.
  ASSERT_EQ(::chmod(host("LIST.ARC").c_str(), 0444), 0);
  EXPECT_EQ(files_.openForReading("A:\\LIST.ARC", Access::READ_WRITE).error, DosError::ACCESS_DENIED);
  EXPECT_EQ(files_.openForReading("A:\\LIST.ARC", Access::WRITE).error, DosError::ACCESS_DENIED);
  const auto read = files_.openForReading("A:\\LIST.ARC", Access::READ);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(readAll(read.value, 100), "records");
  EXPECT_EQ(files_.close(read.value), DosError::NONE);
}

// ---- the replacement ----

using HostDosFilesReplacement = HostDosFilesTest;

// The name must still hold the file that was looked at when the replacement is put in its place:
// a link, another file or a second name put there meanwhile is left as it is, the close fails
// and no temporary file stays.
TEST_F(HostDosFilesReplacement, TakesThePlaceOnlyOfTheFileThatWasLookedAt) {
  struct Case {
    const char* what;
    void (*change)(const std::string& out, const std::string& dir);
    bool replaced;
  };
  const Case cases[] = {
      {"nothing changed", [](const std::string&, const std::string&) {}, true},
      {"the file removed", [](const std::string& out, const std::string&) { ::unlink(out.c_str()); }, true},
      {"a link put in its place", [](const std::string& out, const std::string& dir) {
         ::unlink(out.c_str());
         EXPECT_EQ(::symlink((dir + "/TARGET").c_str(), out.c_str()), 0);
       }, false},
      {"another file put in its place", [](const std::string& out, const std::string& dir) {
         ::rename((dir + "/TARGET").c_str(), out.c_str());
       }, false},
      {"a second name given to it", [](const std::string& out, const std::string& dir) {
         EXPECT_EQ(::link(out.c_str(), (dir + "/SECOND").c_str()), 0);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    putHost("OUT.TXT", "earlier");
    putHost("TARGET", "target");
    ::unlink(host("SECOND").c_str());
    const auto opened = files_.createReplacement("A:\\OUT.TXT");
    ASSERT_TRUE(opened.ok());
    ASSERT_EQ(files_.write(opened.value, "listing", 7).value, 7);
    c.change(host("OUT.TXT"), dir_.path());
    ASSERT_EQ(files_.commitReplacement(opened.value), DosError::NONE);
    const DosError closed = files_.close(opened.value);
    EXPECT_EQ(closed, c.replaced ? DosError::NONE : DosError::ACCESS_DENIED);
    struct stat st {};
    ASSERT_EQ(::lstat(host("OUT.TXT").c_str(), &st), 0);
    EXPECT_EQ(hostBytes("OUT.TXT") == std::string("listing"), c.replaced);
    EXPECT_EQ(hostBytes("TARGET").value_or(hostBytes("OUT.TXT").value_or("")), "target");
    for (const std::string& name : hostNames()) EXPECT_NE(name.rfind(".kavrin-", 0), 0u) << name;
    ::unlink(host("OUT.TXT").c_str());
    ::unlink(host("TARGET").c_str());
  }
}

// Makes this process's opens of a file with no name fail as on a file system that has none
// (EOPNOTSUPP), for good: only for a child that never goes back to the test.
bool refuseUnnamedFiles() {
#if defined(__x86_64__)
  constexpr std::uint32_t ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t ARCH = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  constexpr std::uint32_t UNNAMED = O_TMPFILE & ~O_DIRECTORY;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      // The flags' low word (both machines are little-endian).
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, UNNAMED, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where the host has no file without a name, the replacement has its temporary name from the
// start: one that is never closed goes with the file services and leaves the earlier file as it
// was and nothing beside it; one committed and closed takes its place. Run in a child, which the
// filter that refuses such files stays with.
TEST_F(HostDosFilesReplacement, OneNamedFromTheStartGoesWhenNeverClosed) {
  putHost("OUT.TXT", "earlier");
  const auto temporaries = [this] {
    const std::set<std::string> names = hostNames();
    return std::count_if(names.begin(), names.end(), [](const std::string& name) { return name.rfind(".kavrin-", 0) == 0; });
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!refuseUnnamedFiles()) ::_exit(99);
    {
      HostDosFiles files(dir_.path());
      const auto opened = files.createReplacement("A:\\OUT.TXT");
      if (!opened.ok()) ::_exit(1);
      if (temporaries() != 1) ::_exit(2);
      if (files.write(opened.value, "listing", 7).value != 7) ::_exit(3);
    }
    if (temporaries() != 0) ::_exit(4);
    if (hostBytes("OUT.TXT") != std::string("earlier")) ::_exit(5);
    {
      HostDosFiles files(dir_.path());
      const auto opened = files.createReplacement("A:\\OUT.TXT");
      if (!opened.ok() || files.write(opened.value, "listing", 7).value != 7) ::_exit(6);
      if (files.commitReplacement(opened.value) != DosError::NONE || files.close(opened.value) != DosError::NONE) ::_exit(7);
    }
    if (temporaries() != 0 || hostBytes("OUT.TXT") != std::string("listing")) ::_exit(8);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "no seccomp filter here to refuse files without a name";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}

// ---- errors ----

TEST(HostDosFilesErrorTable, MapsEachErrnoByWhatTheHostWasDoing) {
  struct Case {
    int hostErrno;
    HostOperation operation;
    DosError error;
    bool characterDevice = false;  // the errno says that the file is a device
  };
  using enum HostOperation;
  const Case cases[] = {
      {ENOENT, OTHER, DosError::FILE_NOT_FOUND},
      {ENOTDIR, OTHER, DosError::PATH_NOT_FOUND},
      {ENAMETOOLONG, CREATE, DosError::PATH_NOT_FOUND},
      {ELOOP, OTHER, DosError::PATH_NOT_FOUND},
      {EACCES, OTHER, DosError::ACCESS_DENIED},
      {EPERM, CREATE, DosError::ACCESS_DENIED},
      {EISDIR, OTHER, DosError::ACCESS_DENIED},
      {EMFILE, OTHER, DosError::TOO_MANY_OPEN_FILES},
      {ENFILE, CREATE, DosError::TOO_MANY_OPEN_FILES},
      {ENOMEM, OTHER, DosError::INSUFFICIENT_MEMORY},
      {EROFS, CREATE, DosError::WRITE_PROTECTED},
      {ENXIO, OTHER, DosError::UNKNOWN_UNIT},
      {ENODEV, OTHER, DosError::UNKNOWN_UNIT},
      {ENOMEDIUM, READ_DISK_FILE, DosError::DRIVE_NOT_READY},
      {EAGAIN, OTHER, DosError::DRIVE_NOT_READY},
      {EBUSY, OTHER, DosError::DRIVE_NOT_READY},
      {ETIMEDOUT, OTHER, DosError::DRIVE_NOT_READY},
      {ETXTBSY, OTHER, DosError::SHARING_VIOLATION},
      {EIO, READ_DISK_FILE, DosError::UNKNOWN_MEDIA},
      {EIO, OTHER, DosError::GENERAL_FAILURE},
      {EIO, CREATE, DosError::GENERAL_FAILURE},
      {ENOSPC, CREATE, DosError::CANNOT_MAKE},
      {EDQUOT, CREATE, DosError::CANNOT_MAKE},
      {ENOSPC, OTHER, DosError::GENERAL_FAILURE},
      {EPIPE, OTHER, DosError::GENERAL_FAILURE},
      {EINVAL, READ_DISK_FILE, DosError::GENERAL_FAILURE},
      // A FIFO without a reader, met by an open of its name.
      {ENXIO, OPEN, DosError::DRIVE_NOT_READY, true},
      {ENXIO, OPEN_TO_WRITE, DosError::DRIVE_NOT_READY, true},
      {ENXIO, CREATE, DosError::DRIVE_NOT_READY, true},
      {ENXIO, DEVICE, DosError::DRIVE_NOT_READY},
      {EROFS, OPEN_TO_WRITE, DosError::ACCESS_DENIED},
      {EROFS, OPEN, DosError::WRITE_PROTECTED},
      {EROFS, REPLACE, DosError::WRITE_PROTECTED},
      {EEXIST, REPLACE, DosError::ACCESS_DENIED},
      {EEXIST, CREATE, DosError::GENERAL_FAILURE},
      {EACCES, REPLACE, DosError::ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(std::strerror(c.hostErrno)) + " during " + std::to_string(static_cast<int>(c.operation)));
    const HostFailure failure = hostFailureForErrno(c.hostErrno, c.operation);
    EXPECT_EQ(failure.error, c.error);
    EXPECT_EQ(failure.characterDevice, c.characterDevice);
  }
}

using HostDosFilesCriticalErrors = HostDosFilesTest;

TEST_F(HostDosFilesCriticalErrors, WriteProtectedGoesToTheHandlerWhichMayThrow) {
  TmpfsMount disk(host("RO"), "size=64k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const auto made = files_.create("A:\\RO\\OLD.TXT");
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(files_.close(made.value), DosError::NONE);
  ASSERT_TRUE(disk.makeReadOnly());

  EXPECT_EQ(files_.create("A:\\RO\\NEW.TXT").error, DosError::WRITE_PROTECTED);
  // Opening an existing file for writing is only refused, as DOS refuses a read-only file: the
  // database falls back to reading it.
  EXPECT_EQ(files_.open("A:\\RO\\OLD.TXT", Access::WRITE).error, DosError::ACCESS_DENIED);
  EXPECT_EQ(files_.open("A:\\RO\\OLD.TXT", Access::READ_WRITE).error, DosError::ACCESS_DENIED);
  ASSERT_EQ(handler_.seen.size(), 1u);
  EXPECT_EQ(handler_.seen[0].error, DosError::WRITE_PROTECTED);
  EXPECT_FALSE(handler_.seen[0].characterDevice);
  EXPECT_TRUE(files_.open("A:\\RO\\OLD.TXT", Access::READ).ok());

  // A handler that leaves by throwing leaves no handle taken and the service usable.
  handler_.refuse = true;
  for (int i = 0; i < 30; ++i) EXPECT_THROW((void)files_.create("A:\\RO\\NEW.TXT"), Refusal);
  handler_.refuse = false;
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(files_.open("A:\\RO\\OLD.TXT", Access::READ).ok()) << i;
  EXPECT_EQ(files_.open("A:\\RO\\OLD.TXT", Access::READ).error, DosError::TOO_MANY_OPEN_FILES);
  EXPECT_EQ(files_.extendedError(), DosError::TOO_MANY_OPEN_FILES);
}

// ---- standard handles ----

// Puts `fd` in place of a standard descriptor and puts the original back.
class StandardRedirect {
 public:
  StandardRedirect(int standard, int fd) : standard_(standard), saved_(::dup(standard)) {
    std::fflush(stdout);
    ::dup2(fd, standard);
  }
  ~StandardRedirect() {
    ::dup2(saved_, standard_);
    ::close(saved_);
  }
  StandardRedirect(const StandardRedirect&) = delete;
  StandardRedirect& operator=(const StandardRedirect&) = delete;

 private:
  int standard_;
  int saved_;
};

using HostDosFilesStandard = HostDosFilesTest;

TEST_F(HostDosFilesStandard, OutputIsBufferedAndWrittenOutInOrder) {
  const int out = ::open(host("stdout").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(out, 0);
  const std::string big = pattern(65'535);
  std::string beforeFlush;
  std::string afterFlush;
  std::string afterBig;
  std::uint16_t counted = 0;
  {
    StandardRedirect redirect(STDOUT_FILENO, out);
    HostDosFiles files(dir_.path());
    counted = files.write(STDOUT_HANDLE, "first ", 6).value;
    (void)files.write(STDOUT_HANDLE, "second", 6);  // what came out is judged from the file below
    beforeFlush = hostBytes("stdout").value_or("?");
    files.flushBeforeWait();
    afterFlush = hostBytes("stdout").value_or("?");
    (void)files.write(STDOUT_HANDLE, big.data(), 65'535);
    (void)files.write(STDOUT_HANDLE, big.data(), 65'535);
    afterBig = hostBytes("stdout").value_or("?");
    (void)files.write(STDOUT_HANDLE, "last", 4);
  }  // the destructor writes out the rest
  ::close(out);
  EXPECT_EQ(counted, 6);
  EXPECT_EQ(beforeFlush, "");
  EXPECT_EQ(afterFlush, "first second");
  // Written out as the buffer filled, in order, and not a byte more.
  EXPECT_GT(afterBig.size(), afterFlush.size());
  EXPECT_LT(afterBig.size(), afterFlush.size() + 2 * big.size());
  EXPECT_EQ(afterBig, ("first second" + big + big).substr(0, afterBig.size()));
  EXPECT_EQ(hostBytes("stdout"), "first second" + big + big + "last");
}

// A regular file behind standard output has its space set aside ahead of its bytes, as a disk
// file's gathered bytes do; another file that fills the disk gets that space back and fills at
// the same write and byte as without it, and standard output keeps no space past its bytes.
TEST_F(HostDosFilesStandard, AFileBehindOutputHasSpaceSetAsideUntilTheDiskFills) {
  TmpfsMount small(host("SMALL"), "size=2m");
  if (!small.mounted()) GTEST_SKIP() << small.why();
  const std::string output = pattern(70'000);
  // What the disk takes with standard output's bytes on it and nothing set aside.
  putHost("SMALL/FILLER.BIN", output);
  const std::vector<std::size_t> expected = directWriteCounts(host("SMALL/DIRECT.BIN"), 1000);
  ASSERT_GT(expected.size(), 2u);
  ASSERT_EQ(::unlink(host("SMALL/FILLER.BIN").c_str()), 0);

  const int out = ::open(host("SMALL/stdout").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  const HostFile outFile{host("SMALL/stdout")};
  std::vector<std::size_t> counts;
  {
    StandardRedirect redirect(STDOUT_FILENO, out);
    HostDosFiles files(dir_.path());
    files.setCriticalErrorHandler(&handler_);
    EXPECT_EQ(files.write(STDOUT_HANDLE, output.data(), 35'000).value, 35'000);
    EXPECT_EQ(files.write(STDOUT_HANDLE, output.data() + 35'000, 35'000).value, 35'000);
    files.flushBeforeWait();
    EXPECT_GT(outFile.spareBytes(), 512 * 1024) << "space set aside ahead of standard output";
    const auto h = files.create("A:\\SMALL\\FULL.BIN");
    ASSERT_TRUE(h.ok());
    counts = serviceWriteCounts(files, h.value, expected.size());
    EXPECT_EQ(files.close(h.value), DosError::NONE);
    EXPECT_EQ(outFile.spareBytes(), 0);
  }
  ::close(out);
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(hostBytes("SMALL/stdout"), output);
  EXPECT_EQ(outFile.spareBytes(), 0);
  EXPECT_TRUE(handler_.seen.empty());
}

TEST_F(HostDosFilesStandard, AClosedPipeBehindOutputDoesNotEndTheProcess) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  struct sigaction byDefault {};
  struct sigaction previous {};
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &byDefault, &previous);
  sigset_t before;
  sigemptyset(&before);
  pthread_sigmask(SIG_BLOCK, nullptr, &before);
  std::uint16_t counted = 0;
  {
    // The service holds SIGPIPE for as long as it lasts, and takes back what its writes raised.
    platform::HostDosFiles files(dir_.path());
    StandardRedirect redirect(STDOUT_FILENO, ends[1]);
    counted = files.write(STDOUT_HANDLE, "lost", 4).value;
    files.flushBeforeWait();
    counted = static_cast<std::uint16_t>(counted + files.write(STDOUT_HANDLE, "more", 4).value);
    files.flushBeforeWait();
  }
  ::close(ends[1]);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  sigset_t blocked;
  sigemptyset(&blocked);
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  ::sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(counted, 8);
  // The signal the writes raised was taken back, and the mask is as it was.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_EQ(sigismember(&blocked, SIGPIPE), sigismember(&before, SIGPIPE));
}

TEST_F(HostDosFilesStandard, ConsolesAreToldFromRedirectedHandles) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  const bool haveTerminal = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0;
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  struct Case {
    std::string name;
    int fd;
    std::uint16_t input;
    std::uint16_t output;
  };
  std::vector<Case> cases = {
      {"pipe", pipeEnds[0], 0x0000, 0x0000},
      {"file", ::open(host("plain").c_str(), O_CREAT | O_RDWR, 0644), 0x0000, 0x0000},
      {"/dev/null", ::open("/dev/null", O_RDWR), 0x0080, 0x0080},
  };
  if (haveTerminal) cases.push_back({"terminal", ::open(::ptsname(master), O_RDWR | O_NOCTTY), 0x0081, 0x0082});
  for (const Case& c : cases) {
    std::uint16_t input = 0xFFFF;
    std::uint16_t output = 0xFFFF;
    {
      StandardRedirect in(STDIN_FILENO, c.fd);
      StandardRedirect out(STDOUT_FILENO, c.fd);
      input = files_.deviceInformation(STDIN_HANDLE).value;
      output = files_.deviceInformation(STDOUT_HANDLE).value;
    }
    EXPECT_EQ(input, c.input) << c.name;
    EXPECT_EQ(output, c.output) << c.name;
    if (c.fd != pipeEnds[0]) ::close(c.fd);
  }
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  if (master >= 0) ::close(master);

  // Opened by name: a disk file, and a device node in the directory (a link to /dev/null would
  // lead outside A:).
  if (::mknod(host("NUL").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) GTEST_SKIP() << "no device node can be made here";
  const auto disk = files_.create("A:\\LISTING.TXT");
  const auto device = files_.open("A:\\NUL", Access::WRITE);
  ASSERT_TRUE(disk.ok() && device.ok());
  EXPECT_EQ(files_.deviceInformation(disk.value).value, 0x0000);
  EXPECT_EQ(files_.deviceInformation(device.value).value, 0x0080);
  EXPECT_EQ(files_.setDeviceInformation(device.value, 0x00A0), DosError::NONE);
  EXPECT_EQ(files_.deviceInformation(device.value).value, 0x00A0);
  EXPECT_EQ(files_.write(device.value, "abc", 3).value, 3);
}

TEST_F(HostDosFilesStandard, InputIsReadToItsEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::write(ends[1], "NAME\n", 5), 5);
  ::close(ends[1]);
  std::string got;
  std::uint16_t atEnd = 0xFFFF;
  {
    StandardRedirect in(STDIN_FILENO, ends[0]);
    char c = 0;
    while (got.size() < 10 && files_.read(STDIN_HANDLE, &c, 1).value == 1) got += c;
    atEnd = files_.read(STDIN_HANDLE, &c, 1).value;
  }
  ::close(ends[0]);
  EXPECT_EQ(got, "NAME\n");
  EXPECT_EQ(atEnd, 0);
}

}  // namespace
}  // namespace kavrin::platform
