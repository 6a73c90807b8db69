// The one walk over the objects an object array stores.  Every loop over
// object storage goes through it, because the visits run Python code (an
// item's `__class__`, `__eq__`, `__float__`, ...), and Python code can resize
// or reshape the array under the loop (`arr.resize(n, refcheck=False)` frees
// the old storage).
#pragma once

#include <cstring>

#include <nanobind/nanobind.h>

#include "common/interrupts.h"
#include "common/numpy.h"

namespace tamblix {

namespace nb = nanobind;

// The slot of the object at `position` (C order) of an object array, from its
// shape, strides and data as they are now; null past its end.
inline PyObject **object_slot(PyArrayObject *array, npy_intp position) {
  if (PyArray_TYPE(array) != NPY_OBJECT) return nullptr;
  const int dims = PyArray_NDIM(array);
  if (dims == 1)
    return position < PyArray_DIM(array, 0)
               ? reinterpret_cast<PyObject **>(PyArray_BYTES(array) +
                                               position * PyArray_STRIDE(array, 0))
               : nullptr;
  npy_intp offset = 0;
  for (int axis = dims - 1; axis >= 0; --axis) {
    const npy_intp extent = PyArray_DIM(array, axis);
    if (extent == 0) return nullptr;
    offset += (position % extent) * PyArray_STRIDE(array, axis);
    position /= extent;
  }
  return position == 0 ? reinterpret_cast<PyObject **>(PyArray_BYTES(array) + offset) : nullptr;
}

// The object an object array's entry at `entry` holds, owned (empty for an
// empty slot): another thread may replace the entry, and free what it held,
// at any point where other code runs.
inline nb::object stored_object(const char *entry) {
  PyObject *stored;
  std::memcpy(&stored, entry, sizeof stored); // the slot may lie unaligned
  return nb::borrow(stored);
}

// Calls `visit(item, position)` for the objects of an object array in C order
// (for one dimension, the order of iterating it; an empty slot reads as None)
// until a visit returns true; returns whether one did.  The walk starts at
// position `first`.
//
// `visit` may run Python code.  Each item is owned for its visit, and the
// shape and data are read again before every step, so a visit that resizes
// the array makes the walk end where the host's own iteration would, never
// reading freed storage.  The caller keeps `array` alive.
template <typename Visit> bool any_object(nb::handle array, Visit visit, npy_intp first = 0) {
  auto *objects = reinterpret_cast<PyArrayObject *>(array.ptr());
  for (npy_intp position = first;; ++position) {
    poll_interrupts(); // a signal handler may resize the array: the slot is found after it
    PyObject **slot = object_slot(objects, position);
    if (!slot) return false;
    nb::object item = nb::borrow(*slot ? *slot : Py_None);
    if (visit(nb::handle(item), position)) return true;
  }
}

// The same walk through every object; `visit(item, position)` returns nothing.
template <typename Visit> void for_each_object(nb::handle array, Visit visit, npy_intp first = 0) {
  any_object(
      array,
      [&](nb::handle item, npy_intp position) {
        visit(item, position);
        return false;
      },
      first);
}

} // namespace tamblix
