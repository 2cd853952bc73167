#include "conversion/run_sequence.hpp"

#include "conversion/messages.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::conversion {

using frame::Route;

std::string upperCaseName(std::string_view name) {
  std::string upper(name);
  for (std::size_t i = 0; i < upper.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(upper[i]);
    if (platform::isLeadByte(b)) {
      if (i + 1 == upper.size()) break;  // a lone lead byte at the end stays as it is
      const auto trail = static_cast<std::uint8_t>(upper[i + 1]);
      if (b == 0x82 && trail >= 0x81 && trail <= 0x9A) upper[i + 1] = static_cast<char>(trail - 0x21);
      ++i;
    } else if (b >= 'a' && b <= 'z') {
      upper[i] = static_cast<char>(b - 0x20);
    }
  }
  return upper;
}

void RunSequence::run() {
  try {
    mainLine();
  } catch (const Failure& failure) {
    if (frame_.routeTakes(failure)) routeLines();
    frame_.endRun();
  }
}

void RunSequence::mainLine() {
  // Banner.
  frame_.firstStep();
  screen_.clearScreen();
  frame_.step(2);
  screen_.setTextColour(7);
  frame_.step(3);
  screen_.showLine({});
  frame_.step(4);
  screen_.showLine(TITLE_LINE);
  frame_.step(5);
  screen_.showLine(CREDIT_LINE);
  frame_.step(6);
  screen_.showLine({});

  // Presence test.
  frame_.step(7);
  frame_.armRoute(Route::ROUTE_NO_DATABASE);
  frame_.step(8);
  database_.closeAllFiles();
  frame_.step(9);
  database_.testPresence();  // steps 9 and 10
  frame_.step(10);

  // Record access.
  frame_.step(11);
  frame_.armRoute(Route::ROUTE_WRITE_FAILED);
  frame_.step(12);
  database_.openRecords();  // steps 12 and 13
  frame_.step(13);
  frame_.step(14);
  if (!database_.hasRecords()) {
    frame_.step(15);
    screen_.showLine(MSG_NO_RECORDS);
    frame_.step(16);
    screen_.showLine({});
    frame_.step(17);
    frame_.endRun();
  }
  frame_.step(18);
  recordCount_ = database_.recordCount();

  // Output name.
  frame_.step(19);
  frame_.armRoute(Route::ROUTE_BAD_NAME);
  frame_.step(20);
  outputName_ = editor_.readLine(PROMPT_OUTPUT_NAME);
  frame_.step(21);
  screen_.showLine({});
  frame_.step(22);
  outputName_ = upperCaseName(outputName_);
  frame_.step(23);
  if (outputName_.empty()) {
    frame_.step(24);
    screen_.showLine(MSG_ABORTED);
    frame_.step(25);
    screen_.showLine({});
    frame_.step(26);
    frame_.endRun();
  }

  // Listing head.
  frame_.step(27);
  listing_.openListing(outputName_);  // steps 27 and 28
  frame_.step(28);
  frame_.step(29);
  listing_.writeListingText({});
  frame_.step(30);
  listing_.writeListingText(listing_.composeStampLine());
  frame_.step(31);
  listing_.writeListingText({});
  frame_.step(32);
  listing_.writeListingText(COLUMN_HEADER);
  // A device's bytes may be gathered for a while: the head's reach it before the record loop's
  // route is armed, so a device that fails in the head fails under the head's route.
  listing_.commitHead();

  // Record loop.
  frame_.step(33);
  frame_.armRoute(Route::ROUTE_WRITE_FAILED);
  frame_.step(34);
  listRecords();
  frame_.atRecord(0);

  // Tail and closing message.
  frame_.step(39);
  listing_.writeListingTail();
  frame_.step(40);
  database_.closeAllFiles(true);
  // The listing is written, and an earlier file replaced: that is what the run now reports.
  frame_.listingWritten();
  frame_.step(41);
  screen_.showLine({});
  frame_.step(42);
  screen_.showLine({});
  frame_.step(43);
  screen_.showText(outputName_);
  screen_.showLine(MSG_WRITTEN);
  frame_.step(44);
  screen_.showLine({});
  frame_.step(45);
  frame_.endRun();
}

void RunSequence::listRecords() {
  // The rooms in locals, which stay in registers: a store of the line's bytes could otherwise be
  // a store to the references this holds, and each would be loaded again after it.
  frame::Frame& frame = frame_;
  const Rooms rooms{screen_, database_, listing_, lineRoom_.data() + 2};
  const std::uint32_t count = recordCount_;
  // A record's five steps are quick ones (a look at the break byte each) unless one of them is
  // the step that asks the host.
  const frame::Frame::QuickSteps quick(frame);
  for (std::uint32_t n = 1; n <= count; ++n) {
    frame.atRecord(n);
    if (frame.countQuickSteps(5)) [[likely]] {
      listRecord(n, rooms, [&quick](int number, int later) { quick.step(number, later); });
    } else {
      listRecordAskingHost(n);
    }
  }
}

void RunSequence::listRecordAskingHost(std::uint32_t n) {
  listRecord(n, Rooms{screen_, database_, listing_, lineRoom_.data() + 2}, [this](int number, int) { frame_.step(number); });
}

template <class Step>
[[gnu::always_inline]] inline void RunSequence::listRecord(std::uint32_t n, const Rooms& rooms, const Step& step) {
  step(35, 4);
  rooms.database.readRecord(static_cast<std::int32_t>(n));
  step(36, 3);
  const bool control = composeListingLine(rooms.database.record(), rooms.line);
  step(37, 2);
  rooms.screen.showRowWithRoom(rooms.line, LISTING_LINE_SIZE, !control);
  step(38, 1);
  rooms.listing.writeRecordLine(rooms.line, trimmedLineSize(rooms.database.record()), control);
  step(34, 0);
}

void RunSequence::routeLines() {
  frame_.checkBreak();
  frame_.beginRouteLines();
  switch (frame_.armedRoute()) {
    case Route::ROUTE_NO_DATABASE:
      screen_.showLine(MSG_NO_DATABASE);
      frame_.checkBreak();
      screen_.showLine({});
      break;
    case Route::ROUTE_BAD_NAME:
      screen_.showLine(MSG_BAD_NAME);
      frame_.checkBreak();
      screen_.showLine({});
      break;
    case Route::ROUTE_WRITE_FAILED:
    case Route::NONE:
      screen_.showLine({});
      frame_.checkBreak();
      screen_.showLine(MSG_WRITE_FAILED);
      frame_.checkBreak();
      screen_.showLine({});
      break;
  }
  frame_.checkBreak();
  frame_.endRun();
}

}  // namespace kavrin::conversion
