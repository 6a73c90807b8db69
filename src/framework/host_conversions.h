// The host's own int(), float() and str() of a formula argument, for counts,
// positions, windows and sizes (int), limits, defaults and percentiles (float)
// and for modes and orders (str).  Every family that
// reads such an argument goes through these, so that all of them accept and
// refuse exactly what the host does, with the host's exception kinds and texts.
#pragma once

#include <cstdint>

#include <nanobind/nanobind.h>

namespace tamblix::framework {

namespace nb = nanobind;

// `int(value)`, a host int (never a bool):
// - an int stays itself (a bool gives 0 or 1, a NumPy integer its value);
// - a float, also a NumPy float, is cut toward zero (2.9 -> 2, -2.9 -> -2);
//   NaN raises ValueError "cannot convert float NaN to integer", an infinity
//   OverflowError "cannot convert float infinity to integer";
// - a text holding an optionally signed decimal integer, blanks around it
//   allowed, gives that integer; other text raises ValueError
//   "invalid literal for int() with base 10: 'a'" (the text's repr);
// - none and other values without an integer value raise the host's TypeError
//   ("int() argument must be a string, a bytes-like object or a real number,
//   not 'NoneType'"); a NumPy array converts by NumPy's own rules.
// Runs Python code (__int__, __index__, __trunc__ of the value's type).
nb::object host_int(nb::handle value);

// The value of a host int clamped to the 64-bit range, for comparing a count
// with a length or checking a size: beyond the range it saturates.
std::int64_t clamped_int64(nb::handle host_integer);

// `float(value)`, a host float: numbers and numeric text (blanks allowed) give
// their value; other text raises ValueError "could not convert string to
// float: 'a'", none and other values TypeError, in the host's words.  Runs
// Python code (__float__, __index__).
nb::object host_float(nb::handle value);

// A NumPy number as the host number it holds, for values that the host's own
// arithmetic computes with: a NumPy boolean gives the host's bool, an integer
// of any width the host's int (exactly), a float of any width the host's float
// (a long double its nearest double); a zero-dimensional array holding such a
// number gives that number too.  Anything else stays itself.
nb::object host_number(nb::handle value);

// `str(value)`: a str stays itself, none gives "None", anything else its text
// form.  Runs Python code (__str__, __repr__); NumPy writes out an array
// through its entries' own str and repr as it walks it, the host's object
// array from a copy that holds them (common/printed_copy.h).
nb::object host_str(nb::handle value);

} // namespace tamblix::framework
