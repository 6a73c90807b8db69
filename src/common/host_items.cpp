/*
 * Builds a set from an array's items one at a time, with a poll before each insert, its work
 * counted from the item's byte width.
 */
#include "common/host_items.h"

#include <cstddef>

#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/python_calls.h"

namespace tamblix {

std::int32_t item_work(nb::handle array) {
  const npy_intp bytes = PyArray_ITEMSIZE(reinterpret_cast<PyArrayObject *>(array.ptr()));
  return 1 + units_of_bytes(2 * static_cast<std::size_t>(bytes));
}

nb::object set_of_items(nb::handle array) {
  nb::object set = checked(PySet_New(nullptr));
  nb::object iterator = checked(PyObject_GetIter(array.ptr()));
  const std::int32_t work = item_work(array);
  while (PyObject *item = PyIter_Next(iterator.ptr())) {
    nb::object element = nb::steal(item);
    poll_interrupts(work);
    if (PySet_Add(set.ptr(), element.ptr()) < 0) throw nb::python_error();
  }
  // PyIter_Next gives null both at the end and on an error; only a pending error tells them apart.
  if (PyErr_Occurred()) throw nb::python_error();
  return set;
}

} // namespace tamblix
