// Host object arrays of numbers cast to float64 by the engine's own loop,
// where NumPy's cast would walk the host's array (see
// common/followed_entries.h).
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix {

namespace nb = nanobind;

// What NumPy's cast to float64 gives for `value` when it is an exact
// one-dimensional object array whose entries are all None, exact bools,
// floats, ints or texts: a new float64 array (None as NaN, an int or a text
// as the host's float() reads it).  An empty object otherwise, for an entry
// that does not convert (NumPy's own cast gives its error), or when the array
// changed at a poll.
nb::object cast_to_floats(nb::handle value);

} // namespace tamblix
