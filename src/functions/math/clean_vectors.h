// One-pass paths of the cast family over plain vectors (see plain_vector_of,
// dense_vector_of): each gives exactly what the general path gives, or an
// empty object to decline.  Each reads the vector's layout once and passes
// over it a slice at a time, with a poll between slices (see sliced_pass.h):
// each can run Python code, and declines when that code changed the vector.
#pragma once

#include <nanobind/nanobind.h>


namespace tamblix::functions::math {

namespace nb = nanobind;

// A plain float64 vector of finite entries only (its own cast).
bool finite_vector(nb::handle value);

// cast_float of a float64 vector in either byte order, or a plain int64 or
// boolean vector, with nothing to replace: a new copy of it, in its own byte
// order, made in the pass that checks the floats.  Declined when an entry is
// not finite.
nb::object clean_cast(nb::handle value);

// cast_float of a float64 vector in either byte order with entries to
// replace, `replacement` a number: a new native float64 vector, the
// replacement in place of every entry that is not finite.  Declined when
// every entry is finite.
nb::object replaced_vector(nb::handle value, double replacement);

// The same with none as the replacement: a new object vector of host floats,
// none in place of every entry that is not finite.
nb::object objects_or_none(nb::handle value);

// drop_nan of a plain float64, int64 or boolean vector: a new vector of its
// finite entries in order.
nb::object finite_entries(nb::handle value);

// clip of a float64 vector of finite entries, in either byte order, between
// bounds that are neither zero nor NaN (-inf and inf stand for a missing
// bound), lower not above upper: a new native float64 vector.  Where an entry
// equals a bound the two are the same bits, so the result is NumPy's whichever
// way it compares.  Declined when an entry is not finite.
nb::object clipped_vector(nb::handle value, double lower, double upper);

enum class Rounding { floor, ceil, toward_zero, half_even };

// How an entry is scaled around its rounding: multiplied by the scale and
// divided back (floor, ceil and fix, and round at a precision of 0 or more),
// or divided by it and multiplied back (round at a negative precision).
enum class Scaling { multiplied, divided };

// floor, ceil, fix or round of a float64 vector in either byte order at a
// scale, NumPy's three passes (scale, round, scale back) in one: a new float64
// vector in the machine's byte order, or in the vector's own when
// `keeps_byte_order`; declined when a result is NaN or an infinity that came
// from a finite entry (where NumPy would warn of an overflow or leave none
// there), or when a quotient underflows.
nb::object scaled_vector(nb::handle value, Rounding rounding, double scale,
                         Scaling scaling = Scaling::multiplied, bool keeps_byte_order = false);

} // namespace tamblix::functions::math
