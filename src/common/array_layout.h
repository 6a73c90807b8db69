// Where a host array's entries lie and what they are, as read at one moment.
//
// Whenever the GIL may go (a NumPy allocation, copy or cast, a Python call, a
// poll), another thread or a signal handler may reshape, retype, restride or
// fill the array.  Its memory stays where it is (only `resize(refcheck=False)`
// moves it, which NumPy leaves unsafe for every view of the array alike), so
// entries found through one reading stay within it; a reading mixed with one
// taken after such a call does not.  A route reads the layout once, works
// from it, and compares it with the array again where it must agree with it.
#pragma once

#include <algorithm>
#include <cstdint>

#include <nanobind/nanobind.h>

#include "common/interrupts.h"
#include "common/numpy.h"

namespace tamblix {

class ArrayLayout {
public:
  explicit ArrayLayout(PyArrayObject *array)
      : data_(PyArray_BYTES(array)),
        descr_(nanobind::borrow(reinterpret_cast<PyObject *>(PyArray_DESCR(array)))),
        dims_(PyArray_NDIM(array)) {
    std::copy_n(PyArray_DIMS(array), dims_, extent_);
    std::copy_n(PyArray_STRIDES(array), dims_, stride_);
  }
  // Copies take the axes the array has: there is room for NumPy's most, a
  // kibibyte, which a walk that keeps a reading of its own would copy in full.
  ArrayLayout(const ArrayLayout &other)
      : data_(other.data_), descr_(other.descr_), dims_(other.dims_) {
    std::copy_n(other.extent_, dims_, extent_);
    std::copy_n(other.stride_, dims_, stride_);
  }
  ArrayLayout &operator=(const ArrayLayout &other) {
    data_ = other.data_;
    descr_ = other.descr_;
    dims_ = other.dims_;
    std::copy_n(other.extent_, dims_, extent_);
    std::copy_n(other.stride_, dims_, stride_);
    return *this;
  }

  // Whether `array` lies and reads as it did (its descriptor is held, so an
  // equal pointer is the same element type).
  bool holds(PyArrayObject *array) const {
    if (PyArray_BYTES(array) != data_ ||
        reinterpret_cast<PyObject *>(PyArray_DESCR(array)) != descr_.ptr() ||
        PyArray_NDIM(array) != dims_)
      return false;
    // Compared axis by axis, one axis at once: a walk that follows an array
    // asks at every step, where a loop, or a library call per comparison,
    // would cost more than the few axes.
    const npy_intp *extents = PyArray_DIMS(array), *strides = PyArray_STRIDES(array);
    if (dims_ == 1) return extents[0] == extent_[0] && strides[0] == stride_[0];
    for (int axis = 0; axis < dims_; ++axis)
      if (extents[axis] != extent_[axis] || strides[axis] != stride_[axis]) return false;
    return true;
  }

  // Whether the data and every stride are multiples of `alignment` (a power
  // of two), so that entries of a type of that alignment are read in place.
  bool aligned_to(npy_intp alignment) const {
    const auto misaligned = static_cast<std::uintptr_t>(alignment) - 1;
    std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(data_);
    for (int axis = 0; axis < dims_; ++axis)
      bits |= static_cast<std::uintptr_t>(stride_[axis]);
    return (bits & misaligned) == 0;
  }

  char *data() const { return data_; }
  PyArray_Descr *descr() const { return reinterpret_cast<PyArray_Descr *>(descr_.ptr()); }
  int dims() const { return dims_; }
  npy_intp extent(int axis) const { return extent_[axis]; }
  npy_intp stride(int axis) const { return stride_[axis]; }
  const npy_intp *extents() const { return extent_; }
  const npy_intp *strides() const { return stride_; }
  npy_intp size() const { return PyArray_MultiplyList(extent_, dims_); }

  // A new array over the entries as read, in the memory of `array` (the array
  // read, which it keeps): NumPy reads through it what this reading found,
  // whatever is done to `array` meanwhile.
  nanobind::object view(PyArrayObject *array) const {
    Py_INCREF(descr()); // taken by the view
    PyObject *view = PyArray_NewFromDescr(&PyArray_Type, descr(), dims_,
                                          const_cast<npy_intp *>(extent_),
                                          const_cast<npy_intp *>(stride_), data_, 0, nullptr);
    if (!view) throw nanobind::python_error();
    nanobind::object owned = nanobind::steal(view);
    Py_INCREF(array); // taken by the view
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject *>(view),
                              reinterpret_cast<PyObject *>(array)) < 0)
      throw nanobind::python_error();
    return owned;
  }

private:
  char *data_;
  nanobind::object descr_;
  int dims_;
  npy_intp extent_[NPY_MAXDIMS], stride_[NPY_MAXDIMS];
};

// A host array's layout read once, for a pass that runs no other code between
// its polls: the array is looked at again the first time it is asked about
// (what ran before, an allocation say, is not counted), then only where a poll
// may have let other code run since.
class WatchedLayout {
public:
  explicit WatchedLayout(PyArrayObject *array) : array_(array), read_(array) {}
  const ArrayLayout &read() const { return read_; }
  // Whether the array still lies and reads as it did.
  bool unchanged() const {
    const std::uint64_t checks = interrupt_checks_made();
    if (looked_ && checks == checks_) return true;
    looked_ = true;
    checks_ = checks;
    return read_.holds(array_);
  }

private:
  PyArrayObject *array_;
  ArrayLayout read_;
  mutable bool looked_ = false;
  mutable std::uint64_t checks_ = 0;
};

} // namespace tamblix
