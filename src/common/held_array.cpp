#include "common/held_array.h"

#include <algorithm>
#include <cstdint>

#include "common/interrupts.h"
#include "common/list_in_the_making.h"
#include "common/sliced_copy.h"

namespace tamblix {

namespace {

// The entries of a host list copied between two polls.
constexpr Py_ssize_t LIST_PIECE = Py_ssize_t{WORK_BETWEEN_CHECKS} * READS_PER_UNIT;

// A new list of the entries of `list`, its length read again after each poll
// (a signal handler may shorten it), as the list's own iteration reads it.
nb::object list_copy(PyObject *list) {
  // Making the copy may collect garbage, which runs finalizers: the room read
  // before is all that is filled.
  const Py_ssize_t room = PyList_GET_SIZE(list);
  ListInTheMaking copy(room);
  for (Py_ssize_t filled = 0; filled < room;) {
    const Py_ssize_t piece = std::min(room - filled, LIST_PIECE);
    poll_interrupts(static_cast<std::int32_t>(piece / READS_PER_UNIT + 1));
    const Py_ssize_t end = std::min(filled + piece, PyList_GET_SIZE(list));
    if (end <= filled) break;
    for (; filled < end; ++filled)
      PyList_SET_ITEM(copy.ptr(), filled, Py_NewRef(PyList_GET_ITEM(list, filled)));
    copy.resize(filled);
  }
  return copy.made();
}

// A new array of the entries of an object array, as NumPy copies it (in its
// own memory order), from one reading of its layout: NumPy's copy of the
// array itself would read it once to make the copy and again to fill it,
// with a collection of garbage, which runs finalizers, between the two.
nb::object object_array_copy(PyArrayObject *array) {
  // Long arrays a slice at a time, with polls (empty when the array changed
  // meanwhile: it is copied as it is then).
  if (nb::object copy = copy_in_slices(reinterpret_cast<PyObject *>(array)); copy.is_valid())
    return copy;
  const ArrayLayout layout(array);
  nb::object view = layout.view(array);
  return checked(PyArray_NewCopy(reinterpret_cast<PyArrayObject *>(view.ptr()), NPY_KEEPORDER));
}

} // namespace

nb::object held_entries(nb::handle value) {
  PyObject *v = value.ptr();
  if (PyList_CheckExact(v)) return list_copy(v);
  if (PyArray_CheckExact(v) && PyArray_TYPE(reinterpret_cast<PyArrayObject *>(v)) == NPY_OBJECT)
    return object_array_copy(reinterpret_cast<PyArrayObject *>(v));
  return nb::borrow(value);
}

} // namespace tamblix
