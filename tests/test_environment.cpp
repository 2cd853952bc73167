// The terminal that the kavrin binaries the tests run see is the same for whoever runs them:
// without TERM, an xterm, unless a test names a terminal itself. Done before any test starts. (A
// host terminal built in-process takes its settings from the test, never from the environment.)
#include <cstdlib>

namespace kavrin::testing {
namespace {

const bool TERMINAL_UNNAMED = [] {
  ::unsetenv("TERM");
  return true;
}();

}  // namespace
}  // namespace kavrin::testing
