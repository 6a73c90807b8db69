#include "platform/dates/errors.h"

#include <nanobind/nanobind.h>

namespace tamblix::dates {

void raise(PyObject *type, const std::string &message) {
  PyErr_SetString(type, message.c_str());
  throw nanobind::python_error();
}

void raise_out_of_range() {
  raise(PyExc_OverflowError, "date value out of range");
}

std::string type_name(PyObject *value) {
  return Py_TYPE(value)->tp_name;
}

} // namespace tamblix::dates
