// New NumPy text arrays, as the text functions and the gathering of results
// make them.
#pragma once

#include <cstddef>

#include <nanobind/nanobind.h>

#include "common/numpy.h"

namespace tamblix {

namespace nb = nanobind;

// A new text array of shape `dims`, `width` code points a text, all NUL: the
// padding of every text is written already (large arrays come zeroed from the
// system, untouched).  The caller has checked its size against the ceiling.
nb::object zeroed_text_array(int ndim, const npy_intp *dims, std::size_t width);

// A one-dimensional text array as NumPy's array constructor makes it of the
// array's own elements: as wide as its longest text as NumPy reads it (without
// trailing NULs), at least 1.  The array itself when it is that wide already,
// else a narrower copy of it.  Polls for interrupts: `texts` is an array that
// no other code holds.
nb::object as_wide_as_read(nb::object texts);

} // namespace tamblix
