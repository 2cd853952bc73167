// kavrin: turns the bulletin-board host's LIST.ARC into a dated plain-text listing, on an
// emulated PC-98 text screen mirrored onto the user's terminal. The composition root: one of
// everything, wired together; the exit status of the run is the process's. The two options a Unix
// user tries first are answered before any of it exists; every other argument is ignored, as the
// PC-98 tool ignored its command line, so scripts that pass it something still run. A run that a
// failure ended says what happened on the host in one line on standard error, once the terminal
// is given back, and the screen has kept the tool's own words.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/line_editor.hpp"
#include "console/key_table.hpp"
#include "console/text_screen.hpp"
#include "conversion/file_channels.hpp"
#include "conversion/file_list_database.hpp"
#include "conversion/listing_file.hpp"
#include "conversion/run_sequence.hpp"
#include "frame/frame.hpp"
#include "platform/host/host_clock.hpp"
#include "platform/host/host_fault.hpp"
#include "platform/host/host_settings.hpp"
#include "platform/host/files/host_dos_files.hpp"
#include "platform/host/terminal/host_terminal.hpp"
#include "platform/host/terminal/plain_lines.hpp"
#include "platform/host/standard_descriptors.hpp"
#include "platform/machine/machine.hpp"

namespace {

constexpr std::string_view USAGE =
    "Usage: kavrin [--help | --version]\n"
    "Turns LIST.ARC, a bulletin-board host's file-list database of 256-byte\n"
    "records, into a dated Shift_JIS listing, on an emulated PC-98 text screen\n"
    "mirrored onto this terminal. Run it in the directory that holds LIST.ARC:\n"
    "it asks for the listing's name, a file or a device (LPT1:, CONS:, SCRN:,\n"
    "COM1:, ...), and writes the listing there. A name piped in\n"
    "(echo LIST.TXT | kavrin) is taken without the prompt's keys.\n"
    "Any other argument is ignored.\n"
    "\n"
    "  --help     show this text and end\n"
    "  --version  show the version and end\n"
    "\n"
    "Environment:\n";
// Where each variable's meaning starts, under its name.
constexpr std::size_t MEANING_INDENT = 13;
constexpr std::string_view USAGE_END =
    "\n"
    "The manual: man kavrin\n";

// The status of `kavrin --help` or `kavrin --version` (the first of them on the command line), or
// nothing for a run. Either is answered on standard output alone: no LIST.ARC is read, the
// terminal's modes stay as they are and no file is written. An output that takes none of it ends
// with status 1, as the write failure of a run does.
std::optional<int> answerOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    const bool help = argument == "--help";
    if (!help && argument != "--version") continue;
    const std::string answer = help ? std::string(USAGE) + kavrin::platform::environmentHelp(MEANING_INDENT) + std::string(USAGE_END)
                                    : "kavrin " KAVRIN_VERSION "\n";
    std::fputs(answer.c_str(), stdout);
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return 0;
    std::perror("kavrin: standard output");
    return 1;
  }
  return std::nullopt;
}

// Too little memory anywhere, before the run or in it, ends as the frame ends a run without the
// memory it needs: "Out of memory" and status 1, after the destructors gave the terminal back.
// Some memory is held back from the start and given up when an allocation fails, so that the
// failure can still be thrown and the destructors on its way have room to run.
constexpr std::size_t MEMORY_RESERVE = 256 * 1024;
void* memoryReserve = nullptr;

void onAllocationFailure() {
  std::free(std::exchange(memoryReserve, nullptr));
  throw std::bad_alloc();
}

// The reason line of a run that a failure ended, after everything that drew on the terminal.
void tellReason(std::string_view reason) {
  if (!reason.empty()) (void)!::write(STDERR_FILENO, reason.data(), reason.size());
}

// `lineOpen`: standard output was left inside a line (redirected output on a progress line).
int outOfMemory(bool lineOpen = false) {
  // On a line of its own.
  if (lineOpen) (void)!::write(STDOUT_FILENO, "\r\n", 2);
  const std::string_view text = kavrin::frame::failureText(kavrin::OUT_OF_MEMORY);
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
  // On the terminal the shell goes on at the start of a fresh row, as after every run.
  if (::isatty(STDOUT_FILENO) == 1) (void)!::write(STDOUT_FILENO, "\r\n", 2);
  // Nothing is allocated here: the reserve went to the failure on its way.
  constexpr std::string_view REASON = "kavrin: Out of memory\n";
  tellReason(REASON);
  return 1;
}

// A run's exit status, and what it has to say on standard error (empty: nothing).
struct Ending {
  int status;
  std::string reason;
};

