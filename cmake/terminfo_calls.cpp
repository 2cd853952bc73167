// Built for kavrin's Debian package alone: a program linked against the terminfo library that
// uses each of its calls that kavrin makes. kavrin loads the library only when it draws on a
// terminal, so dpkg-shlibdeps does not see it there; run on this program, it says which version
// of the library's package those calls need.
#include <term.h>

#include "platform/host/terminal/terminfo_calls.hpp"

int main(int argc, char**) {
#define KAVRIN_TERMINFO_ADDRESS(name) reinterpret_cast<const void*>(&::name),
  const void* const volatile calls[] = {KAVRIN_TERMINFO_CALLS(KAVRIN_TERMINFO_ADDRESS)};
#undef KAVRIN_TERMINFO_ADDRESS
  return calls[static_cast<unsigned>(argc) % (sizeof calls / sizeof calls[0])] == nullptr ? 1 : 0;
}
