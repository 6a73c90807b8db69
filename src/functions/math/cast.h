// The math family's numeric cast, which other families use too.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::functions::math {

namespace nb = nanobind;

// The value read as numbers, with `default_value` wherever no finite number
// results (none, unreadable text, NaN, infinities): func_cast_float.
nb::object cast_float(nb::handle value, nb::handle default_value);

} // namespace tamblix::functions::math
