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

// The descriptor of a function of one value that is a single NumPy operation
// (its body numpy_body, with the native path `Scalar` for a lone number when
// given), and that `apply` may run once over a numeric array through it.
template <const char *NumpyName, nb::object (*Scalar)(nb::handle) = nullptr>
framework::FunctionDescriptor numpy_mapped(const char *name, const char *doc) {
  framework::Body body;
  if constexpr (Scalar == nullptr)
    body = numpy_body<NumpyName>;
  else
    body = numpy_body<NumpyName, Scalar>;
  return {name, {{"value"}}, framework::Apply::whole_value, body, doc, nullptr, false, NumpyName};
}

// Beyond this many decimal places (either way) the scaled arithmetic of the
// rounding functions gives what it gives at the bound (10**400 leaves every
// double's range, 10**-400 is below it), while 10 to a larger host integer's
// power costs time and memory without bound.
inline constexpr long MAX_PRECISION = 400;

// `precision` brought within MAX_PRECISION: a host integer beyond it becomes
// the plain int +-MAX_PRECISION of its sign; any other value stays as it is.
nb::object bounded_precision(nb::handle precision);

// One call of the math module logger's `deprecated` with `text`.
void log_deprecated(const char *text);

// A host float NaN.
nb::object nan_object();

} // namespace tamblix::functions::math
