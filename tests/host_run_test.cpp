// Whole runs on the host's own files: links to LIST.ARC under other names, and a disk that
// really fills up (a tiny tmpfs, where the test may mount one).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "conversion/messages.hpp"
#include "platform/host/files/host_dos_files.hpp"
#include "temp_directory.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using platform::TempDirectory;
using platform::TmpfsMount;

// The host's files with the standard handles of a console, whatever the test process's are.
class ConsoleHandles final : public platform::DosFileService {
 public:
  explicit ConsoleHandles(platform::DosFileService& inner) : inner_(inner) {}
  char currentDrive() override { return inner_.currentDrive(); }
  platform::DosResult<std::string> currentDirectory(char d) override { return inner_.currentDirectory(d); }
  bool driveExists(char d) override { return inner_.driveExists(d); }
  platform::DosResult<platform::Handle> open(std::string_view p, platform::Access a) override { return inner_.open(p, a); }
  platform::DosResult<platform::Handle> openForReading(std::string_view p, platform::Access a) override {
    return inner_.openForReading(p, a);
  }
  platform::DosResult<platform::Handle> create(std::string_view p) override { return inner_.create(p); }
  platform::DosResult<std::uint16_t> read(platform::Handle h, char* b, std::uint16_t n) override {
    return h == platform::STDIN_HANDLE ? platform::DosResult<std::uint16_t>{0, {}} : inner_.read(h, b, n);
  }
  platform::DosResult<std::uint16_t> write(platform::Handle h, const char* b, std::uint16_t n) override {
    return h == platform::STDOUT_HANDLE ? platform::DosResult<std::uint16_t>{n, {}} : inner_.write(h, b, n);
  }
  platform::DosResult<std::uint32_t> seek(platform::Handle h, std::int32_t o, platform::SeekOrigin s) override {
    return inner_.seek(h, o, s);
  }
  platform::DosError close(platform::Handle h) override { return inner_.close(h); }
  platform::DosResult<std::uint16_t> deviceInformation(platform::Handle h) override {
    if (h == platform::STDIN_HANDLE) return {0x0081, {}};
    if (h == platform::STDOUT_HANDLE) return {0x0082, {}};
    return inner_.deviceInformation(h);
  }
  platform::DosError setDeviceInformation(platform::Handle h, std::uint16_t i) override { return inner_.setDeviceInformation(h, i); }
  platform::DosError extendedError() override { return inner_.extendedError(); }
  bool sameFile(std::string_view a, std::string_view b) override { return inner_.sameFile(a, b); }
  bool sameOpenFile(platform::Handle a, platform::Handle b) override { return inner_.sameOpenFile(a, b); }
  platform::DosResult<platform::Handle> createReplacement(std::string_view p) override { return inner_.createReplacement(p); }
  platform::DosError commitReplacement(platform::Handle h) override { return inner_.commitReplacement(h); }
  void setCriticalErrorHandler(platform::CriticalErrorHandler* h) override { inner_.setCriticalErrorHandler(h); }
  platform::CriticalErrorHandler* criticalErrorHandler() const override { return inner_.criticalErrorHandler(); }

 private:
  platform::DosFileService& inner_;
};

// The host's files in `root`, with console handles, scripted keys and a fixed clock.
struct HostPlatform {
  explicit HostPlatform(const std::string& root) : disk(root) {}
  platform::HostDosFiles disk;
  ConsoleHandles files{disk};
  FixedClock clock;
  ScriptedHost host;
};

// A whole kavrin over the host's files.
struct HostTool : HostPlatform, Kavrin {
  explicit HostTool(const std::string& root) : HostPlatform(root), Kavrin(files, clock, host) {}
};

using platform::hostFileBytes;
using platform::putHostFile;

std::string database(int records) {
  std::string db;
  for (int i = 1; i <= records; ++i) db += record("FILE" + std::to_string(i) + ".LZH", std::to_string(i), "93-01-02", "USER01", "subject " + std::to_string(i));
  return db;
}

TEST(HostRun, WritesTheListingUnderItsUpperCaseName) {
  TempDirectory dir;
  putHostFile(dir.path() + "/list.arc", database(3));  // any letter case
  HostTool tool(dir.path());
  tool.host.type("out.txt\r");
  ASSERT_EQ(tool.run(), 0);
  const std::string listing = hostFileBytes(dir.path() + "/OUT.TXT");
  EXPECT_EQ(listing.substr(0, 2), "\r\n");
  EXPECT_NE(listing.find("FILE3.LZH    : 3      : 93-01-02 : USER01 : subject 3\r\n\r\n"), std::string::npos);
  EXPECT_EQ(hostFileBytes(dir.path() + "/list.arc"), database(3));
}

TEST(HostRun, RefusesLinksToTheDatabase) {
  for (const bool symbolic : {false, true}) {
    TempDirectory dir;
    const std::string db = dir.path() + "/LIST.ARC";
    putHostFile(db, database(2));
    const std::string link = dir.path() + "/OTHER.TXT";
    ASSERT_EQ(symbolic ? ::symlink("LIST.ARC", link.c_str()) : ::link(db.c_str(), link.c_str()), 0);
    HostTool tool(dir.path());
    tool.host.type("other.txt\r");
    EXPECT_EQ(tool.run(), 1);  // a failure route
    EXPECT_EQ(tool.row(7), std::string(conversion::MSG_BAD_NAME)) << symbolic;
    EXPECT_EQ(hostFileBytes(db), database(2)) << symbolic;
  }
}

