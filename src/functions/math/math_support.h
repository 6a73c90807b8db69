// What the math family's functions share: one NumPy operation applied through
// the invalid-entry rule, the precision bound, and the deprecation log line.
#pragma once

#include <vector>

#include <nanobind/nanobind.h>

#include "framework/descriptor.h"

namespace tamblix::functions::math {

namespace nb = nanobind;

// NumPy's `numpy_name` called once with the coerced value and then `extra`;
// infinities stay, and every NaN of the result becomes `default_value`.
nb::object apply_numpy(const char *numpy_name, nb::handle value, std::vector<nb::handle> extra = {},
                       nb::handle default_value = Py_None);

// The body of a one-parameter function that is a single NumPy operation.
template <const char *NumpyName> nb::object numpy_body(framework::Arguments args) {
  return apply_numpy(NumpyName, args[0]);
}

// The same with a native path for a lone number: `Scalar` gives the result, or
// an empty object to leave the value to NumPy.
template <const char *NumpyName, nb::object (*Scalar)(nb::handle)>
nb::object numpy_body(framework::Arguments args) {
  nb::object result = Scalar(args[0]);
  return result.is_valid() ? result : apply_numpy(NumpyName, args[0]);
}

// Beyond this many decimal places (either way) a double has nothing left to
// round: the scaled arithmetic would only overflow, or build huge integers.
inline constexpr long MAX_PRECISION = 400;

// Raises ValueError("Precision is above the limit of 400 digits.").
[[noreturn]] void raise_precision_above_limit();

// True when `number` is a host integer or float whose magnitude exceeds
// MAX_PRECISION; false for any other value.
bool beyond_max_precision(nb::handle number);

// The value under the invalid-entry rule with nothing computed: what a rounding
// function gives at a precision beyond MAX_PRECISION.
nb::object unrounded(nb::handle value);

// One call of the math module logger's `deprecated` with `text`.
void log_deprecated(const char *text);

// A host float NaN.
nb::object nan_object();

} // namespace tamblix::functions::math
