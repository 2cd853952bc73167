// Opening beneath a directory, by the kernel and by our own walk for kernels without it: the same
// table of planted links for both.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/host/files/beneath.hpp"
#include "temp_directory.hpp"

namespace kavrin::platform {
namespace {

using Opener = int (*)(int, std::string_view, int, mode_t);

class Beneath : public ::testing::TestWithParam<Opener> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((top_.path() + "/outside").c_str(), 0755), 0);
    std::ofstream(root_ + "/sub/in.txt") << "inside";
    std::ofstream(top_.path() + "/outside/secret") << "secret";
    const std::pair<const char*, const char*> links[] = {
        {"up", "../outside/secret"},    {"abs", "/etc/passwd"},       {"updir", "../outside"},
        {"dangout", "../outside/new"},  {"in", "sub/in.txt"},         {"detour", "sub/../sub/in.txt"},
        {"subdir", "sub"},              {"dangin", "sub/made.txt"},   {"loop", "loop"},
        {"sub/back", "../sub/in.txt"},  {"sub/climb", "../../outside/secret"},
        {"self", "/proc/self/fd/0"},    {"slashfile", "sub/in.txt/"}, {"slashdir", "sub/"},
    };
    for (const auto& [name, target] : links) ASSERT_EQ(::symlink(target, (root_ + "/" + name).c_str()), 0) << name;
    rootFd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootFd_, 0);
  }
  void TearDown() override { ::close(rootFd_); }

  // What opening `path` gives: its bytes, or the errno.
  std::string outcome(const std::string& path, int flags = O_RDONLY) {
    const int fd = GetParam()(rootFd_, path, flags | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n < 0 ? std::string("opened") : std::string(buffer, static_cast<std::size_t>(n));
  }

  TempDirectory top_;
  std::string root_ = top_.path() + "/root";
  int rootFd_ = -1;
};

TEST_P(Beneath, LinksThatStayInsideWorkAndLinksThatLeaveDoNot) {
  const std::string leaves = std::strerror(EXDEV);
  struct Case {
    const char* path;
    std::string outcome;
  };
  const Case cases[] = {
      {"sub/in.txt", "inside"}, {"in", "inside"},        {"detour", "inside"},     {"subdir/in.txt", "inside"},
      {"sub/back", "inside"},   {"up", leaves},          {"abs", leaves},          {"updir/secret", leaves},
      {"sub/climb", leaves},    {"../outside/secret", leaves}, {"self", leaves},
      {"loop", std::strerror(ELOOP)}, {"sub/none", std::strerror(ENOENT)}, {"sub/in.txt/x", std::strerror(ENOTDIR)},
      // A target that ends in '/' names a directory: a file there is none.
      {"slashfile", std::strerror(ENOTDIR)}, {"slashdir/in.txt", "inside"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.path), c.outcome) << c.path;
}

// A directory opened as one, with the mode that every open is given: a directory, not EINVAL.
TEST_P(Beneath, ADirectoryOpenGivenAModeOpensTheDirectory) {
  for (const char* path : {"sub", "subdir", "slashdir", "."}) {
    const int fd = GetParam()(rootFd_, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    struct stat st {};
    EXPECT_TRUE(fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) << path;
    if (fd >= 0) ::close(fd);
  }
  // Creating through a link whose target ends in '/' creates no file.
  EXPECT_EQ(outcome("slashfile", O_WRONLY | O_CREAT), std::strerror(EISDIR));
  EXPECT_EQ(outcome("slashdir", O_WRONLY | O_CREAT), std::strerror(EISDIR));
}

// A path that ends in '/' names a directory; a name that ends at a directory is no file to make.
TEST_P(Beneath, APathEndingInASlashOrAtADirectoryIsNoFile) {
  EXPECT_EQ(outcome("sub/in.txt/"), std::strerror(ENOTDIR));
  EXPECT_EQ(outcome("sub/", O_RDONLY | O_DIRECTORY), "opened");
  EXPECT_EQ(outcome("new/", O_WRONLY | O_CREAT), std::strerror(EISDIR));
  EXPECT_EQ(outcome("sub/none/x/", O_WRONLY | O_CREAT), std::strerror(ENOENT));
  EXPECT_EQ(outcome(".", O_WRONLY | O_CREAT | O_EXCL), std::strerror(EEXIST));
  EXPECT_EQ(outcome("sub/..", O_RDONLY | O_CREAT), std::strerror(EISDIR));
  EXPECT_FALSE(std::ifstream(root_ + "/new").good());
}

TEST_P(Beneath, CreatingThroughADanglingLinkStaysInside) {
  EXPECT_EQ(outcome("dangout", O_WRONLY | O_CREAT), std::strerror(EXDEV));
  EXPECT_FALSE(std::ifstream(top_.path() + "/outside/new").good());
  EXPECT_EQ(outcome("dangin", O_WRONLY | O_CREAT), "opened");
  EXPECT_TRUE(std::ifstream(root_ + "/sub/made.txt").good());
  // O_EXCL takes the name itself, never a link's target.
  EXPECT_EQ(outcome("dangin", O_WRONLY | O_CREAT | O_EXCL), std::strerror(EEXIST));
  EXPECT_EQ(outcome("fresh.txt", O_WRONLY | O_CREAT | O_EXCL), "opened");
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, Beneath, ::testing::Values(&openBeneath, &openBeneathByWalk),
                         [](const ::testing::TestParamInfo<Opener>& param) { return param.index == 0 ? std::string("Kernel") : std::string("Walk"); });

}  // namespace
}  // namespace kavrin::platform
