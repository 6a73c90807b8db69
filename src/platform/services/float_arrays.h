// Reading any number or array-like value as float64 and mapping it entry by
// entry, for the financial maths.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

#include "common/array_layout.h"
#include "common/interrupts.h"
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

inline PyArrayObject *float_array_of(const nb::object &array) {
  return reinterpret_cast<PyArrayObject *>(array.ptr());
}

// The entries of a C-contiguous float64 array as `read` found them.  The array
// may be the caller's own, which making a result or a poll may let other code
// reshape or retype: its entries are read through what was read before.
inline const double *float_entries(const ArrayLayout &read) {
  return reinterpret_cast<const double *>(read.data());
}

// A 0-d array becomes its float64 scalar; any other array is returned as is.
inline nb::object scalar_if_0d(nb::object array) {
  return checked(PyArray_Return(reinterpret_cast<PyArrayObject *>(array.release().ptr())));
}

// dst[i] = kernel(src[i]) for i from 0 to n - 1, `steps_per_unit` entries a
// unit of work.  A function of its own: inlined into its caller, the loop read
// the kernel's constants and its bound from memory at every step.
template <class Kernel>
[[gnu::noinline]] void map_entries(const double *src, double *dst, std::int64_t n, Kernel kernel,
                                   std::int32_t steps_per_unit) {
  polled_steps(n, steps_per_unit, [&](std::int64_t i) { dst[i] = kernel(src[i]); });
}

// kernel(x) for every entry x of a C-contiguous float64 array as `read` found
// it, `steps_per_unit` entries a unit of work: a float64 array of its shape, or
// a float64 scalar for a 0-d array.
template <class Kernel>
nb::object mapped_floats(const ArrayLayout &read, Kernel kernel,
                         std::int32_t steps_per_unit = READS_PER_UNIT) {
  nb::object out = checked(
      PyArray_SimpleNew(read.dims(), const_cast<npy_intp *>(read.extents()), NPY_DOUBLE));
  map_entries(float_entries(read), static_cast<double *>(PyArray_DATA(float_array_of(out))),
              read.size(), kernel, steps_per_unit);
  return scalar_if_0d(std::move(out));
}

// kernel(x) for every entry x of `value`: a float64 array of its shape, or a
// float64 scalar for a number.
template <class Kernel>
nb::object map_floats(nb::handle value, Kernel kernel,
                      std::int32_t steps_per_unit = READS_PER_UNIT) {
  const nb::object in = as_float_array(value);
  return mapped_floats(ArrayLayout(float_array_of(in)), kernel, steps_per_unit);
}

// The host's float() of a value (numbers, numeric texts).
inline double host_float(nb::handle value) {
  return PyFloat_AS_DOUBLE(checked(PyNumber_Float(value.ptr())).ptr());
}

} // namespace tamblix::services
