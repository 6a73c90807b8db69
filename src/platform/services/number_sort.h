// Sorting arrays of booleans, integers and floats by value.  Two such entries
// that compare equal hold the same bits, except 0.0 and -0.0: NumPy's fastest
// sort, which is not stable, gives the stable order once the zeros are put
// back in input order.  NaN entries are the missing ones, set apart in input
// order.
#pragma once

#include <nanobind/nanobind.h>

#include "common/numpy.h"

namespace tamblix::services {

namespace nb = nanobind;

// Whether the one-dimensional `array` holds booleans, integers, or floats of at
// most 8 bytes, in either byte order.
bool sorts_by_value(PyArrayObject *array);

// np_sort of such an array: a new array of its element type, equal entries in
// input order both ways, NaN entries first or last in input order.
nb::object sorted_numbers(PyArrayObject *array, bool descending, bool missing_first);

// The first `count` entries (0 <= count <= size) of
// sorted_numbers(array, descending, false).  A few are selected by a partition
// and only they are sorted.
nb::object leading_numbers(PyArrayObject *array, npy_intp count, bool descending);

} // namespace tamblix::services
