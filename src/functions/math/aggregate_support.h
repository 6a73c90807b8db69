// What the math family's whole-array functions share: the length test that
// comes before any cast, the reading of clean float64 vectors without a cast,
// and the math module's own names (sibling helpers taken in at import).
#pragma once

#include "common/numpy.h"

#include <nanobind/nanobind.h>

namespace tamblix::functions::math {

namespace nb = nanobind;

// The host's len(value): TypeError "object of type '...' has no len()" for a
// value without one.  Runs Python code (__len__).
Py_ssize_t host_length(nb::handle value);

// A NumPy function by name, called with `args` and optional keyword arguments.
// Runs Python code.
nb::object call_numpy(const char *name, std::initializer_list<nb::handle> args,
                      nb::handle kwargs = nb::handle());

// A C-contiguous, aligned one-dimensional array of exactly the NumPy element
// type `type`, in either byte order (PyArray_ISCARRAY_RO would also ask for the
// machine's).
inline bool dense_vector_of(PyObject *value, int type) {
  if (!PyArray_CheckExact(value)) return false;
  auto *arr = reinterpret_cast<PyArrayObject *>(value);
  return PyArray_NDIM(arr) == 1 && PyArray_TYPE(arr) == type &&
         PyArray_CHKFLAGS(arr, NPY_ARRAY_CARRAY_RO);
}

// One in the machine's byte order.
inline bool plain_vector_of(PyObject *value, int type) {
  return dense_vector_of(value, type) &&
         PyArray_ISNOTSWAPPED(reinterpret_cast<PyArrayObject *>(value));
}

// One in the other byte order.
inline bool swapped_vector_of(PyObject *value, int type) {
  return dense_vector_of(value, type) &&
         PyArray_ISBYTESWAPPED(reinterpret_cast<PyArrayObject *>(value));
}

// A one-dimensional array of the element type `type` in the other byte order
// as its native copy (read by the plain paths and NumPy's unbuffered loops);
// anything else, or an array changed while it was copied, as it is.
nb::object native_vector_of(nb::handle value, int type);

// True when none of the n doubles is NaN or infinite.
bool all_finite(const double *data, npy_intp n);

// The same for n doubles stored in the other byte order.
bool all_finite_swapped(const double *data, npy_intp n);

// out[i] = in[i] for n doubles stored in the other byte order.
void to_native_order(const double *in, double *out, npy_intp n);

// For a float64 vector of many entries, in either byte order: NumPy's `numpy_name` applied to the
// value itself, kept only when every number of its result is finite.  Such a
// result shows that every entry was finite (a NaN or an infinity would carry
// into it) and that no floating-point condition arose, so it equals the result
// on the cast value; the trial runs with overflow, invalid and divide ignored.
// For mean, std, var and diff; declines (an empty object) otherwise.
nb::object reduced_when_finite(const char *numpy_name, nb::handle value);

// The math module's global `name` as it stands now (a host may rebind it).
nb::object math_module_global(const char *name);

} // namespace tamblix::functions::math
