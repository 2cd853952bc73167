// The frame around the run: the STOP key, Ctrl-C, untrapped failures and their report, the key
// prompt, critical errors, the version and memory tests at start-up, the exit status.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <regex>
#include <utility>
#include <vector>

#include "conversion/messages.hpp"
#include "tool.hpp"

namespace kavrin::testing {
namespace {

using platform::DosError;
using platform::KeyEvent;

const std::string DB = "A:\\LIST.ARC";
const std::string OUT = "A:\\OUT.TXT";

std::string manyRecords(int n) {
  std::string db;
  for (int i = 1; i <= n; ++i) db += record("F" + std::to_string(i), "1", "93-01-02", "C", "s");
  return db;
}

// Presses STOP once `records` progress lines have been shown, then any key for the key prompt.
void stopAfterRecords(Tool& tool, int records) {
  auto stopped = std::make_shared<bool>(false);
  tool.host.onPoll = [&tool, records, stopped](platform::Keyboard& keyboard) {
    if (*stopped) {
      keyboard.press(KeyEvent::character("k"));
      return;
    }
    const std::string progress = tool.row(7);
    if (progress.size() > 1 && progress[0] == 'F' && std::stoi(progress.substr(1)) >= records) {
      keyboard.press(KeyEvent::key(platform::SCAN_STOP));
      *stopped = true;
    }
  };
}

int listingLines(const std::string& listing) {
  int n = 0;
  for (std::size_t i = 0; i + 1 < listing.size(); ++i) n += listing[i] == '\r' && listing[i + 1] == '\n';
  return n;
}

TEST(StopKey, DuringTheRecordLoopEndsWithTheBreakNotice) {
  Tool tool;
  tool.files.put(DB, manyRecords(2000));
  tool.host.type("out.txt\r");
  stopAfterRecords(tool, 100);
  EXPECT_EQ(tool.run(), 130);  // a break, reported as an interrupt
  // The notice stands right after the progress line's 78 bytes; the key prompt starts a new row.
  const std::string progress = tool.row(7);
  EXPECT_EQ(progress.substr(78, 2), "*B");
  EXPECT_EQ(tool.row(8), "reak*");
  EXPECT_EQ(tool.row(9), std::string(frame::MSG_HIT_ANY_KEY));
  const std::string listing = tool.files.bytesOf(OUT);
  const int shown = std::stoi(progress.substr(1));
  EXPECT_GE(shown, 100);
  // The head (4 lines) and every record line written so far; no tail line. The break may come
  // between showing a record's line and writing it.
  const int written = listingLines(listing) - 4;
  EXPECT_TRUE(written == shown || written == shown - 1) << written << " lines for " << shown << " shown";
  EXPECT_NE(listing.substr(listing.size() - 4), "\r\n\r\n");
  EXPECT_EQ(tool.files.openCount(), 0u);
  EXPECT_EQ(tool.machine.keyboard().hook(), nullptr);  // the keyboard hook is given back
}

// The record loop's quick steps (countQuickSteps, QuickSteps::step) ask the host at the very steps
// that step() asks it in, and a STOP key that the host's poll finds there ends the run at that
// step, as through step(); a signal's break byte is met at the next step either way. The polls
// come every 64 steps, which falls on each of a record's five steps in turn.
TEST(StopKey, QuickStepsMeetItAtTheSameStepsAsSteps) {
  using Place = std::pair<int, int>;  // record, step
  struct Outcome {
    int status = 0;
    std::vector<Place> polls;
    Place passed;  // the last step that returned
    bool operator==(const Outcome&) const = default;
  };
  constexpr std::array<Place, 5> STEPS = {Place{35, 4}, Place{36, 3}, Place{37, 2}, Place{38, 1}, Place{34, 0}};
  const auto runLoop = [&](bool quick, int stopAtPoll, int signalAtRecord) {
    Tool tool;
    Outcome outcome;
    Place at{0, 0};
    bool stopped = false;
    tool.host.onPoll = [&](platform::Keyboard& keyboard) {
      if (stopped) {
        keyboard.press(KeyEvent::character("k"));  // for the key prompt
        return;
      }
      if (at.first == 0) return;
      outcome.polls.push_back(at);
      if (static_cast<int>(outcome.polls.size()) == stopAtPoll) {
        keyboard.press(KeyEvent::key(platform::SCAN_STOP));
        stopped = true;
      }
    };
    outcome.status = tool.frame.run(
        [&] {
          tool.frame.firstStep();
          tool.frame.step(2);
          for (int record = 1; record <= 100; ++record) {
            const auto steps = [&](const auto& step) {
              for (const auto& [number, later] : STEPS) {
                at = {record, number};
                if (record == signalAtRecord && number == 37) {
                  tool.breakRequest = 1;
                  stopped = true;
                }
                step(number, later);
                outcome.passed = at;
              }
            };
            if (quick && tool.frame.countQuickSteps(5)) {
              const frame::Frame::QuickSteps quickSteps(tool.frame);
              steps([&](int number, int later) { quickSteps.step(number, later); });
            } else {
              steps([&](int number, int) { tool.frame.step(number); });
            }
          }
        },
        [] {});
    return outcome;
  };
  for (int stopAtPoll = 1; stopAtPoll <= 6; ++stopAtPoll) {
    SCOPED_TRACE(stopAtPoll);
    const Outcome stepped = runLoop(false, stopAtPoll, 0);
    EXPECT_EQ(stepped.status, 130);
    ASSERT_EQ(static_cast<int>(stepped.polls.size()), stopAtPoll);
    EXPECT_EQ(runLoop(true, stopAtPoll, 0), stepped);
  }
  const Outcome signalled = runLoop(true, 0, 40);
  EXPECT_EQ(signalled.status, 130);
  EXPECT_EQ(signalled.passed, (Place{40, 36}));  // set before step 37, met there
  EXPECT_EQ(runLoop(false, 0, 40), signalled);
}

TEST(StopKey, AtThePromptOpensNoListing) {
  for (const bool ctrlC : {false, true}) {
    Tool tool;
    tool.files.put(DB, manyRecords(3));
    tool.host.type("ab");
    if (ctrlC) {
      tool.host.type("\x03");
    } else {
      tool.host.press(platform::SCAN_STOP);
    }
    tool.host.type("k");  // for the key prompt
    EXPECT_EQ(tool.run(), 130);  // a break, reported as an interrupt
    EXPECT_EQ(tool.row(5), std::string(conversion::PROMPT_OUTPUT_NAME) + "ab*Break*") << ctrlC;
    EXPECT_EQ(tool.row(6), std::string(frame::MSG_HIT_ANY_KEY)) << ctrlC;
    EXPECT_EQ(tool.files.files.size(), 1u) << ctrlC;
  }
}

TEST(StopKey, TheExitStatusNamesTheSignalBehindTheBreak) {
  struct Case {
    platform::BreakCause cause;
    int status;
  };
  for (const Case& c : {Case{platform::BreakCause::KEY, 130}, Case{platform::BreakCause::INTERRUPT, 130},
                        Case{platform::BreakCause::HANGUP, 129}, Case{platform::BreakCause::TERMINATION, 143}}) {
    Tool tool;
    tool.files.put(DB, manyRecords(2000));
    tool.host.type("out.txt\r");
    tool.host.cause = c.cause;
    stopAfterRecords(tool, 10);
    EXPECT_EQ(tool.run(), c.status) << c.status;
  }
}

// Where the console's cursor is left for whoever comes next: after the last byte that the screen
// or the console wrote, so that nothing shown is written over.
TEST(EndOfRun, LeavesTheConsoleCursorAfterTheLastByteShown) {
  struct Case {
    const char* what;
    std::function<void(Tool&)> prepare;
    int row;
    int column;
    bool keyPrompt;
  };
  const Case cases[] = {
      {"a normal end", [](Tool& t) { t.host.type("out.txt\r"); }, 11, 1, false},
      {"a break in the loop, then the key prompt", [](Tool& t) {
         t.host.type("out.txt\r");
         stopAfterRecords(t, 10);
       }, 10, 1, true},
      {"a break at the prompt, then the key prompt", [](Tool& t) {
         t.host.type("ab");
         t.host.press(platform::SCAN_STOP);
         t.host.type("k");
       }, 7, 1, true},
      {"a break in the loop with nobody to press a key", [](Tool& t) {
         t.host.type("out.txt\r");
         t.host.onPoll = [&t](platform::Keyboard& keyboard) {
           if (!t.host.gone && t.row(7).substr(0, 3) == "F10") {
             keyboard.press(KeyEvent::key(platform::SCAN_STOP));
             t.host.gone = true;
             t.host.cause = platform::BreakCause::TERMINATION;
           }
         };
       }, 8, 6, false},  // right after "reak*", which the progress row's wrap put on row 8
      {"the untrapped report, then the key prompt", [](Tool& t) {
         t.faults.faultPath = OUT;
         t.faults.writeBudget = 50;
         t.faults.readFaultPath = DB;
         t.faults.readFault = DosError::UNKNOWN_MEDIA;
         t.faults.readFaultFromOffset = 256;
         t.host.type("out.txt\rk");
       }, 14, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tool tool;
    tool.files.put(DB, manyRecords(200));
    c.prepare(tool);
    tool.run();
    EXPECT_EQ(tool.machine.consoleDriver().row(), c.row);
    EXPECT_EQ(tool.machine.consoleDriver().column(), c.column);
    EXPECT_EQ(tool.cursor(), std::make_pair(c.row, c.column));  // the hardware cursor with it
    bool prompted = false;
    for (int r = 1; r <= 25; ++r) prompted = prompted || tool.row(r) == std::string(frame::MSG_HIT_ANY_KEY);
    EXPECT_EQ(prompted, c.keyPrompt);
  }
}

TEST(StopKey, TheNoticeOverATypedDoubleByteCharacterLeavesNoHalf) {
  // The name ends in 亜 (columns 46 and 47); HOME/CLR takes the cursor back to column 40, where
  // the notice then overwrites the name up to the left half of 亜.
  Tool tool;
  tool.files.put(DB, manyRecords(3));
  tool.host.type("abcdef\x88\x9F");
  tool.host.press(platform::SCAN_HOME_CLR);
  tool.host.press(platform::SCAN_STOP);
  tool.host.type("k");
  EXPECT_EQ(tool.run(), 130);  // a break, reported as an interrupt
  EXPECT_EQ(tool.row(5), std::string(conversion::PROMPT_OUTPUT_NAME) + "*Break*");
  EXPECT_EQ(tool.word(5, 47), 0x0020);
}

TEST(StopKey, DuringStartUpEndsTheRunOnTheClearedScreen) {
  Tool tool;
  tool.files.put(DB, manyRecords(3));
  auto& memory = tool.machine.textMemory();
  for (int c = 1; c <= 80; ++c) memory.characters[static_cast<std::size_t>(platform::TextMemory::cell(3, c))] = 'J';
  tool.breakRequest = 1;  // a stop signal before the run sequence's first step
  tool.host.type("k");    // for the key prompt
  EXPECT_EQ(tool.run(), 130);  // a break, reported as an interrupt
  EXPECT_EQ(tool.row(1), std::string(frame::MSG_BREAK));
  EXPECT_EQ(tool.row(2), std::string(frame::MSG_HIT_ANY_KEY));
  EXPECT_EQ(tool.row(3), "");
  EXPECT_EQ(tool.files.files.size(), 1u);
}

TEST(StopKey, CtrlCDuringTheLoopDoesNotStopIt) {
  Tool tool;
  tool.files.put(DB, manyRecords(500));
  tool.host.type("out.txt\r");
  tool.host.onPoll = [&tool](platform::Keyboard& keyboard) {
    if (tool.files.exists(OUT)) keyboard.press(KeyEvent::character("\x03"));
  };
  EXPECT_EQ(tool.run(), 0);
  EXPECT_EQ(listingLines(tool.files.bytesOf(OUT)), 4 + 500 + 1);
  EXPECT_EQ(tool.row(9), "OUT.TXT" + std::string(conversion::MSG_WRITTEN));
}

TEST(StopKey, RedirectionSkipsTheKeyPrompt) {
  for (const bool redirectOutput : {false, true}) {
    Tool tool;
    tool.files.put(DB, manyRecords(2000));
    tool.files.stdoutRedirected = redirectOutput;
    if (redirectOutput) {
      tool.host.type("out.txt\r");
    } else {
      tool.files.stdinBytes = "out.txt\r";
    }
    int polls = 0;
    tool.host.onPoll = [&](platform::Keyboard& keyboard) {
      if (tool.files.exists(OUT) && ++polls == 3) keyboard.press(KeyEvent::key(platform::SCAN_STOP));
    };
    EXPECT_EQ(tool.run(), 130);  // a break, reported as an interrupt
    const std::string everything = tool.files.stdoutBytes + tool.row(7) + tool.row(8) + tool.row(9);
    EXPECT_NE(everything.find(std::string(frame::MSG_BREAK)), std::string::npos) << redirectOutput;
    EXPECT_EQ(everything.find(std::string(frame::MSG_HIT_ANY_KEY)), std::string::npos) << redirectOutput;
  }
}

// CR LF, the failure's text, the location, two groups of four hex digits, CR LF.
std::regex reportOf(const std::string& text) {
  return std::regex("\r\n" + text + " in line No line number in module KAVRIN   at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
}

TEST(UntrappedFailure, DiskFullWhileTheEndClosesTheListing) {
  Tool tool;
  tool.files.put(DB, manyRecords(3));
  tool.faults.faultPath = OUT;
  tool.faults.writeBudget = 50;  // the head waits in the buffer; the closing block meets a full disk
  tool.faults.readFaultPath = DB;
  tool.faults.readFault = DosError::UNKNOWN_MEDIA;
  tool.faults.readFaultFromOffset = 256;  // record 2
  tool.host.type("out.txt\rk");
  EXPECT_EQ(tool.run(), 255);
  EXPECT_EQ(tool.row(8), std::string(conversion::MSG_WRITE_FAILED));
  EXPECT_EQ(tool.row(9), "");
  EXPECT_EQ(tool.row(10), "");
  // The console writes the report at the screen cursor (row 10), then the key prompt.
  const std::string shown = tool.row(11) + tool.row(12);
  EXPECT_EQ(shown.substr(0, 9), "Disk full");
  EXPECT_TRUE(std::regex_match(shown, std::regex("Disk full in line No line number in module KAVRIN   at address [0-9A-F]{4}:[0-9A-F]{4}")));
  // The location on the screen is the report's text to the byte, right after the failure's text.
  EXPECT_EQ(shown.substr(9, frame::REPORT_LOCATION.size()), frame::REPORT_LOCATION);
  EXPECT_EQ(tool.row(13), std::string(frame::MSG_HIT_ANY_KEY));
  EXPECT_EQ(tool.files.bytesOf(OUT).size(), 50u);
  EXPECT_EQ(tool.files.openCount(), 0u);  // released before the report, not met twice
}

TEST(UntrappedFailure, ReportGoesToRedirectedOutputWithoutAKeyPrompt) {
  Tool tool;
  tool.files.put(DB, manyRecords(3));
  tool.files.stdoutRedirected = true;
  tool.files.stdinBytes = "out.txt\r";
  tool.faults.faultPath = OUT;
  tool.files.put(OUT, "old");  // opened, not created, so the only close is the one at the end
  tool.faults.closeFault = DosError::WRITE_PROTECTED;
  tool.faults.readFaultPath = DB;
  tool.faults.readFault = DosError::UNKNOWN_MEDIA;
  tool.faults.readFaultFromOffset = 256;
  EXPECT_EQ(tool.run(), 255);
  const std::string& out = tool.files.stdoutBytes;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(out, found, reportOf("Permission denied"))) << out;
  EXPECT_EQ(out.find(std::string(frame::MSG_HIT_ANY_KEY)), std::string::npos);
  EXPECT_EQ(tool.files.openCount(), 0u);
}

TEST(CriticalErrors, BecomeTheFailureOfTheirTable) {
  struct Case {
    DosError error;
    bool characterDevice;
    std::string text;
  };
  const std::vector<Case> cases = {
      {DosError::WRITE_PROTECTED, false, "Permission denied"},  // read-only file system
      {DosError::SHARING_VIOLATION, false, "Permission denied"},
      {DosError::UNKNOWN_UNIT, false, "Device unavailable"},    // no such device
      {DosError::OUT_OF_PAPER, true, "Out of paper"},
      {DosError::WRITE_FAULT, true, "Device fault"},
      {DosError::DRIVE_NOT_READY, false, "Disk not ready"},     // no medium
      {DosError::DRIVE_NOT_READY, true, "Device timeout"},
      {DosError::UNKNOWN_MEDIA, false, "Disk-media error"},     // an I/O error reading a disk
      {DosError::GENERAL_FAILURE, false, "Device I/O error"},   // any other I/O error
      {DosError::CRC_ERROR, false, "Device I/O error"},
  };
  for (const auto& c : cases) {
    // Through a whole run: the listing's close fails in the end of the run, so the report names it.
    Tool tool;
    tool.files.put(DB, manyRecords(1));
    tool.files.stdoutRedirected = true;
    tool.files.stdinBytes = "out.txt\r";
    tool.faults.faultPath = OUT;
    tool.files.put(OUT, "old");
    tool.faults.closeFault = c.error;
    tool.faults.readFaultPath = DB;
    tool.faults.readFault = DosError::UNKNOWN_MEDIA;
    if (c.characterDevice) tool.files.files[OUT].characterDevice = true;
    EXPECT_EQ(tool.run(), 255) << c.text;
    EXPECT_TRUE(std::regex_search(tool.files.stdoutBytes, reportOf(c.text))) << c.text << ": " << tool.files.stdoutBytes;
  }
}

TEST(UntrappedFailure, EveryCodeHasItsText) {
  EXPECT_EQ(frame::failureText(5), "Illegal function call");
  EXPECT_EQ(frame::failureText(61), "Disk full");
  EXPECT_EQ(frame::failureText(80), "Feature removed");
  for (const int code : {0, 1, 6, 60, 81, 255}) EXPECT_EQ(frame::failureText(static_cast<FailureCode>(code)), "Unprintable error") << code;
}

TEST(StartUp, VersionBelowTwoReturnsAtOnce) {
  Tool tool;
  tool.files.stdoutRedirected = true;
  tool.files.put(DB, manyRecords(1));
  tool.machine.setVersion({1, 25});
  EXPECT_EQ(tool.run(), 0);
  EXPECT_EQ(tool.files.stdoutBytes, "");
  EXPECT_TRUE(tool.files.log.empty());
  EXPECT_TRUE(tool.machine.breakChecking());
}

TEST(StartUp, VersionTwoShowsTheVersionMessageOnly) {
  for (const int minor : {0, 9}) {
    Tool tool;
    tool.files.stdoutRedirected = true;
    tool.files.put(DB, manyRecords(1));
    tool.machine.setVersion({2, static_cast<std::uint8_t>(minor)});
    EXPECT_EQ(tool.run(), 255);
    EXPECT_EQ(tool.files.stdoutBytes, "\r\nrun-time error R6004\r\n- DOS 2.10 or later required");
    EXPECT_TRUE(tool.files.log.empty());
    EXPECT_TRUE(tool.machine.consoleDriver().functionKeyLineShown());  // the screen was not set up
  }
  Tool tool;
  tool.machine.setVersion({2, 10});
  tool.files.put(DB, manyRecords(1));
  tool.host.type("\r");
  EXPECT_EQ(tool.run(), 0);
}

TEST(StartUp, TooLittleMemoryShowsOutOfMemory) {
  Tool tool;
  tool.files.stdoutRedirected = true;
  tool.files.put(DB, manyRecords(1));
  tool.machine.setMemoryParagraphs(0x0400);
  EXPECT_EQ(tool.run(), 1);
  EXPECT_EQ(tool.files.stdoutBytes, "Out of memory");
  EXPECT_TRUE(tool.files.log.empty());
  EXPECT_TRUE(tool.machine.breakChecking());  // put back
  EXPECT_TRUE(tool.machine.consoleDriver().functionKeyLineShown());
}

TEST(EndOfRun, GivesThePlatformStateBack) {
  Tool tool;
  tool.files.put(DB, manyRecords(2));
  tool.host.type("out.txt\r");
  EXPECT_EQ(tool.run(), 0);
  EXPECT_TRUE(tool.machine.breakChecking());
  EXPECT_FALSE(tool.machine.platformCtrlCHandler());  // the platform restores it when the process ends
  EXPECT_EQ(tool.faults.criticalErrorHandler(), nullptr);
  EXPECT_EQ(tool.machine.keyboard().hook(), nullptr);
  EXPECT_TRUE(tool.machine.consoleDriver().functionKeyLineShown());
  EXPECT_EQ(tool.machine.consoleDriver().row(), 11);
  EXPECT_EQ(tool.machine.consoleDriver().column(), 1);
}

}  // namespace
}  // namespace kavrin::testing
