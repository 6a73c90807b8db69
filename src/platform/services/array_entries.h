// Reading the entries of arrays of any element type, for sorting and distinct
// values.  An array of two or more dimensions is read flattened.
#pragma once

#include <Python.h>

#include <cmath>

#include <nanobind/nanobind.h>

#include "common/held_array.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"

namespace tamblix::services {

namespace nb = nanobind;

inline PyArrayObject *as_array(const nb::object &array) {
  return reinterpret_cast<PyArrayObject *>(array.ptr());
}

// `value` as a one-dimensional array: arrays of other dimensions are
// flattened (through a copy in C order made in slices where one is needed),
// other values go through the array constructor first (the host's list as a
// copy: held_list).
inline nb::object flat_array(nb::handle value) {
  nb::object owned = checked(
      PyArray_FromAny(held_list(value).ptr(), nullptr, 0, 0, NPY_ARRAY_ENSUREARRAY, nullptr));
  if (PyArray_NDIM(as_array(owned)) == 1) return owned;
  if (!PyArray_IS_C_CONTIGUOUS(as_array(owned)))
    if (nb::object copy = copy_in_slices(owned, NPY_CORDER); copy.is_valid()) owned = copy;
  return checked(PyArray_Ravel(as_array(owned), NPY_CORDER));
}

// An array of our own (a copy or a view no other code can reach) as one row:
// other code run while it was made may have reshaped the array it was made of.
inline nb::object in_a_row(nb::object owned) {
  if (PyArray_NDIM(as_array(owned)) == 1) return owned;
  return checked(PyArray_Ravel(as_array(owned), NPY_CORDER));
}

inline bool is_object_array(PyArrayObject *array) {
  return PyArray_TYPE(array) == NPY_OBJECT;
}

// A private copy of a one-dimensional array, in one row, laid out side by
// side: made in slices with polls between them when it is large.  What reading
// entries lets run (a poll, a comparison, a hash) cannot reshape or retype it;
// its element type is the array's as the copy read it.  An object array's
// copy holds the object arrays within it alike (common/held_array.h): their
// comparisons are NumPy's loops over them.
inline nb::object private_copy(PyArrayObject *array) {
  if (PyArray_CheckExact(reinterpret_cast<PyObject *>(array)) && is_object_array(array))
    return in_a_row(held_entries(reinterpret_cast<PyObject *>(array)));
  if (nb::object copy = copy_in_slices(reinterpret_cast<PyObject *>(array)); copy.is_valid())
    return in_a_row(copy);
  return in_a_row(checked(PyArray_NewCopy(array, NPY_CORDER)));
}

// New reference to entry i of an array of any element type that no other code
// can reshape or retype (a private copy or view): its layout is read at each
// call.
inline nb::object item(PyArrayObject *array, npy_intp i) {
  return checked(PyArray_GETITEM(array, static_cast<char *>(PyArray_GETPTR1(array, i))));
}

// None, a NaN float or complex, or NaT.
inline bool is_missing(PyObject *entry) {
  if (entry == Py_None) return true;
  if (PyFloat_Check(entry)) return std::isnan(PyFloat_AS_DOUBLE(entry));
  if (PyComplex_Check(entry)) {
    Py_complex c = PyComplex_AsCComplex(entry);
    return std::isnan(c.real) || std::isnan(c.imag);
  }
  if (PyArray_IsScalar(entry, Floating)) {
    double value = PyFloat_AsDouble(entry);
    if (value == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return std::isnan(value);
  }
  if (PyArray_IsScalar(entry, ComplexFloating)) {
    Py_complex c = PyComplex_AsCComplex(entry);
    if (c.real == -1.0 && PyErr_Occurred()) throw nb::python_error();
    return std::isnan(c.real) || std::isnan(c.imag);
  }
  if (PyArray_IsScalar(entry, Datetime) || PyArray_IsScalar(entry, Timedelta)) {
    npy_datetime value;
    PyArray_ScalarAsCtype(entry, &value);
    return value == NPY_DATETIME_NAT;
  }
  return false;
}

} // namespace tamblix::services
