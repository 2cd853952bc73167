// The real binary writing over an earlier listing, and reading LIST.ARC, as a shared machine
// would have it: files of another user with ACLs, extended attributes and setuid bits, a sticky
// directory shared by two users (where the test runs as root, two owners whose ids no account of
// the machine has, so that nothing is made for them), faults that no file
// system gives on demand (strace injects them), signals at the rename, and a database renamed
// or linked to the typed name while the prompt is up. Each run checks that what kavrin reports
// (status and closing message) is what happened to the files, and that no temporary file stays.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "binary_run.hpp"
#include "conversion/messages.hpp"
#include "frame/frame.hpp"
#include "temp_directory.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using platform::hostFileBytes;
using platform::putHostFile;
using platform::TempDirectory;

const std::string PROMPT_SHOWN = "出力しますか:";

std::string database(int records) {
  std::string db;
  for (int i = 1; i <= records; ++i) db += record("FILE" + std::to_string(i) + ".LZH", "  1234", "93-01-02", "USER01", "subject");
  return db;
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

bool hasStrace() { return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0; }

// strace with `fault` injected into the calls of `calls` ("renameat", "fchmod,fchown").
std::vector<std::string> straceInjecting(const std::string& calls, const std::string& fault) {
  return {"strace", "-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e", "inject=" + calls + ":" + fault};
}

// Names in `dir` that a replacement would have left.
std::vector<std::string> temporaryNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".kavrin-", 0) == 0) names.push_back(name);
  }
  return names;
}

