// What the logic family's functions share: reading one-dimensional arrays, and
// the plain values whose tests run no Python code.
#pragma once

#include <nanobind/nanobind.h>

#include "common/numpy.h"

namespace tamblix::functions::logic {

namespace nb = nanobind;

inline PyArrayObject *array_of(nb::handle array) {
  return reinterpret_cast<PyArrayObject *>(array.ptr());
}

// None, or an object of a built-in type whose hashing and equality with other
// such objects run no Python code (exact str, int, bool, float, complex, bytes,
// and NumPy's own scalar types, not subclasses of them).
bool is_plain(PyObject *value);

// Whether `array` still has `n` entries along its first axis, as when an
// answer of `n` entries was made for it: making that answer may let another
// thread run, which may reshape or retype the array meanwhile.
inline bool still_of_length(PyArrayObject *array, npy_intp n) {
  return PyArray_NDIM(array) >= 1 && PyArray_DIM(array, 0) == n;
}

// The stored object at position i of a one-dimensional object array (an unset
// entry reads as None), borrowed from the array.
inline PyObject *stored_object(PyArrayObject *array, npy_intp i) {
  PyObject *stored = *static_cast<PyObject **>(PyArray_GETPTR1(array, i));
  return stored ? stored : Py_None;
}

} // namespace tamblix::functions::logic