// "kavrin: NAME: reason" for a run that a failure ended: what the host said at the call that
// failed, with the record the record loop was at; where no host call failed, the failure in
// words, under the name the route concerns. Nothing for a run that ended well, for an empty
// name or no records, and for a break: the operator or a signal chose that ending, and a shell
// tells a signal's for itself.
std::string reasonFor(int status, const kavrin::frame::Frame& frame, const kavrin::platform::HostDosFiles& files,
                      const kavrin::conversion::RunSequence& sequence) {
  using namespace kavrin;
  const std::optional<frame::FailureSeen>& seen = frame.failureSeen();
  if (!seen || !frame::Frame::failureStatus(status)) return {};
  platform::HostFault fault = files.lastFault();
  if (!fault.known()) {
    fault = {};
    if (seen->route == frame::Route::ROUTE_BAD_NAME) {
      fault.name = files.hostNameOf(sequence.outputName());
      // A device's name is given as the host's device names are: "KEYB", not "KEYB:".
      if (fault.name.size() > 1 && fault.name.back() == ':') fault.name.pop_back();
    }
    if (seen->route == frame::Route::ROUTE_NO_DATABASE) fault.name = "LIST.ARC";
    fault.detail = frame::failureReason(seen->code);
  }
  return "kavrin: " + platform::describeFault(fault, seen->record) + "\n";
}

// The run over the file services, which outlast it: memory that runs out inside it is reported
// once the terminal is given back, while they still know where standard output was left. When it
// returns, everything that held the terminal is gone and standard output is written out.
Ending runWith(kavrin::platform::HostDosFiles& files, const kavrin::platform::HostSettings& settings) {
  using namespace kavrin;
  // The one byte that the STOP key and the host's signals set; the main flow acts on it.
  static volatile std::sig_atomic_t breakRequest = 0;

  platform::HostClock clock;
  platform::HostTerminal terminal(breakRequest, settings, [&files] { files.flushBeforeWait(); });
  files.stopWaitsOn(&terminal.stopSignal());
  // A terminal that cannot draw the screen gets the run as lines: the standard handles count as
  // redirected, and their bytes are converted between the tool's Shift_JIS and the terminal.
  if (const std::shared_ptr<platform::PlainLines> lines = terminal.plainLines()) {
    files.runAsLines([lines](std::string_view bytes) { return lines->toTerminal(bytes); },
                     [lines](std::string_view typed) { return lines->fromTerminal(typed); });
  }
  platform::Machine machine(terminal, files);
  terminal.attach(machine);
  // A device that takes nothing holds a write for ten seconds at most, and the STOP key or a stop
  // signal ends that wait at once; the screen shows where the run stands meanwhile. The wait for
  // it, as for a silent standard input, is one wait on it and on the terminal together.
  files.setDeviceWaits({platform::DEVICE_TIMEOUT_MILLISECONDS, [&terminal, &machine] {
                          terminal.present(false);
                          terminal.pollKeys(machine.keyboard(), 0);
                          return breakRequest != 0;
                        },
                        [&terminal, &machine](int fd, short events, int milliseconds) {
                          return terminal.pollKeysOr(machine.keyboard(), fd, events, milliseconds);
                        }});

  console::KeyTable keyTable(machine);
  console::TextScreen screen(machine, keyTable);
  frame::Frame frame(machine, screen, breakRequest);
  console::LineEditor editor(machine, screen, keyTable, frame);
  conversion::FileChannels channels;
  conversion::ListingFile listing(files, clock, channels, screen, machine);
  conversion::FileListDatabase database(files, channels);
  conversion::RunSequence sequence(frame, screen, editor, database, listing);

  const int status = frame.run([&sequence] { sequence.run(); }, [&database] { database.closeAllFiles(); });
  files.flushBeforeWait();
  files.stopWaitsOn(nullptr);  // the terminal, and its signal flags, go first
  return {status, reasonFor(status, frame, files, sequence)};
}

}  // namespace

int main(int argc, char** argv) try {
  using namespace kavrin;
  if (const std::optional<int> status = answerOption(argc, argv)) return *status;
  // Before anything is opened: a closed standard descriptor must not become LIST.ARC.
  // Failing that, it ends as a failure that no message covers does.
  if (!platform::openClosedStandardDescriptors()) return 255;
  memoryReserve = std::malloc(MEMORY_RESERVE);
  if (memoryReserve == nullptr) return outOfMemory();
  std::set_new_handler(onAllocationFailure);
  // The environment, read here and nowhere else.
  const platform::HostSettings settings = platform::HostSettings::from([](const char* name) { return std::getenv(name); });

  platform::HostDosFiles files(".", settings);
  try {
    const Ending ending = runWith(files, settings);
    tellReason(ending.reason);
    return ending.status;
  } catch (const std::bad_alloc&) {
    files.stopWaitsOn(nullptr);  // the terminal, and its signal flags, are gone
    return outOfMemory(files.standardOutputLineOpen());
  }
} catch (const std::bad_alloc&) {
  return outOfMemory();
}
