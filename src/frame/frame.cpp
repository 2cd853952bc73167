#include "frame/frame.hpp"

#include <array>

namespace kavrin::frame {

using platform::DosError;

namespace {

struct FailureText {
  FailureCode code;
  std::string_view text;
};

constexpr std::array<FailureText, 23> FAILURE_TEXTS = {{
    {ILLEGAL_FUNCTION_CALL, "Illegal function call"},
    {OUT_OF_MEMORY, "Out of memory"},
    {OUT_OF_STRING_SPACE, "Out of string space"},
    {DEVICE_TIMEOUT, "Device timeout"},
    {DEVICE_FAULT, "Device fault"},
    {OUT_OF_PAPER, "Out of paper"},
    {BAD_FILE_NAME_OR_NUMBER, "Bad file name or number"},
    {FILE_NOT_FOUND, "File not found"},
    {BAD_FILE_MODE, "Bad file mode"},
    {FILE_ALREADY_OPEN, "File already open"},
    {DEVICE_IO_ERROR, "Device I/O error"},
    {DISK_FULL, "Disk full"},
    {INPUT_PAST_END, "Input past end of file"},
    {BAD_RECORD_NUMBER, "Bad record number"},
    {BAD_FILE_NAME, "Bad file name"},
    {TOO_MANY_FILES, "Too many files"},
    {DEVICE_UNAVAILABLE, "Device unavailable"},
    {PERMISSION_DENIED, "Permission denied"},
    {DISK_NOT_READY, "Disk not ready"},
    {DISK_MEDIA_ERROR, "Disk-media error"},
    {PATH_FILE_ACCESS_ERROR, "Path/File access error"},
    {PATH_NOT_FOUND, "Path not found"},
    {FEATURE_REMOVED, "Feature removed"},
}};

struct CriticalFailure {
  DosError error;
  FailureCode disk;
  FailureCode characterDevice;
};

// What the critical-error handler raises for each error the platform reports.
constexpr std::array<CriticalFailure, 8> CRITICAL_FAILURES = {{
    {DosError::WRITE_PROTECTED, PERMISSION_DENIED, PERMISSION_DENIED},
    {DosError::SHARING_VIOLATION, PERMISSION_DENIED, PERMISSION_DENIED},
    {DosError::LOCK_VIOLATION, PERMISSION_DENIED, PERMISSION_DENIED},
    {DosError::UNKNOWN_UNIT, DEVICE_UNAVAILABLE, DEVICE_UNAVAILABLE},
    {DosError::OUT_OF_PAPER, OUT_OF_PAPER, OUT_OF_PAPER},
    {DosError::WRITE_FAULT, DEVICE_FAULT, DEVICE_FAULT},
    {DosError::DRIVE_NOT_READY, DISK_NOT_READY, DEVICE_TIMEOUT},
    {DosError::UNKNOWN_MEDIA, DISK_MEDIA_ERROR, DISK_MEDIA_ERROR},
}};

// The exit statuses. An ending that the operator or the data chose (the listing written, no
// records, an empty name) is 0; every failure route, and too little memory at start-up, 1; a
// break 128 plus the number of the signal behind it, as a shell reports a process that a signal
// ended; an untrapped failure 255.
constexpr std::uint8_t STATUS_FAILED = 1;
constexpr std::uint8_t STATUS_UNTRAPPED = 255;

struct BreakStatus {
  platform::BreakCause cause;
  std::uint8_t status;
};

// The STOP key and Ctrl-C count as an interrupt (SIGINT, 2); a hang-up is SIGHUP (1), a request
// to terminate SIGTERM (15).
constexpr std::array<BreakStatus, 4> BREAK_STATUSES = {{
    {platform::BreakCause::KEY, 128 + 2},
    {platform::BreakCause::INTERRUPT, 128 + 2},
    {platform::BreakCause::HANGUP, 128 + 1},
    {platform::BreakCause::TERMINATION, 128 + 15},
}};

std::uint8_t breakStatus(platform::BreakCause cause) {
  for (const auto& entry : BREAK_STATUSES) {
    if (entry.cause == cause) return entry.status;
  }
  return BREAK_STATUSES[0].status;
}

// The data area that start-up asks for (64 KB) and the least it can work with.
constexpr std::uint32_t DATA_AREA_PARAGRAPHS = 0x1000;
constexpr std::uint32_t WORKING_STORAGE_PARAGRAPHS = 0x0800;

// Where the report places a step: the code segment, and the step's offset in it. The steps' code
// starts at 0100h and each step takes 18h bytes.
constexpr std::uint16_t CODE_SEGMENT = 0x1F3A;
constexpr std::uint16_t FIRST_STEP_OFFSET = 0x0100;
constexpr std::uint16_t STEP_CODE_SIZE = 0x18;
constexpr int END_RUN_STEP = 46;
constexpr int START_UP_STEP = 0;

// The closings that endRun tries: a file whose closing fails is released before the failure is
// raised, so each of the channels fails at most once and the next try closes the rest.
constexpr int CLOSING_TRIES = 4;

// The key prompt's short pause: 200 passes of a 1,000-step idle count.
void idlePause() {
  volatile int sink = 0;
  for (int pass = 0; pass < 200; ++pass) {
    for (int idle = 0; idle < 1000; ++idle) sink = idle;
    (void)sink;
  }
}

char hexDigit(int value) { return "0123456789ABCDEF"[value & 0xF]; }

}  // namespace

std::string_view failureText(FailureCode code) {
  for (const auto& entry : FAILURE_TEXTS) {
    if (entry.code == code) return entry.text;
  }
  return "Unprintable error";
}

namespace {

// The failures that the tool raises of its own, no host call having failed; any other is told
// by the text of its report.
constexpr std::array<FailureText, 5> FAILURE_REASONS = {{
    {BAD_FILE_NAME, "not a name or device settings that DOS takes"},
    {FILE_ALREADY_OPEN, "the database itself, which the listing may not be written over"},
    {BAD_FILE_MODE, "a device that can only be read"},
    {FEATURE_REMOVED, "a device that this system does not have"},
    {DISK_FULL, "the disk is full"},
}};

}  // namespace

std::string_view failureReason(FailureCode code) {
  for (const auto& entry : FAILURE_REASONS) {
    if (entry.code == code) return entry.text;
  }
  return failureText(code);
}

Frame::Frame(platform::Machine& machine, console::TextScreen& screen, volatile std::sig_atomic_t& breakRequest)
    : machine_(machine), screen_(screen), breakRequest_(breakRequest) {}

int Frame::run(const std::function<void()>& runSequence, const std::function<void()>& closeAllFiles) {
  closeAllFiles_ = closeAllFiles;
  try {
    const auto version = machine_.version();
    if (version.major < 2) return 0;
    if (version.major == 2 && version.minor < 10) {
      write(MSG_DOS_VERSION);
      machine_.finish();
      return STATUS_UNTRAPPED;
    }
    step_ = START_UP_STEP;
    const bool enoughMemory = machine_.grantMemory(DATA_AREA_PARAGRAPHS) >= WORKING_STORAGE_PARAGRAPHS;
    machine_.setCtrlCHandlerIgnoring();
    savedCriticalHandler_ = machine_.files().criticalErrorHandler();
    machine_.files().setCriticalErrorHandler(this);
    screen_.setUpScreen();
    screenSetUp_ = true;
    savedBreakChecking_ = machine_.breakChecking();
    machine_.setBreakChecking(false);
    watchEnabled_ = true;
    if (!enoughMemory) {
      see(OUT_OF_MEMORY, Route::NONE);
      write(failureText(OUT_OF_MEMORY));
      giveBack();
      throw RunEnded{STATUS_FAILED};
    }
    routing_ = true;
    runSequence();
    endRun();
  } catch (const RunEnded& ended) {
    machine_.finish();
    return ended.status;
  } catch (const Failure& failure) {
    // A failure that reached the frame without a route to take it.
    try {
      untrapped(failure.code);
    } catch (const RunEnded& ended) {
      machine_.finish();
      return ended.status;
    }
  }
}

bool Frame::failureStatus(int status) { return status == STATUS_FAILED || status == STATUS_UNTRAPPED; }

void Frame::armRoute(Route route) { armed_ = route; }

void Frame::see(FailureCode code, Route route) {
  if (!failureSeen_) failureSeen_ = FailureSeen{code, route, record_};
}

bool Frame::routeTakes(const Failure& failure) {
  if (routing_ && armed_ != Route::NONE && !routeRunning_) {
    see(failure.code, armed_);
    routeRunning_ = true;
    status_ = STATUS_FAILED;
    return true;
  }
  untrapped(failure.code);
}

void Frame::beginRouteLines() { routeRunning_ = false; }

void Frame::settleSteps() {
  const int counted = stepsCounted_ - stepsUntilService_;
  if (counted > 0) machine_.service(static_cast<std::uint32_t>(counted));
  stepsCounted_ = stepsUntilService_ = 0;
}

void Frame::recount() {
  stepsCounted_ = stepsUntilService_ = watchInstalled_ ? static_cast<int>(machine_.callsUntilService()) : 1;
}

void Frame::stepSlowly() {
  settleSteps();
  if (!watchInstalled_ || breakRequest_ != 0) checkBreak();
  recount();
}

void Frame::quickStepSlowly(int number, int later) {
  step_ = number;
  stepsUntilService_ += later;
  stepSlowly();
}

void Frame::checkBreak() {
  settleSteps();
  machine_.service();
  if (watchEnabled_ && !watchInstalled_) {
    savedKeyboardHook_ = machine_.keyboard().hook();
    machine_.keyboard().setHook(this);
    watchInstalled_ = true;
  }
  recount();
  if (breakRequest_ == 0) return;
  breakRequest_ = 0;
  if (listingWritten_) return;
  breakEnding();
}

void Frame::breakEnding() {
  breakEnding_ = true;
  status_ = breakStatus(machine_.breakCause());
  machine_.flushTypeAhead();
  if (!screen_.outputRedirected()) screen_.consoleCursorToScreen();
  write(MSG_BREAK);
  endRun();
}

bool Frame::onKeyPress(const platform::KeyEvent& event) {
  if (event.scanCode != platform::SCAN_STOP) return false;
  breakRequest_ = 1;
  return true;
}

void Frame::onCriticalError(const platform::CriticalError& error) {
  for (const auto& entry : CRITICAL_FAILURES) {
    if (entry.error == error.error) raiseFailure(error.characterDevice ? entry.characterDevice : entry.disk);
  }
  raiseFailure(DEVICE_IO_ERROR);
}

void Frame::write(std::string_view text) {
  for (const char c : text) machine_.directOutput(static_cast<std::uint8_t>(c));
}

void Frame::report(FailureCode code) {
  if (!screen_.outputRedirected()) screen_.consoleCursorToScreen();
  write("\r\n");
  write(failureText(code));
  write(REPORT_LOCATION);
  const auto offset = static_cast<std::uint16_t>(FIRST_STEP_OFFSET + step_ * STEP_CODE_SIZE);
  std::string place;
  for (int shift = 12; shift >= 0; shift -= 4) place += hexDigit(CODE_SEGMENT >> shift);
  place += ':';
  for (int shift = 12; shift >= 0; shift -= 4) place += hexDigit(offset >> shift);
  write(place);
  write("\r\n");
}

void Frame::untrapped(FailureCode code) {
  see(code, Route::NONE);
  status_ = STATUS_UNTRAPPED;
  untrappedShown_ = true;
  report(code);
  endRun();
}

void Frame::endRun() {
  routing_ = false;
  step_ = END_RUN_STEP;
  // Every failing file is released before its failure is raised, so this ends.
  for (int tries = 0; tries < CLOSING_TRIES; ++tries) {
    try {
      if (closeAllFiles_) closeAllFiles_();
      break;
    } catch (const Failure& failure) {
      see(failure.code, Route::NONE);
      status_ = STATUS_UNTRAPPED;
      untrappedShown_ = true;
      report(failure.code);
    }
  }
  // The key prompt's text only where a key can still come: after a hang-up or a request to
  // terminate nobody is there to press one.
  if ((breakEnding_ || untrappedShown_) && !screen_.inputRedirected() && !screen_.outputRedirected() &&
      !machine_.keyboardGone()) {
    keyPrompt();
  }
  giveBack();
  throw RunEnded{status_};
}

void Frame::keyPrompt() {
  write("\r\n");
  write(MSG_HIT_ANY_KEY);
  idlePause();
  machine_.flushTypeAhead();
  (void)machine_.waitInput();  // nothing when the keyboard is gone: the run ends all the same
  machine_.flushTypeAhead();
  write("\r\n");
}

void Frame::giveBack() {
  if (watchInstalled_) {
    machine_.keyboard().setHook(savedKeyboardHook_);
    settleSteps();
    watchInstalled_ = false;
    recount();
  }
  if (screenSetUp_) {
    screen_.restoreScreen();
    screenSetUp_ = false;
  }
  machine_.setBreakChecking(savedBreakChecking_);
  machine_.files().setCriticalErrorHandler(savedCriticalHandler_);
}

}  // namespace kavrin::frame
