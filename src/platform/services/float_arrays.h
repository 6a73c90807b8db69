// Reading any number or array-like value as float64 and mapping it entry by
// entry, for the financial maths.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

#include "common/numpy.h"
#include "common/python_calls.h"

namespace tamblix::services {

namespace nb = nanobind;

// `value` as a C-contiguous float64 array (a number gives a 0-d array); entries
// that are none become NaN, texts are read as numbers.
inline nb::object as_float_array(nb::handle value) {
  return checked(
      PyArray_FromAny(value.ptr(), PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                      NPY_ARRAY_CARRAY_RO | NPY_ARRAY_ENSUREARRAY | NPY_ARRAY_FORCECAST, nullptr));
}

inline const double *float_data(const nb::object &array) {
  return static_cast<const double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array.ptr())));
}

// A new float64 array shaped like `shape_of`.
inline nb::object new_float_array(const nb::object &shape_of) {
  auto *model = reinterpret_cast<PyArrayObject *>(shape_of.ptr());
  return checked(PyArray_SimpleNew(PyArray_NDIM(model), PyArray_DIMS(model), NPY_DOUBLE));
}

// A 0-d array becomes its float64 scalar; any other array is returned as is.
inline nb::object scalar_if_0d(nb::object array) {
  return checked(PyArray_Return(reinterpret_cast<PyArrayObject *>(array.release().ptr())));
}

// kernel(x) for every entry x of `value`: a float64 array of its shape, or a
// float64 scalar for a number.
template <class Kernel> nb::object map_floats(nb::handle value, Kernel kernel) {
  nb::object in = as_float_array(value);
  nb::object out = new_float_array(in);
  const double *src = float_data(in);
  double *dst = static_cast<double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  npy_intp size = PyArray_SIZE(reinterpret_cast<PyArrayObject *>(in.ptr()));
  for (npy_intp i = 0; i < size; ++i)
    dst[i] = kernel(src[i]);
  return scalar_if_0d(std::move(out));
}

// The host's float() of a value (numbers, numeric texts).
inline double host_float(nb::handle value) {
  return PyFloat_AS_DOUBLE(checked(PyNumber_Float(value.ptr())).ptr());
}

} // namespace tamblix::services
