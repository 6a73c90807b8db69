/*
 * Converts a Python value to an int, or gives the default. Integers and NumPy integer or bool
 * scalars go through int(), finite floats are cut toward zero, and texts are parsed in base 10.
 */
#include "platform/services/transform.h"

#include <cmath>

#include "common/bindings.h"
#include "common/numpy.h"
#include "common/python_calls.h"

namespace nb = nanobind;

namespace tamblix::platform {

nb::object to_int(nb::handle value, nb::handle default_value) {
  PyObject *v = value.ptr();
  PyObject *r = nullptr;
  if (PyLong_Check(v) || PyArray_IsScalar(v, Integer) || PyArray_IsScalar(v, Bool)) {
    r = PyNumber_Long(v);
  } else if (PyFloat_Check(v) || PyArray_IsScalar(v, Floating)) {
    double d = PyFloat_AsDouble(v);
    // -1.0 is also a valid float, so only a pending error marks a failed read.
    if (d == -1.0 && PyErr_Occurred()) throw nb::python_error();
    if (!std::isfinite(d)) return nb::borrow(default_value);
    r = PyNumber_Long(v);
  } else if (PyUnicode_Check(v)) {
    r = PyLong_FromUnicodeObject(v, 10);
    // Only a ValueError, from text that spells no integer, gives the default; any other error
    // stays set.
    if (!r && PyErr_ExceptionMatches(PyExc_ValueError)) {
      PyErr_Clear();
      return nb::borrow(default_value);
    }
  } else {
    return nb::borrow(default_value);
  }
  return checked(r);
}

} // namespace tamblix::platform

TAMBLIX_BINDINGS(transform, 5) {
  m.def("to_int", &tamblix::platform::to_int, nb::arg("value").none(),
        nb::arg("default").none() = nb::none(),
        "An integer from an integer, a float (cut toward zero) or an integer text; "
        "`default` when the value does not convert.");
}
