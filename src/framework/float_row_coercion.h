// pandas' numeric coercion of a host's object array whose entries are mostly
// floats: the floats and None are read by the engine's own loop, and pandas
// coerces only the other entries, from an array of our own that holds them.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::framework {

namespace nb = nanobind;

// What pandas.to_numeric(value, errors="coerce") gives for an exact
// one-dimensional object array holding at least one exact float or None: a
// new float64 array.  An empty object for any other value, where pandas'
// result would not be float64, or where the array changed at a poll.
nb::object coerced_float_row(nb::handle value);

} // namespace tamblix::framework
