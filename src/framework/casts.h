// The casts that the formula families share.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::framework {

namespace nb = nanobind;

// None -> empty float array; list -> np.array(list); array -> itself;
// anything else -> np.array([value]).
nb::object cast_np_array(nb::handle value);

// to_int(value, default=default_value) of the transform helpers.
nb::object cast_int(nb::handle value, nb::handle default_value);

// None -> default_value; an exact str -> itself; anything else -> str(value).
nb::object cast_string(nb::handle value, nb::handle default_value);

// A Date or DateTime from text in the default formats or from a date value;
// otherwise (or on any error) one warning through the framework's logger and
// `default_value`.
nb::object cast_date(nb::handle value, nb::handle default_value, nb::handle only_date);

// The fallback of `cast_date` alone, for a caller that already knows the value is
// no date: the warning, then `default_value`.  Runs Python code (the logger).
nb::object cast_date_fallback(nb::handle value, nb::handle default_value);

} // namespace tamblix::framework
