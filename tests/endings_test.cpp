// How the real binary ends when the host gives it too little memory, and what the signals that
// kavrin cannot or does not act on do to the run and the terminal.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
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

  // Runs `launch`, the name OUT.TXT given on standard input, under each address-space limit from
  // the least that the loader can start the binary with up to the first that lets the run write
  // its listing, and hands every run that kavrin ended itself to `look` with its limit and exit
  // status. False when no limit below 64 MiB lets the listing be written.
  static bool underEachMemoryLimit(Launch launch, const std::function<void(const BinaryRun&, long, int)>& look) {
    constexpr long STEP = 16 * 1024;
    constexpr long MOST = 64L * 1024 * 1024;
    launch.input = Launch::Input::BYTES;
    launch.inputBytes = "OUT.TXT\r";
    for (long limit = 1024 * 1024; limit < MOST; limit += STEP) {
      launch.memoryLimit = limit;
      BinaryRun run(launch);
      EXPECT_TRUE(run.started());
      const auto status = run.endStatus();
      if (!status || !WIFEXITED(*status)) {
        ADD_FAILURE() << limit << ": did not end by itself\n" << run.output();
        return false;
      }
      // The loader could not map the program: kavrin never ran.
      if (WEXITSTATUS(*status) == 127) continue;
      look(run, limit, WEXITSTATUS(*status));
      if (WEXITSTATUS(*status) == 0) return true;
    }
    return false;
  }

  TempDirectory dir_;
};

// Where "Out of memory" stands in `output`: on a line of its own (after a line end, or after the
// cursor put on column 1 of the row below what the screen showed), or nowhere.
std::optional<bool> outOfMemoryOnItsOwnLine(const std::string& output) {
  const std::size_t at = output.find("Out of memory");
  if (at == std::string::npos) return std::nullopt;
  const std::string before = output.substr(0, at);
  return before.empty() || before.back() == '\n' || before.ends_with(";1H");
}

// Too little address space, wherever it runs out, ends the run with status 1 and the terminal as
// it was: the program's own out-of-memory ending on a line of its own, or the failure route of
// the file operation that lacked it.
TEST_F(Endings, TooLittleMemoryEndsWithTheOutOfMemoryEndingAndTheTerminalGivenBack) {
  // AddressSanitizer reserves more address space than any limit below leaves.
  if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  int outOfMemory = 0;
  EXPECT_TRUE(underEachMemoryLimit(onTerminal(dir_.path()), [&](const BinaryRun& run, long limit, int status) {
    EXPECT_TRUE(sameTerminalSettings(run.settings(), run.settingsBefore())) << limit;
    EXPECT_TRUE(run.autoWrapOn()) << limit;
    if (status == 0) return;
    // Memory that a file operation lacks is that operation's failure, under the route armed.
    EXPECT_EQ(status, 1) << limit << "\n" << run.output();
    // Either way the reason follows on standard error, here the terminal given back.
    const std::size_t reason = run.output().rfind("kavrin: ");
    EXPECT_NE(reason, std::string::npos) << limit << "\n" << run.output();
    if (const std::optional<bool> ownLine = outOfMemoryOnItsOwnLine(run.output())) {
      ++outOfMemory;
      EXPECT_TRUE(*ownLine) << limit << "\n" << run.output();
      if (reason != std::string::npos) {
        EXPECT_EQ(run.output().substr(reason), "kavrin: Out of memory\r\n") << limit;
      }
    }
  }));
  EXPECT_GT(outOfMemory, 0) << "no limit between the loader's and the run's";
}

// Memory that runs out once the records are shown, with standard output redirected: "Out of
// memory" starts a line of its own instead of ending the progress row's last line.
TEST_F(Endings, OutOfMemoryInRedirectedOutputStartsALineOfItsOwn) {
  if (UNDER_ADDRESS_SANITIZER) GTEST_SKIP() << "the sanitizer's shadow memory needs more address space";
  std::string records;
  for (int i = 0; i < 200; ++i) records += record("HELLO.LZH", "  1234", "93-01-02", "USER01", "subject");
  putHostFile(dir_.path() + "/LIST.ARC", records);
  Launch launch;
  launch.dir = dir_.path();
  launch.output = Launch::Output::FILE;
  int afterARecord = 0;
  EXPECT_TRUE(underEachMemoryLimit(launch, [&](const BinaryRun&, long limit, int) {
    const std::string output = hostFileBytes(dir_.path() + "/stdout");
    const std::optional<bool> ownLine = outOfMemoryOnItsOwnLine(output);
    if (!ownLine) return;
    EXPECT_TRUE(*ownLine) << limit << "\n" << output;
    if (output.find("HELLO.LZH") < output.find("Out of memory")) ++afterARecord;
  }));
  EXPECT_GT(afterARecord, 0) << "no limit ran out of memory after a record was shown";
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
