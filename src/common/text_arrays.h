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

} // namespace tamblix
