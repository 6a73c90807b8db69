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

// How booleans reach a numeric operation.
enum class Booleans {
  widened, // as the 64-bit integers 1 and 0, like every other narrow number
  kept,    // as booleans: for casts that hand the value back as it is (cast_float)
};

// The numbers a numeric formula function computes with, so that it computes in
// 64 bits whatever narrow type comes in (as the host would for the same numbers):
//  - a NumPy datetime64 or timedelta64 scalar, or a 0/1-dimensional array of
//    either, is not a number: a float64 NaN, or a float64 array of NaN of its
//    shape (an invalid entry, never an error);
//  - anything else goes through to_numeric: text read as numbers, whatever is
//    not a number NaN, an array of two or more dimensions refused by pandas;
//  - then NumPy scalars and arrays of a narrow type are widened: 8/16/32-bit
//    signed and unsigned integers to int64, float16/float32 to float64, and
//    booleans to int64 (the host's True and False to the host's 1 and 0)
//    unless `booleans` keeps them.
//    int64, uint64, float64 and wider types, and host ints and floats, stay,
//    but a host int that neither int64 nor uint64 holds is read as a float.
// A widened array is a new array; anything else may be `value` itself, so the
// result must not be written to.  Runs Python code (pandas, NumPy).
// Every numeric family reads its numbers through this: by float_vectorize,
// whose operation receives numbers_of(value), or directly, as in
//   nb::object numbers = numbers_of(args[0]);
//   return numpy_function("nansum")(numbers);
// (the math family's cast_float is float_vectorize with booleans kept).
nb::object numbers_of(nb::handle value, Booleans booleans = Booleans::widened);

// The widening step of numbers_of alone, for values that are numbers already.
nb::object widened_to_64_bits(nb::handle number, Booleans booleans = Booleans::widened);

// Coerces `value` with numbers_of, applies `operation` once, and writes
// `default_value` where the result is NaN (or also infinite when `coerce_inf`
// is true); a zero-dimensional result comes back as a single scalar.
nb::object float_vectorize(const ArrayOperation &operation, nb::handle coerce_inf,
                           nb::handle default_value, nb::handle value,
                           Booleans booleans = Booleans::widened);

// Turns `value` into a text array (dates as their default text, numbers of
// an array by number_texts), applies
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

// NumPy's own function of that name: a ufunc, or one of its core's or its
// function base's functions (round, clip, median, correlate); an empty object
// for none.
nb::object original_numpy_function(const char *name);

// Whether numpy.<name> is still NumPy's own function: a native path that
// computes what the function would may take its place only then.
bool numpy_function_is_original(const char *name);

} // namespace tamblix::framework
