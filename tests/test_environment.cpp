// The terminal the tests' kavrin runs and host terminals see is the same for whoever runs them:
// without TERM, an xterm, unless a test names a terminal itself. Done before any test starts.
#include <cstdlib>

namespace kavrin::testing {
namespace {

const bool TERMINAL_UNNAMED = [] {
  ::unsetenv("TERM");
  return true;
}();

}  // namespace
}  // namespace kavrin::testing
