// The standard descriptors as the process is given them. A parent may start kavrin with 0, 1 or
// 2 closed; the first file opened would then take that number, and LIST.ARC would become the
// console: the screen text written into the database, the name read from its records. Each
// closed one is opened on /dev/null first, as daemons and setuid programs do, so that the tool
// sees an empty input and a NUL output there instead.
#pragma once

namespace kavrin::platform {

// Opens /dev/null on every closed descriptor of 0, 1 and 2. Called first thing in main, before
// anything else is opened. False when one could not be opened (the caller cannot go on safely).
[[nodiscard]] bool openClosedStandardDescriptors();

}  // namespace kavrin::platform
