// A copy of a host array made in slices, with a poll for interrupts between
// them: copying hundreds of megabytes at once would keep Ctrl-C and the host's
// other threads waiting for a second or more.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix {

namespace nb = nanobind;

// numpy.array(array) for an ndarray (or a subclass) of a built-in element type:
// a new base-class array of the same element type, its memory laid out in the
// order of the array's, as NumPy's copy makes it, copied a slice at a time.
// An empty object for an array of at most a slice, which numpy.array copies at
// once, and when Python code that ran meanwhile (another thread, while NumPy
// allocated or copied or a poll let the GIL go; a signal handler) moved,
// reshaped or retyped the array: the caller copies the array as it is then.
nb::object copy_in_slices(nb::handle array);

// An array to read in the machine's byte order: `array` itself when it is one
// in that order (or no array), else a new array of its values in that order,
// as NumPy's astype to the native element type makes it, cast a slice at a
// time when one-dimensional.  An empty object when the array was moved,
// reshaped or retyped meanwhile, as copy_in_slices: the caller declines.
nb::object in_native_order(nb::handle array);

} // namespace tamblix
