// What the host said when a call of the tool's failed, in the host's own terms: the file or device
// by the name the host gives it, the call, the system's reason (errno) and what the errno cannot
// say (a link that leads outside the directory, a printer command's end and its last words). The
// tool's screen keeps its own messages; this is what the run tells on standard error after them.
#pragma once

#include <cstdint>
#include <string>

namespace kavrin::platform {

struct HostFault {
  std::string name;    // "OUT.TXT", "sub/LIST.ARC", "LPT1"; empty where no file or device is concerned
  std::string call;    // "open", "write", ...; empty where `detail` says what happened
  int hostErrno = 0;   // the system's reason, 0 where `detail` is the whole of it
  std::string detail;  // what the errno does not tell, in words
  bool known() const { return hostErrno != 0 || !detail.empty(); }
};

// The fault as one line's text, "NAME: CALL: DETAIL: REASON" with what it has of them; `record`,
// where not 0, stands in the call's place (the record the record loop was at).
std::string describeFault(const HostFault& fault, std::uint32_t record = 0);

// `text` as one line for standard error: control bytes (an escape sequence, a line end) become
// spaces, so that nothing a printer command wrote can move the terminal.
std::string oneLine(std::string_view text);

}  // namespace kavrin::platform
