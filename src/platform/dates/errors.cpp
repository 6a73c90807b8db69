/*
 * Turns a message into a Python exception: it sets the exception as the pending error, then throws
 * nanobind's python_error so that C++ unwinding carries it up to the calling boundary.
 */
#include "platform/dates/errors.h"

#include <nanobind/nanobind.h>

#include "common/utf8.h"

namespace tamblix::dates {

void raise(PyObject *type, const std::string &message) {
  PyErr_SetObject(type, str_of(message).ptr());
  throw nanobind::python_error();
}

void raise_out_of_range() {
  raise(PyExc_OverflowError, "date value out of range");
}

std::string type_name(PyObject *value) {
  return Py_TYPE(value)->tp_name;
}

} // namespace tamblix::dates