TEST(HostRun, ADatabaseOf2GiBOrMoreFailsAtItsLength) {
  TempDirectory dir;
  const std::string db = dir.path() + "/LIST.ARC";
  putHostFile(db, database(1));
  ASSERT_EQ(::truncate(db.c_str(), off_t{1} << 31), 0);  // sparse: no disk space used
  HostTool tool(dir.path());
  EXPECT_EQ(tool.run(), 1);  // a failure route
  // The length does not fit in 32 signed bits: no prompt, the write failure instead of a wrapped count.
  EXPECT_EQ(tool.row(5), "");
  EXPECT_EQ(tool.row(6), std::string(conversion::MSG_WRITE_FAILED));
  struct stat st {};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, off_t{1} << 31);
}

TEST(HostRun, FullDiskKeepsWhatTheDiskTook) {
  TempDirectory dir;
  const std::string disk = dir.path() + "/disk";
  TmpfsMount mount(disk, "size=560k");
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  const std::string db = database(2000);  // 512,000 bytes: the listing finds about 60 KiB free
  putHostFile(disk + "/LIST.ARC", db);

  Tool expected;  // the same run on a disk with room to spare
  expected.files.put("A:\\LIST.ARC", db);
  expected.host.type("out.txt\r");
  ASSERT_EQ(expected.run(), 0);
  const std::string whole = expected.files.bytesOf("A:\\OUT.TXT");

  HostTool tool(disk);
  tool.host.type("out.txt\r");
  EXPECT_EQ(tool.run(), 1);  // a failure route
  const std::string listing = hostFileBytes(disk + "/OUT.TXT");
  EXPECT_GT(listing.size(), 0u);
  EXPECT_LT(listing.size(), whole.size());
  EXPECT_EQ(listing, whole.substr(0, listing.size()));
  EXPECT_EQ(tool.row(8), std::string(conversion::MSG_WRITE_FAILED));
  EXPECT_EQ(hostFileBytes(disk + "/LIST.ARC"), db);
}

TEST(HostRun, ADatabaseOnAReadOnlyFileSystemIsRead) {
  TempDirectory dir;
  const std::string disk = dir.path() + "/ro";
  TmpfsMount mount(disk, "size=64k");
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  putHostFile(disk + "/LIST.ARC", database(3));
  ASSERT_TRUE(mount.makeReadOnly());
  // The database is reached through a link that stays inside A:; the listing lands beside it.
  ASSERT_EQ(::symlink("ro/LIST.ARC", (dir.path() + "/LIST.ARC").c_str()), 0);
  HostTool tool(dir.path());
  tool.host.type("out.txt\r");
  ASSERT_EQ(tool.run(), 0);
  EXPECT_EQ(tool.row(9), "OUT.TXT" + std::string(conversion::MSG_WRITTEN));
  EXPECT_NE(hostFileBytes(dir.path() + "/OUT.TXT").find("FILE3.LZH"), std::string::npos);
  EXPECT_EQ(hostFileBytes(disk + "/LIST.ARC"), database(3));
}

// The names in a directory, for what a run left behind.
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

mode_t permissionsOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// An earlier file of the listing's name: replaced by a complete listing with its permission bits
// kept, and left byte for byte as it was by a run that ends early.
TEST(HostRun, ReplacesAnEarlierListingOnlyWithACompleteOne) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped in the record loop" : "a complete run");
    TempDirectory dir;
    putHostFile(dir.path() + "/LIST.ARC", database(3000));
    const std::string out = dir.path() + "/OUT.TXT";
    const std::string earlier(100'000, 'x');
    putHostFile(out, earlier);
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    HostTool tool(dir.path());
    tool.host.type("out.txt\r");
    if (stopped) {
      auto pressed = std::make_shared<bool>(false);
      tool.host.onPoll = [&tool, pressed](platform::Keyboard& keyboard) {
        if (*pressed) {
          keyboard.press(platform::KeyEvent::character("k"));  // for the key prompt
        } else if (tool.row(7).substr(0, 4) == "FILE") {
          keyboard.press(platform::KeyEvent::key(platform::SCAN_STOP));
          *pressed = true;
        }
      };
    }
    EXPECT_EQ(tool.run(), stopped ? 130 : 0);
    const std::string listing = hostFileBytes(out);
    if (stopped) {
      EXPECT_TRUE(listing == earlier) << listing.substr(0, 200);
    } else {
      EXPECT_NE(listing.find("FILE3000.LZH : 3000   : 93-01-02 : USER01 : subject 3000\r\n\r\n"), std::string::npos);
    }
    EXPECT_EQ(permissionsOf(out), 0640u);
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"LIST.ARC", "OUT.TXT"}));
  }
}

// A file with a second name is written in place, so that both names still show the one listing.
TEST(HostRun, WritesAnEarlierListingWithASecondNameInPlace) {
  TempDirectory dir;
  putHostFile(dir.path() + "/LIST.ARC", database(3));
  const std::string out = dir.path() + "/OUT.TXT";
  putHostFile(out, std::string(5000, 'x'));
  ASSERT_EQ(::link(out.c_str(), (dir.path() + "/SAME.TXT").c_str()), 0);
  HostTool tool(dir.path());
  tool.host.type("out.txt\r");
  ASSERT_EQ(tool.run(), 0);
  EXPECT_NE(hostFileBytes(out).find("FILE3.LZH"), std::string::npos);
  EXPECT_EQ(hostFileBytes(dir.path() + "/SAME.TXT"), hostFileBytes(out));
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"LIST.ARC", "OUT.TXT", "SAME.TXT"}));
}

}  // namespace
}  // namespace kavrin::testing
