// The program frame: start-up, the failure routing behind armRoute, the break check between two
// steps, the untrapped failure report, the end of every run and the exit status.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "console/break_watch.hpp"
#include "console/text_screen.hpp"
#include "failure.hpp"
#include "platform/dos.hpp"
#include "platform/machine/keyboard.hpp"
#include "platform/machine/machine.hpp"

namespace kavrin::frame {

enum class Route : std::uint8_t { NONE, ROUTE_NO_DATABASE, ROUTE_BAD_NAME, ROUTE_WRITE_FAILED };

inline constexpr std::string_view MSG_BREAK = "*Break*";
inline constexpr std::string_view MSG_HIT_ANY_KEY = "Hit any key to return to system";
inline constexpr std::string_view MSG_DOS_VERSION = "\r\nrun-time error R6004\r\n- DOS 2.10 or later required";
inline constexpr std::string_view REPORT_LOCATION = " in line No line number in module KAVRIN   at address ";

// The text of the untrapped failure report for a failure code.
std::string_view failureText(FailureCode code);

// What a failure says on standard error where no host call met it (a name that the rules refuse,
// the database named as the listing): the failure in words.
std::string_view failureReason(FailureCode code);

// The failure that a run ended through: its code, the route armed when it came (NONE: none, or
// the untrapped report) and the record the record loop was at (0 outside it).
struct FailureSeen {
  FailureCode code;
  Route route;
  std::uint32_t record;
};

class Frame final : public console::BreakWatch,
                    public platform::KeyboardHook,
                    public platform::CriticalErrorHandler {
 public:
  // `breakRequest` is the one byte that the STOP-key watch and the host's signal handlers set.
  Frame(platform::Machine& machine, console::TextScreen& screen, volatile std::sig_atomic_t& breakRequest);

  // Runs start-up and then `runSequence`; `closeAllFiles` is what endRun closes with. Returns the
  // exit status.
  int run(const std::function<void()>& runSequence, const std::function<void()>& closeAllFiles);
  // True for the status of a run that a failure ended: a failure route, or the untrapped report.
  static bool failureStatus(int status);

  void armRoute(Route route);
  Route armedRoute() const { return armed_; }
  // Between two steps of the run sequence: remembers the step (for the report's location), lets
  // the machine service the host, and acts on a pending break. Always inline, since the record
  // loop passes here five times a record: the steps are counted here and handed to the machine
  // only when it is to ask the host, so a step is one count and one look at the break byte.
  [[gnu::always_inline]] void step(int number) {
    step_ = number;
    if (--stepsUntilService_ > 0 && breakRequest_ == 0) [[likely]] return;
    stepSlowly();
  }
  // The record loop's steps, five a record, at the cost of a look at the break byte each: a
  // record's steps are counted at once when none of them is the one that asks the host
  // (countQuickSteps true), and each of them then only looks at the byte (QuickSteps::step). The host is asked at the very step that step() asks it in; the byte is set
  // by the host's signal handlers at once, and by the keyboard hook (onKeyPress) for a STOP key
  // that the host's key poll, every 64 steps, finds among the terminal's bytes: a break is met
  // between the same two steps as through step().
  bool countQuickSteps(int count) {
    if (stepsUntilService_ <= count) return false;
    stepsUntilService_ -= count;
    return true;
  }
  // Held by the record loop where the compiler keeps it in registers: the frame and the byte's
  // address, so that a step is one load of the byte. Its number is remembered only when the byte
  // is set: the number is for the untrapped failure report alone, and in the record loop the
  // armed route takes every failure.
  class QuickSteps {
   public:
    explicit QuickSteps(Frame& frame) : frame_(&frame), breakRequest_(&frame.breakRequest_) {}
    // One of the steps counted by countQuickSteps; `later`: how many of them come after it.
    [[gnu::always_inline]] void step(int number, int later) const {
      if (*breakRequest_ != 0) [[unlikely]] frame_->quickStepSlowly(number, later);
    }

   private:
    Frame* frame_;
    const volatile std::sig_atomic_t* breakRequest_;
  };
  // The first step: no step comes before it, so there is no break check yet. A stop that came
  // during start-up is acted on after the screen is cleared, between steps 1 and 2.
  void firstStep() { step_ = 1; }
  // A failure caught by the run sequence: true when the armed route takes it. Otherwise the
  // untrapped failure report ends the run (no return).
  bool routeTakes(const Failure& failure);
  // The listing is complete and closed (an earlier file replaced): from here the run reports it
  // written, and a break that comes now ends nothing that is left.
  void listingWritten() { listingWritten_ = true; }
  // The record loop is at record `number` (1 on), or out of it (0): a failure that comes there
  // is given with the record.
  void atRecord(std::uint32_t number) { record_ = number; }
  // The first failure of the run, whether a route or the untrapped report took it; nothing when
  // none came (a run that ended well, or by a break, with no failure before it).
  const std::optional<FailureSeen>& failureSeen() const { return failureSeen_; }
  // The route begins its message lines: from here a failure is no longer the one it is handling.
  void beginRouteLines();
  [[noreturn]] void endRun();

  void checkBreak() override;
  [[noreturn]] void breakEnding() override;
  bool onKeyPress(const platform::KeyEvent& event) override;
  void onCriticalError(const platform::CriticalError& error) override;

 private:
  // The rest of a step, when the machine is to ask the host or a break is pending, or while the
  // STOP-key watch is not installed.
  void stepSlowly();
  // A quick step that found the break byte set: the step is remembered, and the steps counted
  // ahead are given back first.
  [[gnu::noinline]] void quickStepSlowly(int number, int later);
  // Hands the steps counted since the last call to the machine's service count, then counts
  // afresh up to the step that asks the host (every step while the watch is not installed).
  void settleSteps();
  void recount();
  [[noreturn]] void untrapped(FailureCode code);
  // Keeps the first failure of the run, with the route and the record it came at.
  void see(FailureCode code, Route route);
  void report(FailureCode code);
  void keyPrompt();
  void giveBack();
  void write(std::string_view text);

  platform::Machine& machine_;
  console::TextScreen& screen_;
  volatile std::sig_atomic_t& breakRequest_;
  std::function<void()> closeAllFiles_;
  std::uint8_t status_ = 0;
  bool routing_ = false;
  Route armed_ = Route::NONE;
  bool routeRunning_ = false;
  bool breakEnding_ = false;
  bool listingWritten_ = false;
  bool untrappedShown_ = false;
  bool watchEnabled_ = false;
  bool watchInstalled_ = false;
  bool screenSetUp_ = false;
  int step_ = 0;
  std::uint32_t record_ = 0;
  std::optional<FailureSeen> failureSeen_;
  // Steps to go until the one that the machine asks the host in, from stepsCounted_ at the last
  // recount; 1 sends the next step the slow way.
  int stepsUntilService_ = 1;
  int stepsCounted_ = 1;
  platform::KeyboardHook* savedKeyboardHook_ = nullptr;
  platform::CriticalErrorHandler* savedCriticalHandler_ = nullptr;
  bool savedBreakChecking_ = true;
};

}  // namespace kavrin::frame
