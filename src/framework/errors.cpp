#include "framework/errors.h"

#include <nanobind/nanobind.h>

#include "common/utf8.h"

namespace tamblix::framework {

void raise_error(PyObject *type, const std::string &text) {
  PyErr_SetObject(type, str_of(text).ptr()); // the host's texts in it may hold lone surrogates
  throw nanobind::python_error();
}

} // namespace tamblix::framework
