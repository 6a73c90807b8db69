// One-pass paths of the cast family over plain vectors (see plain_vector_of):
// each gives exactly what the general path gives, or an empty object to
// decline; none runs Python code.
#pragma once

#include <nanobind/nanobind.h>


namespace tamblix::functions::math {

namespace nb = nanobind;

// A plain float64 vector of finite entries only (its own cast).
bool finite_vector(nb::handle value);

// cast_float of a plain float64, int64 or boolean vector with nothing to
// replace: a new copy of it, made in the pass that checks the floats.
nb::object clean_cast(nb::handle value);

// drop_nan of a plain float64, int64 or boolean vector: a new vector of its
// finite entries in order (none if the vector changed while it was read).
nb::object finite_entries(nb::handle value);

// clip of a plain float64 vector of finite entries between bounds that are
// neither zero nor NaN (-inf and inf stand for a missing bound), lower not
// above upper: where an entry equals a bound the two are the same bits, so
// the result is NumPy's whichever way it compares.  Declined when an entry is
// not finite.
nb::object clipped_vector(nb::handle value, double lower, double upper);

enum class Rounding { floor, ceil, toward_zero };

// floor, ceil or fix of a plain float64 vector at a scale, the three passes
// of NumPy (multiply, round, divide) in one: a new float64 vector, declined
// when a result is NaN or an infinity that came from a finite entry (where
// NumPy would warn of an overflow or leave none there).
nb::object scaled_vector(nb::handle value, Rounding rounding, double scale);

} // namespace tamblix::functions::math
