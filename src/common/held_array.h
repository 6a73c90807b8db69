// A host array held still for one call: a view of its own.
//
// Whenever other code can run (see array_layout.h), another thread or a signal
// handler may reshape, retype or restride the host's array.  A view of its own
// is a new array object over the same memory, with a shape, strides and
// element type that nothing else can reach: a route that reads entries through
// it across such calls reads what it read at the start.  It keeps the memory
// alive and makes the host's `resize` (with its reference check) refuse while
// it lives; writes through it reach the host's array.
//
// It does not hold an object array's entries: their own code, run while they
// are read (a hash, a comparison), may resize the host without the reference
// check, which frees the memory the view reads.  Such an array is read as the
// host's own (common/object_arrays.h).
#pragma once

#include <nanobind/nanobind.h>

#include "common/numpy.h"
#include "common/python_calls.h"

namespace tamblix {

namespace nb = nanobind;

// A view of its own of an exact ndarray; any other value itself (a subclass of
// ndarray keeps its class, whose methods are its own).
inline nb::object private_view(nb::handle value) {
  if (!PyArray_CheckExact(value.ptr())) return nb::borrow(value);
  return checked(
      PyArray_View(reinterpret_cast<PyArrayObject *>(value.ptr()), nullptr, &PyArray_Type));
}

// A view of its own of an exact ndarray of any element type but objects; any
// other value, an object array included, itself.
inline nb::object typed_view(nb::handle value) {
  const bool objects = PyArray_CheckExact(value.ptr()) &&
                       PyArray_TYPE(reinterpret_cast<PyArrayObject *>(value.ptr())) == NPY_OBJECT;
  return objects ? nb::borrow(value) : private_view(value);
}

} // namespace tamblix
