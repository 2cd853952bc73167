// What the signals that kavrin cannot or does not act on do to a run of the real binary and to
// the terminal.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "binary_run.hpp"
#include "temp_directory.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using platform::hostFileBytes;
using platform::putHostFile;
using platform::TempDirectory;

class Endings : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    putHostFile(dir_.path() + "/LIST.ARC", record("HELLO.LZH", "  1234", "93-01-02", "USER01", "subject"));
  }
  TempDirectory dir_;
};

// A SIGPIPE sent from outside while the run goes on changes nothing: the listing is written and
// the run ends as it would without it.
TEST_F(Endings, ASigpipeFromOutsideLeavesTheOutcomeAsItIs) {
  BinaryRun run(onTerminal(dir_.path()));
  ASSERT_TRUE(run.waitForAttach());
  ASSERT_EQ(::kill(run.pid(), SIGPIPE), 0);
  run.type("OUT.TXT\r");
  const auto status = run.endStatus();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(hostFileBytes(dir_.path() + "/OUT.TXT").find("HELLO.LZH"), std::string::npos);
}

// SIGSTOP cannot be caught: the shell gets the terminal as kavrin had it (raw, auto-wrap off)
// until kavrin goes on, and the run then ends as ever, the terminal given back.
TEST_F(Endings, SigstopLeavesTheTerminalAsKavrinHadItUntilTheRunGoesOn) {
  BinaryRun run(onTerminal(dir_.path()));
  ASSERT_TRUE(run.waitForAttach());
  ASSERT_EQ(::kill(run.pid(), SIGSTOP), 0);
  const auto stopped = run.nextStatus();
  ASSERT_TRUE(stopped && WIFSTOPPED(*stopped));
  EXPECT_FALSE(sameTerminalSettings(run.settings(), run.settingsBefore()));
  EXPECT_FALSE(run.autoWrapOn());
  ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
  run.type("OUT.TXT\r");
  const auto status = run.endStatus();
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(sameTerminalSettings(run.settings(), run.settingsBefore()));
  EXPECT_TRUE(run.autoWrapOn());
}

}  // namespace
}  // namespace kavrin::testing
