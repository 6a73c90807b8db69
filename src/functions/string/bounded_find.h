// find and rfind with a start or an end that differs from text to text.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::functions::string {

namespace nb = nanobind;

// char.find or char.rfind (when `last`) of a text or a one-dimensional text
// array (as TextColumn reads it) with one target text, where `start` or `end`
// is a NumPy array of integers or booleans of at most one dimension and the
// other a host integer (`end` also none, no end) or such an array: each entry
// read as NumPy's cast to int64 reads it (an unsigned one past the int64 range
// wraps around) and clamped as the host text type's find clamps it.  What
// NumPy gives: an int64 array as long as the arrays broadcast to, or an int64
// scalar where a single text meets only arrays of no dimension.  Declined (an
// empty object): other values, arrays whose lengths broadcast to anything but
// the text array's own length, and arrays that another thread or a signal
// handler changed while they were read.
nb::object numpy_find_in_bound_arrays(nb::handle source, nb::handle target, nb::handle start,
                                      nb::handle end, bool last);

} // namespace tamblix::functions::string
