// The text form of an array of numbers, written natively: what the string
// family's text coercion reads a numeric array as.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::framework {

namespace nb = nanobind;

// For a non-empty NumPy array (exactly, at least one dimension) of booleans, integers of up
// to 64 bits or floats of up to 64 bits: a new text array of its shape, as
// wide as its longest text, each element's text in its own type (the host's
// str of a bool, int or float64; NumPy's str of a float32 or float16, the
// shortest text that reads back as the same number of that type).  An empty
// object for any other value.  Runs Python code only for float32 and float16
// (NumPy's own formatting).
nb::object number_texts(nb::handle value);

} // namespace tamblix::framework
