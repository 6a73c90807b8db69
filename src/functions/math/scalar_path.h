// Native arithmetic on a lone number for the math functions whose NumPy
// operation is exactly rounded IEEE arithmetic (absolute value, rounding,
// square root, scaling).  Each helper gives what the NumPy path gives for the
// value (the same result type, bit for bit), or an empty object to decline, and
// the caller then takes the NumPy path: for a value of another kind, and
// whenever the arithmetic raises a floating-point exception that NumPy would
// report as a warning (or an error, under np.seterr).
#pragma once

#include <cfenv>

#include <nanobind/nanobind.h>

#include "common/float_conditions.h"

namespace tamblix::functions::math {

namespace nb = nanobind;

// A host float or int, or a NumPy float64 or int64 scalar (exact types; an int
// only within 64 bits): the kinds that the coercion passes through unchanged
// and that NumPy computes as float64 or int64.
struct Number {
  bool is_integer = false;
  double real = 0.0;     // the value itself, or the integer as a double
  long long integer = 0; // when is_integer
};
bool read_number(nb::handle value, Number &number);

// Runs `operation` once, with the floating-point status cleared before it;
// false when it raised invalid, divide-by-zero, overflow or underflow.
template <typename Operation> bool compute_quietly(Operation operation, double &out) {
  std::feclearexcept(FE_ALL_EXCEPT);
  volatile double result = operation();
  out = result;
  return !std::fetestexcept(REPORTED_FLOAT_CONDITIONS);
}

// Reads `x` through a volatile, so that the arithmetic on it stays after the
// status was cleared.
inline double fresh(double x) {
  volatile double v = x;
  return v;
}

// The invalid-entry rule's outcome for one float64 result with infinities kept
// and none as the default: none for NaN, otherwise the NumPy float64 scalar.
nb::object float64_or_none(double value);

// A NumPy int64 scalar.
nb::object int64_scalar(long long value);

// 10 to the power `exponent` when that is an exact double (0 <= exponent <= 22,
// where every way of computing it agrees); false otherwise.
bool exact_power_of_ten(long long exponent, double &power);

// func(value) of a one-parameter function through the invalid-entry rule with
// none as the default, for F a float64 -> float64 operation that an integer
// reaches as a double.  `Quiet`: F raises no floating-point exception for any
// input (as the absolute value, a change of the sign bit), so the status need
// not be looked at.
template <double (*F)(double), bool Quiet = false> nb::object unary_float64(nb::handle value) {
  Number number;
  if (!read_number(value, number)) return nb::object();
  if (Quiet) return float64_or_none(F(number.real));
  double out;
  if (!compute_quietly([&] { return F(fresh(number.real)); }, out)) return nb::object();
  return float64_or_none(out);
}

} // namespace tamblix::functions::math