struct Facts {
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

Facts factsOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

// The listing of database(records) is in the file, to its last line and tail.
bool listed(const std::string& path, int records) {
  std::string name = "FILE" + std::to_string(records) + ".LZH";
  name.resize(12, ' ');
  return contains(hostFileBytes(path), name + " :   1234 : 93-01-02 : USER01 : subject\r\n\r\n");
}

std::string writtenMessage(const std::string& name) { return name + std::string(conversion::MSG_WRITTEN); }

// A run without a terminal that types `name`; its status, and its standard output.
struct Ended {
  std::optional<int> status;
  std::string output;
};

// A run without a terminal that types `name`, under `under`. The leak check of a sanitized build
// cannot work under ptrace, and is left out there.
Launch typing(const std::string& dir, const std::string& name, std::vector<std::string> under) {
  Launch launch = typingName(dir, name);
  launch.under = std::move(under);
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  launch.environment.emplace_back("ASAN_OPTIONS", std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0");
  return launch;
}

Ended runTyping(const std::string& dir, const std::string& name, std::vector<std::string> under = {}) {
  BinaryRun run(typing(dir, name, std::move(under)));
  Ended ended;
  if (!run.started()) return ended;
  ended.status = run.endStatus(20000);
  ended.output = hostFileBytes(dir + "/stdout");
  return ended;
}

bool exitedWith(const std::optional<int>& status, int code) {
  return status.has_value() && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// Another owner of files, by number alone: root gives files to it and runs the binary as it,
// and the machine's accounts stay as they were.
struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The first id from `from` on that is no account's user id and no group's id, as both the user
// and the group id of an owner.
std::optional<User> idsOfNoAccount(uid_t from) {
  for (uid_t id = from; id < from + 1000; ++id) {
    if (::getpwuid(id) == nullptr && ::getgrgid(static_cast<gid_t>(id)) == nullptr) return User{id, static_cast<gid_t>(id)};
  }
  return std::nullopt;
}

// Past the ids that systems give the accounts of people, below the 16-bit overflow id; an id that
// an account has there all the same is passed over.
constexpr uid_t OTHER_OWNERS_FROM = 61'000;

#define NEED_TWO_USERS(alice, bob)                                                                      \
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to two other owners";                 \
  const std::optional<User> alice = idsOfNoAccount(OTHER_OWNERS_FROM);                                  \
  const std::optional<User> bob = alice ? idsOfNoAccount(alice->uid + 1) : std::nullopt;               \
  if (!(alice) || !(bob)) GTEST_SKIP() << "no two free ids from " << OTHER_OWNERS_FROM << " on"

// The words that run the binary as `user`, with no other group.
std::vector<std::string> asUser(const User& user) {
  return {"setpriv", "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid), "--clear-groups"};
}

// An access ACL that gives `uid` read and write besides the owner (a POSIX ACL as the kernel
// stores it: version 2, then tag, permissions and id of each entry in tag order).
std::string aclGiving(uid_t uid) {
  std::string bytes;
  const auto put32 = [&bytes](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    bytes.append(reinterpret_cast<const char*>(&tag), 2);
    bytes.append(reinterpret_cast<const char*>(&perm), 2);
    put32(id);
  };
  put32(2);
  entry(0x01, 6, 0xFFFFFFFF);  // the owner
  entry(0x02, 6, uid);         // the named user
  entry(0x04, 6, 0xFFFFFFFF);  // the owning group
  entry(0x10, 6, 0xFFFFFFFF);  // the mask
  entry(0x20, 4, 0xFFFFFFFF);  // others
  return bytes;
}

std::string attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
  return n < 0 ? std::string() : std::string(value, static_cast<std::size_t>(n));
}

// True once `job` or a child of it (under strace) has a file open in `dir` that has no name there.
bool waitForUnnamedFile(pid_t job, const std::string& dir) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const std::string children = "/proc/" + std::to_string(job) + "/task/" + std::to_string(job) + "/children";
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream pids(std::to_string(job) + " " + hostFileBytes(children));
    for (std::string pid; pids >> pid;) {
      std::error_code error;
      for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.rfind(dir + "/#", 0) == 0 && contains(target, "(deleted)")) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// ---- whose file it stays ----

// Root writing over alice's files: each ends as alice's file with the new listing, her group and
// rights, every ACL and attribute kept, and never a setuid bit. A file that a new one could not
// be made like is written in place (the same inode).
TEST(ReplacementOfAnotherUsersFile, KeepsOwnerGroupRightsAndAttributes) {
  NEED_TWO_USERS(alice, bob);
  struct Case {
    const char* name;
    mode_t mode;
    const char* attributeName;  // set on the file before the run, or null
    bool inPlace;
    mode_t modeAfter;
  };
  const Case cases[] = {
      {"PLAIN.TXT", 0664, nullptr, false, 0664},
      {"SUID.TXT", 06755, nullptr, false, 0755},
      {"MINE.TXT", 0664, "system.posix_acl_access", true, 0664},
      {"NOTE.TXT", 0640, "user.note", true, 0640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory dir;
    putHostFile(dir.path() + "/LIST.ARC", database(30));
    const std::string out = dir.path() + "/" + c.name;
    putHostFile(out, std::string(100'000, 'x'));
    ASSERT_EQ(::chown(out.c_str(), alice->uid, alice->gid), 0);
    ASSERT_EQ(::chmod(out.c_str(), c.mode), 0);
    const std::string value = c.attributeName == nullptr ? std::string()
                              : std::string(c.attributeName).rfind("system.", 0) == 0 ? aclGiving(bob->uid)
                                                                                     : std::string("kept");
    if (c.attributeName != nullptr && ::lsetxattr(out.c_str(), c.attributeName, value.data(), value.size(), 0) != 0) {
      GTEST_SKIP() << "the file system takes no " << c.attributeName << ": " << std::strerror(errno);
    }
    const Facts before = factsOf(out);
    const Ended ended = runTyping(dir.path(), c.name);
    EXPECT_TRUE(exitedWith(ended.status, 0));
    EXPECT_TRUE(contains(ended.output, writtenMessage(c.name)));
    EXPECT_TRUE(listed(out, 30));
    const Facts after = factsOf(out);
    EXPECT_EQ(after.owner, alice->uid);
    EXPECT_EQ(after.group, alice->gid);
    EXPECT_EQ(after.mode, c.modeAfter) << std::oct << after.mode;
    EXPECT_EQ(after.inode == before.inode, c.inPlace);
    if (c.attributeName != nullptr) {
      EXPECT_EQ(attribute(out, c.attributeName), value);
    }
    EXPECT_TRUE(temporaryNames(dir.path()).empty());
  }
}

// A directory whose default ACL names a user who may not read the earlier listing: the new file
// inherits an access ACL of its own, which goes before the new file takes the old one's place
// with its mode, so the user reads the listing no more than the file it replaces. Where the ACL
// cannot be removed, the old file is written in place, which keeps them out as well.
TEST(ReplacementInADirectoryWithADefaultAcl, GivesNobodyAccessTheOldFileDidNotGive) {
  const std::optional<User> stranger = idsOfNoAccount(OTHER_OWNERS_FROM);
  if (!stranger) GTEST_SKIP() << "no free id from " << OTHER_OWNERS_FROM << " on";
  struct Case {
    const char* name;
    bool removalFails;
  };
  for (const Case& c : {Case{"removed", false}, Case{"not removable", true}}) {
    SCOPED_TRACE(c.name);
    if (c.removalFails && !hasStrace()) {
      std::cout << "[  NOTE    ] a removal that fails: strace is not there (or may not trace) to make it fail\n";
      continue;
    }
    TempDirectory dir;
    putHostFile(dir.path() + "/LIST.ARC", database(30));
    const std::string out = dir.path() + "/LIST.TXT";
    putHostFile(out, "secret\n");
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    const std::string setfacl = "setfacl -d -m u:" + std::to_string(stranger->uid) + ":rwx " + dir.path() + " >/dev/null 2>&1";
    if (std::system(setfacl.c_str()) != 0) {
      GTEST_SKIP() << "no default ACL in " << dir.path() << ": needs setfacl (the acl package) and a file system with ACLs";
    }
    const Facts before = factsOf(out);
    const Ended ended = runTyping(dir.path(), "LIST.TXT", c.removalFails ? straceInjecting("fremovexattr", "error=EPERM")
                                                                        : std::vector<std::string>{});
    EXPECT_TRUE(exitedWith(ended.status, 0));
    EXPECT_TRUE(listed(out, 30));
    const Facts after = factsOf(out);
    EXPECT_EQ(after.inode == before.inode, c.removalFails);
    EXPECT_EQ(after.mode, 0640u) << std::oct << after.mode;
    EXPECT_EQ(attribute(out, "system.posix_acl_access"), "");
    EXPECT_TRUE(temporaryNames(dir.path()).empty());
  }
}

// Root writing its listing in place (through a second hard link, or a link to a file in the
// directory) over a root-owned file with setuid or setgid: the bits go as the kernel takes them
// from any other writer, setgid only where the group may execute.
TEST(InPlaceWriteByRoot, ClearsSetuidAndSetgidAsForAnyOtherWriter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: for any other writer the kernel clears the bits itself";
  struct Case {
    bool symbolic;
    mode_t mode;
    mode_t modeAfter;
  };
  const Case cases[] = {
      {false, 04755, 0755},
      {true, 04755, 0755},
      {false, 06775, 0775},
      {true, 02745, 02745},  // setgid with no group execute: no privilege, and the kernel keeps it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.symbolic ? "symbolic link, " : "hard link, ") + std::to_string(c.mode));
    TempDirectory dir;
    putHostFile(dir.path() + "/LIST.ARC", database(30));
    const std::string file = dir.path() + "/SUID";
    const std::string link = dir.path() + "/LINK.TXT";
    putHostFile(file, std::string(100'000, 'x'));
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    ASSERT_EQ(c.symbolic ? ::symlink("SUID", link.c_str()) : ::link(file.c_str(), link.c_str()), 0);
    const Facts before = factsOf(file);
    const Ended ended = runTyping(dir.path(), "LINK.TXT");
    EXPECT_TRUE(exitedWith(ended.status, 0));
    EXPECT_TRUE(listed(file, 30));
    const Facts after = factsOf(file);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mode, c.modeAfter) << std::oct << after.mode;
  }
}

// Bob writing over alice's world-writable file in a sticky directory, where he may not rename
// over it: decided before writing, so his listing goes into her file, and the run succeeds.
TEST(ReplacementOfAnotherUsersFile, AStickyDirectoryGetsTheListingInPlace) {
  NEED_TWO_USERS(alice, bob);
  TempDirectory top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string shared = top.path() + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  putHostFile(shared + "/LIST.ARC", database(30));
  const std::string out = shared + "/SHARED.TXT";
  putHostFile(out, std::string(100'000, 'x'));
  ASSERT_EQ(::chown(out.c_str(), alice->uid, alice->gid), 0);
  ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
  const Facts before = factsOf(out);
  const Ended ended = runTyping(shared, "SHARED.TXT", asUser(*bob));
  if (exitedWith(ended.status, 127)) GTEST_SKIP() << "setpriv or the binary is out of reach";
  EXPECT_TRUE(exitedWith(ended.status, 0)) << ended.output;
  EXPECT_TRUE(contains(ended.output, writtenMessage("SHARED.TXT")));
  EXPECT_TRUE(listed(out, 30));
  const Facts after = factsOf(out);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.owner, alice->uid);
  EXPECT_EQ(after.mode, 0666u);
  EXPECT_TRUE(temporaryNames(shared).empty());
}

// A new file that cannot take the old one's rights or owner would change them: the old file is
// written in place instead, with its rights as they were, and the run succeeds.
TEST(ReplacementFaults, ANewFileThatCannotTakeTheRightsIsNotUsed) {
  if (!hasStrace()) GTEST_SKIP() << "strace is not there (or may not trace) to make fchmod and fchown fail";
  const std::optional<User> alice = ::geteuid() == 0 ? idsOfNoAccount(OTHER_OWNERS_FROM) : std::nullopt;
  struct Case {
    const char* call;
    bool othersFile;
  };
  for (const Case& c : {Case{"fchmod", false}, Case{"fchown", true}}) {
    SCOPED_TRACE(c.call);
    if (c.othersFile && !alice) {
      std::cout << "[  NOTE    ] fchown: needs root, to give the file to another owner\n";
      continue;
    }
    TempDirectory dir;
    putHostFile(dir.path() + "/LIST.ARC", database(30));
    const std::string out = dir.path() + "/OUT.TXT";
    putHostFile(out, std::string(100'000, 'x'));
    ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
    if (c.othersFile) {
      ASSERT_EQ(::chown(out.c_str(), alice->uid, alice->gid), 0);
    }
    const Facts before = factsOf(out);
    const Ended ended = runTyping(dir.path(), "OUT.TXT", straceInjecting(c.call, "error=EPERM"));
    EXPECT_TRUE(exitedWith(ended.status, 0));
    EXPECT_TRUE(listed(out, 30));
    const Facts after = factsOf(out);
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mode, 0640u) << std::oct << after.mode;
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_TRUE(temporaryNames(dir.path()).empty());
  }
}

// ---- what a run that ends reports ----

// A stop signal that comes while the listing takes the earlier file's place: the listing is
// written, the run says so and ends with 0. One that comes at the first step of making the
// replacement ends the run there: the earlier file stays.
TEST(ReplacementFaults, AStopAtTheCommitReportsTheListingWritten) {
  if (!hasStrace()) GTEST_SKIP() << "strace is not there (or may not trace) to send a signal at a call";
  struct Case {
    const char* call;
    bool written;
  };
  for (const Case& c : {Case{"linkat", true}, Case{"renameat", true}, Case{"fchmod", false}}) {
    SCOPED_TRACE(c.call);
    TempDirectory dir;
    putHostFile(dir.path() + "/LIST.ARC", database(300));
    const std::string out = dir.path() + "/OUT.TXT";
    const std::string earlier(100'000, 'x');
    putHostFile(out, earlier);
    const Ended ended = runTyping(dir.path(), "OUT.TXT", straceInjecting(c.call, "signal=TERM"));
    if (c.written) {
      EXPECT_TRUE(exitedWith(ended.status, 0));
      EXPECT_TRUE(contains(ended.output, writtenMessage("OUT.TXT")));
      EXPECT_FALSE(contains(ended.output, frame::MSG_BREAK));
      EXPECT_TRUE(listed(out, 300));
    } else {
      EXPECT_TRUE(exitedWith(ended.status, 128 + SIGTERM));
      EXPECT_TRUE(contains(ended.output, frame::MSG_BREAK));
      EXPECT_TRUE(hostFileBytes(out) == earlier);
    }
    EXPECT_TRUE(temporaryNames(dir.path()).empty());
  }
}

// A fatal signal that kavrin catches, at the moment the listing has its temporary name (right
// after the link, at the rename), ends the process with that signal and leaves no temporary file.
TEST(ReplacementFaults, AFatalSignalAtTheCommitLeavesNoTemporaryFile) {
  if (!hasStrace()) GTEST_SKIP() << "strace is not there (or may not trace) to send a signal at a call";
  for (const char* call : {"linkat", "renameat"}) {
    for (const char* signal : {"USR1", "QUIT", "ALRM", "USR2", "XCPU"}) {
      SCOPED_TRACE(std::string(call) + " SIG" + signal);
      TempDirectory dir;
      putHostFile(dir.path() + "/LIST.ARC", database(30));
      putHostFile(dir.path() + "/OUT.TXT", std::string(100'000, 'x'));
      const Ended ended = runTyping(dir.path(), "OUT.TXT", straceInjecting(call, std::string("signal=") + signal));
      ASSERT_TRUE(ended.status.has_value());
      EXPECT_TRUE(WIFSIGNALED(*ended.status));
      EXPECT_TRUE(temporaryNames(dir.path()).empty());
    }
  }
}

// A signal during the record loop, SIGKILL too: the earlier file as it was, nothing beside it.
// Nobody reads the standard output that the progress rows go to, so the loop is held there.
TEST(ReplacementFaults, ASignalInTheRecordLoopLeavesTheEarlierFileAlone) {
  for (const int signal : {SIGUSR1, SIGQUIT, SIGALRM, SIGUSR2, SIGXCPU, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    TempDirectory dir;
    putHostFile(dir.path() + "/LIST.ARC", database(20000));
    const std::string out = dir.path() + "/OUT.TXT";
    const std::string earlier(100'000, 'x');
    putHostFile(out, earlier);
    Launch launch;
    launch.dir = dir.path();
    launch.input = Launch::Input::BYTES;
    launch.inputBytes = "OUT.TXT\r";
    launch.output = Launch::Output::UNREAD_PIPE;
    BinaryRun run(launch);
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(waitForUnnamedFile(run.pid(), dir.path()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(::kill(run.pid(), signal), 0);
    const auto status = run.endStatus();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal);
    EXPECT_TRUE(hostFileBytes(out) == earlier);
    EXPECT_TRUE(temporaryNames(dir.path()).empty());
  }
}

// Bob's directory made read-only while his listing is written (held at the link for a second):
// the run fails, his earlier file stays, and no complete listing is left under another name.
TEST(ReplacementFaults, ADirectoryMadeReadOnlyMidRunLeavesNothingBehind) {
  NEED_TWO_USERS(alice, bob);
  if (!hasStrace()) GTEST_SKIP() << "strace is not there (or may not trace) to hold the run at the link";
  TempDirectory top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string dir = top.path() + "/bobs";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  putHostFile(dir + "/LIST.ARC", database(3000));
  const std::string out = dir + "/OUT.TXT";
  const std::string earlier(100'000, 'x');
  putHostFile(out, earlier);
  putHostFile(dir + "/stdout", "");
  putHostFile(dir + "/stderr", "");
  for (const char* name : {"", "/OUT.TXT", "/stdout", "/stderr"}) ASSERT_EQ(::chown((dir + name).c_str(), bob->uid, bob->gid), 0);
  std::vector<std::string> under = straceInjecting("linkat", "delay_enter=1500000");
  const std::vector<std::string> bobsWords = asUser(*bob);
  under.insert(under.end(), bobsWords.begin(), bobsWords.end());
  BinaryRun run(typing(dir, "OUT.TXT", under));
  ASSERT_TRUE(run.started());
  // Once the replacement is made (a file without a name in the directory, open in kavrin, strace's
  // child), the directory is made read-only; the run is held at the link meanwhile.
  EXPECT_TRUE(waitForUnnamedFile(run.pid(), dir));
  ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
  const auto status = run.endStatus(20000);
  ::chmod(dir.c_str(), 0755);
  if (exitedWith(status, 127)) GTEST_SKIP() << "setpriv or the binary is out of reach";
  EXPECT_TRUE(exitedWith(status, 1));
  EXPECT_TRUE(contains(hostFileBytes(dir + "/stdout"), conversion::MSG_WRITE_FAILED));
  EXPECT_TRUE(hostFileBytes(out) == earlier);
  EXPECT_TRUE(temporaryNames(dir).empty());
}

// The earlier file swapped for a link to a program while the listing is written (the run held at
// the link for a second): the link is left as it is, the program too, and the run fails.
TEST(ReplacementFaults, ALinkSwappedInMidRunIsLeftAlone) {
  if (!hasStrace()) GTEST_SKIP() << "strace is not there (or may not trace) to hold the run at the link";
  TempDirectory dir;
  putHostFile(dir.path() + "/LIST.ARC", database(3000));
  const std::string out = dir.path() + "/OUT.TXT";
  putHostFile(out, std::string(100'000, 'x'));
  const std::string program = dir.path() + "/PROGRAM";
  putHostFile(program, "#!/bin/sh\n");
  ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
  BinaryRun run(typing(dir.path(), "OUT.TXT", straceInjecting("linkat", "delay_enter=1500000")));
  ASSERT_TRUE(run.started());
  EXPECT_TRUE(waitForUnnamedFile(run.pid(), dir.path()));
  ASSERT_EQ(::unlink(out.c_str()), 0);
  ASSERT_EQ(::symlink("PROGRAM", out.c_str()), 0);
  EXPECT_TRUE(exitedWith(run.endStatus(20000), 1));
  EXPECT_TRUE(contains(hostFileBytes(dir.path() + "/stdout"), conversion::MSG_WRITE_FAILED));
  struct stat st {};
  ASSERT_EQ(::lstat(out.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(hostFileBytes(program), "#!/bin/sh\n");
  EXPECT_EQ(factsOf(program).mode, 04755u);
  EXPECT_TRUE(temporaryNames(dir.path()).empty());
}

// ---- the database ----

// LIST.ARC renamed to the typed name, or given it as a second name, while the prompt is up: the
// database is never the listing, whatever it is called now.
TEST(DatabaseNeverTheListing, NotByARenameOrALinkWhileThePromptIsUp) {
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "renamed and linked" : "renamed");
    TempDirectory dir;
    const std::string db = database(30);
    putHostFile(dir.path() + "/LIST.ARC", db);
    BinaryRun run(onTerminal(dir.path()));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitFor(PROMPT_SHOWN)) << run.output();
    ASSERT_EQ(::rename((dir.path() + "/LIST.ARC").c_str(), (dir.path() + "/X.TXT").c_str()), 0);
    if (linked) {
      ASSERT_EQ(::link((dir.path() + "/X.TXT").c_str(), (dir.path() + "/Y.TXT").c_str()), 0);
    }
    run.type(linked ? "Y.TXT\r" : "X.TXT\r");
    const auto status = run.endStatus();
    EXPECT_TRUE(exitedWith(status, 1));
    EXPECT_EQ(hostFileBytes(dir.path() + "/X.TXT"), db);
    EXPECT_TRUE(temporaryNames(dir.path()).empty());
  }
}

// LIST.ARC is only read: nobody watching it sees it written, and a database that is also a
// running program (which may not be opened for writing) is listed all the same.
TEST(DatabaseReadOnTheHost, NoWatcherSeesItWrittenAndARunningProgramIsListed) {
  TempDirectory dir;
  const std::string listArc = dir.path() + "/LIST.ARC";
  putHostFile(listArc, database(30));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, listArc.c_str(), IN_CLOSE_WRITE | IN_MODIFY), 0);
  EXPECT_TRUE(exitedWith(runTyping(dir.path(), "OUT.TXT").status, 0));
  char events[4096];
  EXPECT_LT(::read(watch, events, sizeof events), 0) << "LIST.ARC was opened for writing";
  ::close(watch);

  // A copy of a program, running, as LIST.ARC.
  std::filesystem::copy_file("/bin/sleep", listArc, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::chmod(listArc.c_str(), 0755), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::execl(listArc.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Ended ended = runTyping(dir.path(), "RUNNING.TXT");
  ::kill(program, SIGKILL);
  ::waitpid(program, nullptr, 0);
  EXPECT_TRUE(exitedWith(ended.status, 0));
  EXPECT_TRUE(contains(ended.output, writtenMessage("RUNNING.TXT")));
}

// ---- confinement ----

// A sandbox that answers openat2 with EPERM (or ENOSYS): the run goes on through the walk.
TEST(ConfinementUnderSandboxes, Openat2RefusedStillOpensEverything) {
  if (!hasStrace()) GTEST_SKIP() << "strace is not there (or may not trace) to refuse openat2";
  for (const char* error : {"EPERM", "ENOSYS"}) {
    SCOPED_TRACE(error);
    TempDirectory dir;
    putHostFile(dir.path() + "/LIST.ARC", database(30));
    putHostFile(dir.path() + "/OUT.TXT", std::string(1000, 'x'));
    const Ended ended = runTyping(dir.path(), "OUT.TXT", straceInjecting("openat2", std::string("error=") + error));
    EXPECT_TRUE(exitedWith(ended.status, 0));
    EXPECT_TRUE(contains(ended.output, writtenMessage("OUT.TXT")));
    EXPECT_TRUE(listed(dir.path() + "/OUT.TXT", 30));
  }
}

}  // namespace
}  // namespace kavrin::testing
