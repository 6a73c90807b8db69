// A copy of a host array made in slices, with a poll for interrupts between
// them: copying hundreds of megabytes at once would keep Ctrl-C and the host's
// other threads waiting for a second or more.
#pragma once

#include <nanobind/nanobind.h>

#include "common/numpy.h"

namespace tamblix {

namespace nb = nanobind;

// numpy.array(array, order=...) for an ndarray (or a subclass) of a built-in
// element type: a new base-class array of the same element type, its memory
// laid out in `layout` order (the array's by default), as NumPy's copy makes
// it, copied a slice at a time.  An empty object for an array of at most a
// slice, which numpy.array copies at once, and when Python code that ran
// meanwhile (another thread, while NumPy allocated or copied or a poll let the
// GIL go; a signal handler) moved, reshaped or retyped the array: the caller
// copies the array as it is then.
nb::object copy_in_slices(nb::handle array, NPY_ORDER layout = NPY_KEEPORDER);

// A one-dimensional array's values as a new contiguous array of element type
// `type`, as NumPy's unsafe cast (astype) makes them, cast a slice at a time.
// An empty object, as copy_in_slices gives, for a cast of at most a slice and
// for an array changed meanwhile: the caller casts the array as it is then.
nb::object cast_in_slices(nb::handle array, PyArray_Descr *type);

// An array to read in the machine's byte order: `array` itself when it is one
// in that order (or no array), else a new array of its values in that order,
// as NumPy's astype to the native element type makes it, cast a slice at a
// time when one-dimensional.  An empty object when the array was moved,
// reshaped or retyped meanwhile, as copy_in_slices: the caller declines.
nb::object in_native_order(nb::handle array);

} // namespace tamblix
