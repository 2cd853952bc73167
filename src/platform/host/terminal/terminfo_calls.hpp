// The calls of the terminfo library that kavrin makes, one X(name) each, in term.h's names:
// looked up in the library where it is loaded, and used by the program that tells the Debian
// package which version of the library's package they need.
#pragma once

#define KAVRIN_TERMINFO_CALLS(X) X(setupterm) X(set_curterm) X(del_curterm) X(tigetstr) X(tigetflag) X(tigetnum) X(tiparm)
