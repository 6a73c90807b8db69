// Numeric and text coercion of whole values around one array-wide operation.
#pragma once

#include <functional>
#include <vector>

#include <nanobind/nanobind.h>

namespace tamblix::framework {

namespace nb = nanobind;

// The operation, called once with the coerced value.
using ArrayOperation = std::function<nb::object(nb::handle coerced)>;

// pandas.to_numeric(value, errors="coerce"); numbers and 0/1-dimensional
// arrays of a numeric or boolean element type come back as they are.
nb::object to_numeric(nb::handle value);

// Coerces `value` to numbers, applies `operation` once, and writes `default_value`
// where the result is NaN (or also infinite when `coerce_inf` is true); a
// zero-dimensional result comes back as a single scalar.
nb::object float_vectorize(const ArrayOperation &operation, nb::handle coerce_inf,
                           nb::handle default_value, nb::handle value);

// Turns `value` into a text array (dates as their default text), applies
// `operation` once, and writes `default_value` where the value was none; a
// zero-dimensional result comes back as a single element.
nb::object string_vectorize(const ArrayOperation &operation, nb::handle default_value,
                            nb::handle value);

// An operation that calls `func(coerced, *extra, **kwargs)` (kwargs: a dict or
// null).  The handles must stay alive while the operation is used.  A family
// body typically writes
//   float_vectorize(call_with(numpy_function("sqrt")), Py_False, Py_None, args[0])
ArrayOperation call_with(nb::handle func, std::vector<nb::handle> extra = {},
                         nb::handle kwargs = nb::handle());

// A NumPy function by its dotted name below the numpy module ("sqrt",
// "char.upper").
nb::object numpy_function(const char *dotted_name);

} // namespace tamblix::framework
