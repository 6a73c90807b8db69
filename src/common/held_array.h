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
// host's own (common/object_arrays.h), or tested as the host and indexed only
// while it still lies as it was held (HeldArray); a library that walks it is
// given a copy that holds its entries (held_entries).
#pragma once

#include <optional>

#include <nanobind/nanobind.h>

#include "common/array_layout.h"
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

// The value to hand a library (NumPy, pandas) that walks its entries while
// their own code runs (a hash, a comparison, a cast, a repr), or while a
// destructor it sets off runs: that code may reshape the host's array, or drop
// the entries the library holds only borrowed, which neither library survives.
//  - an exact ndarray of objects: a new array of its entries as its layout is
//    read now, laid out as NumPy's copy lays it out, each entry held by the
//    copy, which no host code can reach;
//  - an exact list: a new list of its entries, read as its iteration reads
//    them (up to its length as it is at each step);
//  - any other value itself: the entries of an array of numbers, texts or
//    dates run no host code, a tuple cannot change, and a subclass of ndarray
//    or list keeps its class, whose own methods see the value anyway.
// An object array within the array, whose entries NumPy's loops reach through
// the entry's own methods, and a list within the list, which NumPy walks as
// it converts the outer one, are held alike, up to a few levels down.  The
// copy adds a reference to each entry and runs no host code but for signal
// handlers at its polls, and the finalizers a collection of garbage started
// by a nested copy's allocation may run: those see the host's value, whose
// memory the copy reads as it was laid out.
nb::object held_entries(nb::handle value);

// The same for a library that takes an object array as it is, running none of
// its entries' code (a view, a copy, a concatenation, NumPy's conversion to an
// array of no given element type), but walks a list to convert it (asking
// each entry whether it is a sequence or an array): an exact list held as
// held_entries holds it, any other value itself.
nb::object held_list(nb::handle value);

// A value and its layout as read when it was held; a value that is no exact
// ndarray counts as unchanged.  A route lets the host's own code see the host
// (a test of its entries), and then indexes or writes the host only while
// unchanged() says it still lies and reads as it was held: a mask made of the
// host then fits it.  Nothing is allocated: holding is a reading of the
// layout, which the tests of small arrays would otherwise pay for in a view.
class HeldArray {
public:
  explicit HeldArray(nb::handle value) : given_(value) {
    if (PyArray_CheckExact(value.ptr())) layout_.emplace(array());
  }

  // The layout holds its element type, so an equal pointer is the same type.
  bool unchanged() const { return !layout_ || layout_->holds(array()); }

private:
  PyArrayObject *array() const { return reinterpret_cast<PyArrayObject *>(given_.ptr()); }

  nb::handle given_; // the caller keeps it alive
  std::optional<ArrayLayout> layout_;
};

} // namespace tamblix
