// Iteration over the key-value pairs of a mapping, as `for key, value in
// mapping.items()` does it.  Runs Python code (a mapping's own `items`), and
// `visit` may too: each key and value is owned for its visit.  A dict's walk
// may start at `position`, where a PyDict_Next walk over it left off.
#pragma once

#include <nanobind/nanobind.h>

#include "common/python_calls.h"
#include "common/unpacking.h"

namespace tamblix::boundary {

namespace nb = nanobind;

template <typename Visit>
void for_each_item(nb::handle mapping, Visit visit, Py_ssize_t position = 0) {
  if (PyDict_CheckExact(mapping.ptr())) {
    PyObject *key, *value;
    while (PyDict_Next(mapping.ptr(), &position, &key, &value))
      visit(nb::borrow(key), nb::borrow(value));
    return;
  }
  nb::object items = mapping.attr("items")();
  for (nb::handle pair : items) {
    nb::object fields = checked(PySequence_Tuple(pair.ptr()));
    const Py_ssize_t size = PyTuple_GET_SIZE(fields.ptr());
    if (size < 2) raise_not_enough_values(2, size);
    if (size > 2) raise_too_many_values(2);
    visit(nb::borrow(PyTuple_GET_ITEM(fields.ptr(), 0)),
          nb::borrow(PyTuple_GET_ITEM(fields.ptr(), 1)));
  }
}

} // namespace tamblix::boundary
