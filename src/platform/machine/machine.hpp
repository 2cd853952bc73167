// The emulated PC-98 under MS-DOS that the tool runs on: text memory, display, keyboard, the DOS
// console and the process services. The real program puts a host terminal on each side of it
// (MachineHost); tests drive it with scripted keys and read text memory back.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/dos.hpp"
#include "platform/machine/console_driver.hpp"
#include "platform/machine/display.hpp"
#include "platform/machine/keyboard.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::platform {

// A wait for a key without a time limit: it ends with a key, a signal, a change of the terminal's
// size, or the moment a lone Esc counts as the Esc key.
inline constexpr int WAIT_FOR_KEY = -1;

// What set the break request: the STOP key (or Ctrl-C at the prompt), or a stop from outside the
// machine: an interrupt, the line hung up, a request to terminate.
enum class BreakCause : std::uint8_t { KEY, INTERRUPT, HANGUP, TERMINATION };

// What the machine needs from whoever shows it and types on it.
class MachineHost {
 public:
  virtual ~MachineHost() = default;
  // Show text memory. Unless `now`, the host may skip this to keep within its frame rate.
  virtual void present(bool now) = 0;
  // Bring key presses from the outside into the keyboard, waiting up to `waitMilliseconds` for one
  // when none is there (WAIT_FOR_KEY: no limit). The host may skip a no-wait poll that comes too
  // soon after the last.
  virtual void pollKeys(Keyboard& keyboard, int waitMilliseconds) = 0;
  // True once no key can ever come again (the terminal hung up or failed).
  virtual bool keyboardGone() = 0;
  // Rings the bell once the cells written before it are shown: with the next update (present),
  // in order with the bells before it, never ahead of those cells.
  virtual void bell() = 0;
  // Why the break request was set; the STOP key unless a stop came from outside.
  virtual BreakCause breakCause() { return BreakCause::KEY; }
  // The run is over and the screen shown for the last time: whoever comes next (the shell)
  // starts at column 1 of a fresh row below everything the machine showed.
  virtual void handOver() {}
};

// Who holds writes to text memory back (the text screen's progress row): they are put in before
// anybody else reads or writes text memory through the machine.
class TextMemoryWriter {
 public:
  virtual void settle() = 0;

 protected:
  ~TextMemoryWriter() = default;
};

struct DosVersion {
  std::uint8_t major;
  std::uint8_t minor;
};

class Machine {
 public:
  Machine(MachineHost& host, DosFileService& files);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Text memory with every held-back write put in.
  TextMemory& textMemory() {
    settle();
    return memory_;
  }
  const TextMemory& textMemory() const {
    settle();
    return memory_;
  }
  // Text memory as it stands, held-back writes not put in: only for the writer that holds them.
  TextMemory& textMemoryAsHeld() { return memory_; }
  // `writer` holds a write back until the next time text memory is asked for (or the console
  // writes); set again after each write it holds.
  void holdTextMemory(TextMemoryWriter* writer) { heldBy_ = writer; }
  void settle() const {
    if (heldBy_ != nullptr) std::exchange(heldBy_, nullptr)->settle();
  }
  Display& display() { return display_; }
  const Display& display() const { return display_; }
  Keyboard& keyboard() { return keyboard_; }
  ConsoleDriver& consoleDriver() {
    settle();
    return console_;
  }
  DosFileService& files() { return files_; }

  // --- DOS console ---
  // 06h output: to standard output, which is the console unless redirected.
  void directOutput(std::uint8_t byte);
  // The same for every byte of `bytes` in turn; redirected, they go to standard output in one
  // write (40h on handle 1) instead of one write a byte.
  void directOutput(std::string_view bytes);
  // int 29h: always the console device.
  void fastOutput(std::uint8_t byte);
  // 06h with DL = FFh: a typed byte if one is waiting, no echo, no Ctrl-C test.
  std::optional<std::uint8_t> directInput();
  // 07h: wait for a typed byte, no echo; nothing when no key can come any more.
  std::optional<std::uint8_t> waitInput();
  // The idle part of a wait for a key: the host may sleep up to `milliseconds` (WAIT_FOR_KEY: no
  // limit) until a key is typed or a signal comes; at once when a typed byte is already waiting.
  // Lets a caller keep its own checks (the STOP key, a stop from outside) between two waits
  // instead of blocking in 07h.
  void awaitInput(int milliseconds);
  // True once no key can ever come again.
  bool keyboardGone() { return host_.keyboardGone(); }
  // 0Ch with AL = 00h.
  void flushTypeAhead() { keyboard_.flushTypeAhead(); }
  // The console bell (a 07h through the console).
  void bell();
  // Between two steps of the main flow: lets the host show the screen and take keys in. The main
  // flow calls this between every two steps; the host is asked only now and then, which is still
  // many times within one of its frames.
  void service() {
    if ((++serviceCalls_ & SERVICE_INTERVAL_MASK) == 0) serviceHost();
  }
  // `calls` (one or more) calls of service() at once, the host asked if the last one would ask it.
  void service(std::uint32_t calls) {
    serviceCalls_ += calls - 1;
    service();
  }
  // How many calls of service() from now the host is next asked in (1 to the interval): lets a
  // caller count its calls itself and hand them over when that many have come.
  std::uint32_t callsUntilService() const { return SERVICE_INTERVAL_MASK + 1 - (serviceCalls_ & SERVICE_INTERVAL_MASK); }
  // Before the process ends: everything shown and written out, the screen handed over.
  void finish() {
    host_.present(true);
    host_.handOver();
  }
  BreakCause breakCause() { return host_.breakCause(); }

  // --- process services ---
  // 30h.
  DosVersion version() const { return version_; }
  void setVersion(DosVersion v) { version_ = v; }
  // 4Ah: the paragraphs (16 bytes) the platform grants the process's data area.
  std::uint32_t grantMemory(std::uint32_t paragraphsAsked) const {
    return paragraphsAsked < memoryParagraphs_ ? paragraphsAsked : memoryParagraphs_;
  }
  void setMemoryParagraphs(std::uint32_t paragraphs) { memoryParagraphs_ = paragraphs; }
  // 33h, subfunctions 00h and 01h.
  bool breakChecking() const { return breakChecking_; }
  void setBreakChecking(bool on) { breakChecking_ = on; }
  // 25h / 35h for interrupt 23h: the Ctrl-C handler. The frame's does nothing; the flag says
  // whether the platform's (which would stop the program) is still in force.
  bool platformCtrlCHandler() const { return platformCtrlC_; }
  void setCtrlCHandlerIgnoring() { platformCtrlC_ = false; }

 private:
  static void ringBell(void* context);
  bool standardOutputRedirected();
  void serviceHost();

  MachineHost& host_;
  DosFileService& files_;
  mutable TextMemoryWriter* heldBy_ = nullptr;
  TextMemory memory_;
  Display display_;
  Keyboard keyboard_;
  ConsoleDriver console_;
  DosVersion version_{6, 20};
  std::uint32_t memoryParagraphs_ = 0xA000;  // 640 KB
  bool breakChecking_ = true;
  bool platformCtrlC_ = true;
  std::optional<bool> stdoutRedirected_;
  static constexpr std::uint32_t SERVICE_INTERVAL_MASK = 0x3F;
  std::uint32_t serviceCalls_ = 0;
};

}  // namespace kavrin::platform
