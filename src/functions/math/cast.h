// The math family's numeric cast, which other families use too.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::functions::math {

namespace nb = nanobind;

// The value read as numbers, with `default_value` wherever no finite number
// results (none, unreadable text, NaN, infinities): func_cast_float.
nb::object cast_float(nb::handle value, nb::handle default_value);

// What cast_float gives, for callers that only read it: a one-dimensional
// float64, int64 or boolean array with nothing to replace comes back as the
// very array passed in (no copy), a float64 array with non-finite entries as a
// new float64 array in one pass; anything else goes through cast_float.
// `default_value` must be a host int or float.  Runs Python code.
nb::object cast_float_to_read(nb::handle value, nb::handle default_value);

} // namespace tamblix::functions::math
