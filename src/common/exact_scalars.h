// The host's own scalars of exactly their built-in types.
#pragma once

#include <Python.h>

namespace tamblix {

// None or an exact bool, int, float or str: no container, and their methods
// are CPython's own, which run no host code.
inline bool exact_host_scalar(PyObject *value) {
  return value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) ||
         PyFloat_CheckExact(value) || PyUnicode_CheckExact(value);
}

} // namespace tamblix
