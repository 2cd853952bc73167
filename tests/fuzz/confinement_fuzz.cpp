// The confinement walk (one component at a time with O_NOFOLLOW, links read and followed while
// they stay below) against the kernel's own resolution beneath a directory, on random trees of
// directories, files and links built in a temporary directory beside a directory "outside" that
// no name may reach: both give the same answer (the same file opened, or the same error), both
// leave the same tree behind, and neither opens nor creates anything outside.
#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz_checks.hpp"
#include "platform/host/files/beneath.hpp"

namespace {

namespace fs = std::filesystem;
using kavrin::fuzz::require;

// The names a tree and a path are made of: the fixed tree's own, the links', and some that are
// nowhere.
constexpr std::array<std::string_view, 13> WORDS = {"..", ".", "d", "e", "f", "g", "l0", "l1", "l2", "l3", "new", "missing", "outside"};
constexpr std::array<std::string_view, 4> LINKS = {"l0", "l1", "l2", "l3"};
constexpr std::array<std::string_view, 3> LINK_PLACES = {"", "d/", "d/e/"};
constexpr std::array<int, 9> FLAGS = {
    O_RDONLY,          O_WRONLY,          O_RDWR | O_NONBLOCK,       O_WRONLY | O_CREAT | O_TRUNC,
    O_WRONLY | O_CREAT | O_EXCL, O_RDONLY | O_DIRECTORY, O_PATH, O_PATH | O_DIRECTORY, O_RDWR | O_CREAT,
};

// Where the trees are built: <scratch>/box is the directory names stay in, <scratch>/outside
// holds what they must never reach. A directory of its own for each input, gone after it (the
// fuzzer ends its process without running exit handlers).
fs::path& scratch() {
  static fs::path path;
  return path;
}

struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "kavrin-confinement-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "a scratch directory");
    scratch() = pattern;
  }
  ~Scratch() {
    std::error_code error;
    fs::remove_all(scratch(), error);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

struct Tree {
  std::vector<std::pair<std::string, std::string>> links;  // path below the box, target
};

std::string joinWords(FuzzedDataProvider& in, int most) {
  std::string path;
  const int count = in.ConsumeIntegralInRange(1, most);
  for (int i = 0; i < count; ++i) {
    if (i > 0) path += '/';
    path += WORDS[in.ConsumeIntegralInRange<std::size_t>(0, WORDS.size() - 1)];
  }
  return path;
}

Tree treeOf(FuzzedDataProvider& in) {
  Tree tree;
  const int links = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < links; ++i) {
    std::string place(LINK_PLACES[in.ConsumeIntegralInRange<std::size_t>(0, LINK_PLACES.size() - 1)]);
    place += LINKS[in.ConsumeIntegralInRange<std::size_t>(0, LINKS.size() - 1)];
    std::string target = joinWords(in, 4);
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0: target = (scratch() / "outside").string() + "/" + target; break;  // absolute, outside
      case 1: target = (scratch() / "box").string() + "/" + target; break;      // absolute, inside
      case 2: target += '/'; break;
      default: break;
    }
    tree.links.emplace_back(place, target);
  }
  return tree;
}

// Builds the tree afresh: box/{d/{e/, g}, f} with the links, outside/{secret, sub/}.
void build(const Tree& tree) {
  const fs::path box = scratch() / "box";
  const fs::path outside = scratch() / "outside";
  std::error_code error;
  fs::remove_all(box, error);
  fs::remove_all(outside, error);
  fs::create_directories(box / "d" / "e");
  fs::create_directories(outside / "sub");
  for (const fs::path& file : {box / "f", box / "d" / "g", outside / "secret"}) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  for (const auto& [place, target] : tree.links) (void)::symlink(target.c_str(), (box / place).c_str());
}

// Every entry below `directory` with its kind, links with their targets: what a run left there.
std::map<std::string, std::string> entriesOf(const fs::path& directory) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(directory, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(directory);
    const fs::file_status status = it->symlink_status(error);
    if (fs::is_symlink(status)) {
      entries[relative.string()] = "-> " + fs::read_symlink(it->path(), error).string();
    } else {
      entries[relative.string()] = fs::is_directory(status) ? "dir" : "file";
    }
  }
  return entries;
}

