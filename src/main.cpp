// kavrin: turns the bulletin-board host's LIST.ARC into a dated plain-text listing, on an
// emulated PC-98 text screen mirrored onto the user's terminal. The composition root: one of
// everything, wired together; the exit status of the run is the process's.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <new>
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
#include "platform/host/files/host_dos_files.hpp"
#include "platform/host/terminal/host_terminal.hpp"
#include "platform/host/standard_descriptors.hpp"
#include "platform/machine/machine.hpp"

namespace {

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

int outOfMemory() {
  const std::string_view text = kavrin::frame::failureText(kavrin::OUT_OF_MEMORY);
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
  // On the terminal the shell goes on at the start of a fresh row, as after every run.
  if (::isatty(STDOUT_FILENO) == 1) (void)!::write(STDOUT_FILENO, "\r\n", 2);
  return 1;
}

}  // namespace

int main() try {
  using namespace kavrin;
  // Before anything is opened: a closed standard descriptor must not become LIST.ARC.
  // Failing that, it ends as a failure that no message covers does.
  if (!platform::openClosedStandardDescriptors()) return 255;
  memoryReserve = std::malloc(MEMORY_RESERVE);
  if (memoryReserve == nullptr) return outOfMemory();
  std::set_new_handler(onAllocationFailure);
  // The one byte that the STOP key and the host's signals set; the main flow acts on it.
  static volatile std::sig_atomic_t breakRequest = 0;

  platform::HostDosFiles files;
  platform::HostClock clock;
  platform::HostTerminal terminal(breakRequest, [&files] { files.flushBeforeWait(); });
  files.stopWaitsOn(&terminal.stopSignal());
  platform::Machine machine(terminal, files);
  terminal.attach(machine);
  // A device that takes nothing holds a write for ten seconds at most, and the STOP key or a stop
  // signal ends that wait at once; the screen shows where the run stands meanwhile.
  files.setDeviceWaits({platform::DEVICE_TIMEOUT_MILLISECONDS, [&terminal, &machine] {
                          terminal.present(false);
                          terminal.pollKeys(machine.keyboard(), 0);
                          return breakRequest != 0;
                        }});

  console::KeyTable keyTable(machine);
  console::TextScreen screen(machine, keyTable);
  frame::Frame frame(machine, screen, breakRequest);
  console::LineEditor editor(machine, screen, keyTable, frame);
  conversion::FileChannels channels;
  conversion::ListingFile listing(files, clock, channels, screen, machine);
  conversion::FileListDatabase database(files, channels, listing);
  conversion::RunSequence sequence(frame, screen, editor, database, listing);

  const int status = frame.run([&sequence] { sequence.run(); }, [&database] { database.closeAllFiles(); });
  files.flushBeforeWait();
  files.stopWaitsOn(nullptr);  // the terminal, and its signal flags, go first
  return status;
} catch (const std::bad_alloc&) {
  return outOfMemory();
}
