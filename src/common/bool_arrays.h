// The one-dimensional boolean arrays that whole-array answers are written into.
#pragma once

#include <nanobind/nanobind.h>

#include "common/numpy.h"
#include "common/python_calls.h"

namespace tamblix {

namespace nb = nanobind;

// A new one-dimensional boolean array of `size` entries, all false.
inline nb::object false_array(npy_intp size) {
  npy_intp dims[1] = {size};
  return checked(PyArray_ZEROS(1, dims, NPY_BOOL, 0));
}

// Where the entries of a boolean array are written.
inline npy_bool *bool_data(const nb::object &array) {
  return static_cast<npy_bool *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array.ptr())));
}

} // namespace tamblix
