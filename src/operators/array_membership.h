// Membership of every entry of one array among the entries of another, worked
// out over both arrays at once where that gives exactly what the host's set of
// the right array's elements answers for each left element.
#pragma once

#include <nanobind/nanobind.h>

#include "common/numpy.h"

namespace tamblix::operators {

namespace nb = nanobind;

// A new boolean array, entry i true when entry i of `left` is among the
// entries of `right`; both one-dimensional.  Covers numbers against numbers
// (booleans, integers but uint64, floats up to 64 bits) where equality is the
// host's, dates or durations against those of the same unit, texts against
// texts, and numbers or texts against an object array of plain members (see
// object_members.h), either typed array in either byte order (one in the
// other is read through its cast).  An empty object for any other pair,
// before any Python code has run; and for integers beyond 2**53 against
// floats, an object array holding other entries, or an array that another
// thread or a signal handler reshaped or retyped, after the polls, casts and
// copies that found them (the caller reads both arrays anew).
nb::object array_in_array(PyArrayObject *left, PyArrayObject *right);

} // namespace tamblix::operators
