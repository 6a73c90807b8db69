// Reading any number or array-like value as float64 and mapping it entry by
// entry, for the financial maths.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

#include "common/array_layout.h"
#include "common/float_entries.h"
#include "common/held_array.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/sliced_pass.h"

namespace tamblix::services {

namespace nb = nanobind;

// NumPy's cast of `value` to a C-contiguous float64 array, `requirements`
// added.  The cast runs the entries' own code (a float(), a repr for its
// error) with each entry borrowed: the host's object array of CPython's own
// scalars is cast by the engine's own loop (a new array), and any other
// object array or list from a copy that holds its entries.
inline nb::object float_cast(nb::handle value, int requirements) {
  if (nb::object cast = cast_to_floats(value); cast.is_valid()) return cast;
  return checked(PyArray_FromAny(held_entries(value).ptr(), PyArray_DescrFromType(NPY_DOUBLE), 0, 0,
                                 requirements | NPY_ARRAY_ENSUREARRAY | NPY_ARRAY_FORCECAST,
                                 nullptr));
}

// `value` as a C-contiguous float64 array (a number gives a 0-d array); entries
// that are none become NaN, texts are read as numbers.
inline nb::object as_float_array(nb::handle value) {
  return float_cast(value, NPY_ARRAY_CARRAY_RO);
}

inline const double *float_data(const nb::object &array) {
  return static_cast<const double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(array.ptr())));
}

// A 0-d array becomes its float64 scalar; any other array is returned as is.
inline nb::object scalar_if_0d(nb::object array) {
  return checked(PyArray_Return(reinterpret_cast<PyArrayObject *>(array.release().ptr())));
}

// A C-contiguous float64 copy of `value` that nothing else holds (cast as
// as_float_array casts).
inline nb::object private_float_array(nb::handle value) {
  return float_cast(value, NPY_ARRAY_CARRAY | NPY_ARRAY_ENSURECOPY);
}

// Whether `array` is still as as_float_array makes one: float64 entries in the
// machine's byte order, C-contiguous and aligned.
inline bool still_float_array(PyArrayObject *array) {
  return PyArray_TYPE(array) == NPY_DOUBLE && PyArray_ISNOTSWAPPED(array) &&
         PyArray_CHKFLAGS(array, NPY_ARRAY_CARRAY_RO);
}

// over(array, read) for the array as_float_array makes of `value`, read once.
// That may be the host's own array, which Python code run while it was made
// (a cast, an allocation) or at one of over()'s polls may retype or reshape:
// when it is no longer float64 entries in C order as it is read, or over()
// gives an empty object (the array changed at a poll), over() runs again over
// a private copy of `value` as it then is, which nothing else can change.
template <class Over> nb::object over_floats(nb::handle value, Over over) {
  const nb::object in = as_float_array(value);
  auto *array = reinterpret_cast<PyArrayObject *>(in.ptr());
  const ArrayLayout read(array);
  if (still_float_array(array))
    if (nb::object result = over(in, read); result.is_valid()) return result;
  const nb::object copy = private_float_array(value);
  return over(copy, ArrayLayout(reinterpret_cast<PyArrayObject *>(copy.ptr())));
}

// kernel(x) for every entry x of `value`: a float64 array of its shape, or a
// float64 scalar for a number.  Slices of as many entries as kernels of tens
// of nanoseconds take a millisecond for.
template <class Kernel> nb::object map_floats(nb::handle value, Kernel kernel) {
  return over_floats(value, [&](const nb::object &in, const ArrayLayout &layout) {
    auto *source = reinterpret_cast<PyArrayObject *>(in.ptr());
    auto *dims = const_cast<npy_intp *>(layout.extents());
    nb::object out = checked(PyArray_SimpleNew(layout.dims(), dims, NPY_DOUBLE));
    auto *target = reinterpret_cast<PyArrayObject *>(out.ptr());
    const auto *src = reinterpret_cast<const double *>(layout.data());
    auto *dst = static_cast<double *>(PyArray_DATA(target));
    const bool mapped = passed_in_slices(source, layout, PyArray_SIZE(target), slice_of_units(1),
                                         [&](npy_intp start, npy_intp stop) {
                                           // The new array is apart from the one read.
                                           const double *__restrict from = src + start;
                                           double *__restrict to = dst + start;
                                           const Kernel each = kernel;
                                           for (npy_intp i = 0; i < stop - start; ++i)
                                             to[i] = each(from[i]);
                                           return true;
                                         });
    return mapped ? scalar_if_0d(std::move(out)) : nb::object();
  });
}

// The host's float() of a value (numbers, numeric texts).
inline double host_float(nb::handle value) {
  return PyFloat_AS_DOUBLE(checked(PyNumber_Float(value.ptr())).ptr());
}

} // namespace tamblix::services
