// Iteration over the key-value pairs of a mapping, as `for key, value in
// mapping.items()` does it.  Runs Python code (a mapping's own `items`), and
// `visit` may too: each key and value is owned for its visit.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::boundary {

namespace nb = nanobind;

template <typename Visit> void for_each_item(nb::handle mapping, Visit visit) {
  if (PyDict_CheckExact(mapping.ptr())) {
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(mapping.ptr(), &position, &key, &value))
      visit(nb::borrow(key), nb::borrow(value));
    return;
  }
  nb::object items = mapping.attr("items")();
  for (nb::handle pair : items) {
    nb::object fields = nb::steal(PySequence_Tuple(pair.ptr()));
    if (!fields) throw nb::python_error();
    const Py_ssize_t size = PyTuple_GET_SIZE(fields.ptr());
    if (size < 2)
      PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", size);
    else if (size > 2)
      PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (size != 2) throw nb::python_error();
    visit(nb::borrow(PyTuple_GET_ITEM(fields.ptr(), 0)),
          nb::borrow(PyTuple_GET_ITEM(fields.ptr(), 1)));
  }
}

} // namespace tamblix::boundary