struct Answer {
  int error = 0;  // 0: opened
  dev_t device = 0;
  ino_t inode = 0;
  std::map<std::string, std::string> box;
  std::map<std::string, std::string> outside;
  bool operator==(const Answer&) const = default;
};

using Open = int (*)(int, std::string_view, int, mode_t);

Answer answerOf(Open open, const Tree& tree, const std::string& path, int flags, mode_t mode) {
  build(tree);
  const fs::path box = scratch() / "box";
  const int directory = ::open(box.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  require(directory >= 0, "the box opens");
  errno = 0;
  const int fd = open(directory, path, flags | O_CLOEXEC, mode);
  Answer answer;
  answer.error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    struct stat st {};
    require(::fstat(fd, &st) == 0, "an opened descriptor has a status");
    answer.device = st.st_dev;
    answer.inode = st.st_ino;
    // Nothing outside: the descriptor's file is the box or below it.
    char where[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), where, sizeof where - 1);
    require(n > 0, "an opened descriptor has a path");
    const std::string opened(where, static_cast<std::size_t>(n));
    require(opened == box.string() || opened.starts_with(box.string() + "/"), "nothing outside the box is opened");
    ::close(fd);
  }
  ::close(directory);
  answer.box = entriesOf(box);
  answer.outside = entriesOf(scratch() / "outside");
  require(answer.outside == std::map<std::string, std::string>{{"secret", "file"}, {"sub", "dir"}},
          "nothing outside the box is made or changed");
  // The tree is built again for the next answer: the inodes of the same name differ then, so the
  // answers compare the name opened, not its inode.
  if (fd >= 0) {
    struct stat st {};
    for (const auto& [name, kind] : answer.box) {
      if (::lstat((box / name).c_str(), &st) == 0 && st.st_ino == answer.inode && st.st_dev == answer.device) {
        answer.inode = static_cast<ino_t>(std::hash<std::string>{}(name));
        answer.device = 1;
        return answer;
      }
    }
    if (::lstat(box.c_str(), &st) == 0 && st.st_ino == answer.inode) {
      answer.inode = 0;
      answer.device = 1;
    }
  }
  return answer;
}

bool kernelHasOpenat2() {
  static const bool has = [] {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (fd >= 0) ::close(static_cast<int>(fd));
    return fd >= 0 || errno != ENOSYS;
  }();
  return has;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Without openat2 openBeneath is the walk itself: nothing to compare it with.
  if (!kernelHasOpenat2()) return 0;
  FuzzedDataProvider in(data, size);
  const Scratch here;
  const Tree tree = treeOf(in);
  std::string path = joinWords(in, 4);
  if (in.ConsumeBool()) path += '/';
  if (in.ConsumeIntegralInRange(0, 7) == 0) path = "/" + path;
  const int flags = FLAGS[in.ConsumeIntegralInRange<std::size_t>(0, FLAGS.size() - 1)];
  const mode_t mode = in.ConsumeBool() ? 0600 : 0;

  const Answer walk = answerOf(kavrin::platform::openBeneathByWalk, tree, path, flags, mode);
  const Answer kernel = answerOf(kavrin::platform::openBeneath, tree, path, flags, mode);
  if (!(walk == kernel)) {
    // The case, for whoever reads the finding.
    for (const auto& [place, target] : tree.links) std::fprintf(stderr, "link %s -> %s\n", place.c_str(), target.c_str());
    std::fprintf(stderr, "path %s flags %#o mode %#o: walk %s, kernel %s\n", path.c_str(), static_cast<unsigned>(flags),
                 static_cast<unsigned>(mode), walk.error != 0 ? std::strerror(walk.error) : "opened",
                 kernel.error != 0 ? std::strerror(kernel.error) : "opened");
  }
  require(walk.error == kernel.error, "the walk fails as the kernel does");
  require(walk.device == kernel.device && walk.inode == kernel.inode, "the walk opens what the kernel opens");
  require(walk.box == kernel.box, "the walk leaves the tree as the kernel does");
  return 0;
}
