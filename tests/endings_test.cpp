// How the real binary ends when the host gives it too little memory, and what the signals that
// kavrin cannot or does not act on do to the run and the terminal.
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

// Too little address space, wherever it runs out, ends the run with status 1 and the terminal as
// it was: the program's own out-of-memory ending, or the failure route of the file operation that
// lacked it. The limits run from the least that the loader can start the binary with up to the
// first that lets the run write its listing.
TEST_F(Endings, TooLittleMemoryEndsWithTheOutOfMemoryEndingAndTheTerminalGivenBack) {
  // AddressSanitizer reserves more address space than any limit below leaves.
  if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  constexpr long STEP = 16 * 1024;
  constexpr long MOST = 64L * 1024 * 1024;
  int outOfMemory = 0;
  bool written = false;
  for (long limit = 1024 * 1024; limit < MOST && !written; limit += STEP) {
    Launch launch = onTerminal(dir_.path());
    launch.input = Launch::Input::BYTES;
    launch.inputBytes = "OUT.TXT\r";
    launch.memoryLimit = limit;
    BinaryRun run(launch);
    ASSERT_TRUE(run.started());
    const auto status = run.endStatus();
    ASSERT_TRUE(status.has_value()) << limit;
    ASSERT_TRUE(WIFEXITED(*status)) << limit << ": ended by signal " << WTERMSIG(*status) << "\n" << run.output();
    // The loader could not map the program: kavrin never ran.
    if (WEXITSTATUS(*status) == 127) continue;
    EXPECT_TRUE(sameTerminalSettings(run.settings(), run.settingsBefore())) << limit;
    EXPECT_TRUE(run.autoWrapOn()) << limit;
    if (WEXITSTATUS(*status) == 0) {
      written = true;
      continue;
    }
    // Memory that a file operation lacks is that operation's failure, under the route armed.
    EXPECT_EQ(WEXITSTATUS(*status), 1) << limit << "\n" << run.output();
    if (run.output().find("Out of memory") != std::string::npos) ++outOfMemory;
  }
  EXPECT_TRUE(written);
  EXPECT_GT(outOfMemory, 0) << "no limit between the loader's and the run's";
}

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
