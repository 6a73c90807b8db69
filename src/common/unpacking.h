// The host's errors for `first, second, ... = values` when `values` holds
// another count than the names: every unpacking of the engine raises these.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

namespace tamblix {

namespace nb = nanobind;

[[noreturn]] inline void raise_not_enough_values(Py_ssize_t expected, Py_ssize_t got) {
  PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", expected,
               got);
  throw nb::python_error();
}

// `got` is named where it is known; -1 leaves it out, as the host does for
// an iterator, whose remaining items it does not count.
[[noreturn]] inline void raise_too_many_values(Py_ssize_t expected, Py_ssize_t got = -1) {
  if (got < 0)
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", expected);
  else
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd, got %zd)", expected,
                 got);
  throw nb::python_error();
}

} // namespace tamblix
