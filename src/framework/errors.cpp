#include "framework/errors.h"

#include <nanobind/nanobind.h>

namespace tamblix::framework {

void raise_error(PyObject *type, const std::string &text) {
  PyErr_SetString(type, text.c_str());
  throw nanobind::python_error();
}

} // namespace tamblix::framework
