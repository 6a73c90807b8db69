// New arrays for results of a fixed size that are made and dropped again and
// again (an evaluation over the same large arrays, call after call).
#pragma once

#include "common/bindings.h"
#include "common/numpy.h"

namespace tamblix {

// A new, uninitialised, one-dimensional array of `length` elements of NumPy
// type `type`.  When it is large and NumPy allocates with its default handler,
// its data may be the memory of the last such array freed (kept instead of
// being returned to the system, so that the next result of that size needs no
// fresh pages, which the system would fault in and zero one by one).  At most
// one block is kept; it is released as soon as a large array of another size
// is asked for, so a result never costs more memory than a fresh one.
nb::object new_recycled_array(npy_intp length, int type);

} // namespace tamblix
