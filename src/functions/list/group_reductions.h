// group_by's reductions computed natively: for float64, int64 and boolean
// values, the numbers and element types that NumPy's functions give group by
// group, in NumPy's own order of operations.
#pragma once

#include <vector>

#include <nanobind/nanobind.h>

#include "common/numpy.h"
#include "common/unfilled_vector.h"

namespace tamblix::functions::list {

namespace nb = nanobind;

// The names group_by accepts, each a NumPy function of one argument.
inline constexpr const char *REDUCTIONS[] = {"sum", "mean", "median", "min", "max",
                                             "std", "var",  "size",   "prod"};

// One aggregate per group by the NumPy function `reduce`, named `name` (one of
// REDUCTIONS), the result array `np.array` makes of them.  Group k is
// grouped[starts[k]:starts[k + 1]], a contiguous vector; `grouped` is the
// caller's own array, read without the GIL.  An empty object when
// `reduce` is not NumPy's own function of that name (as the extension found it
// on loading), when the values are of another type, or when the arithmetic
// raised a floating-point condition (overflow, underflow, invalid): the caller
// then calls `reduce` on every group, and NumPy warns or raises as it does.
// A group whose answer NumPy leaves to its own loops (the sign of a zero
// minimum) is reduced by `reduce` itself.  Runs Python code only then and in
// the polls for interrupts between groups.
nb::object reduced_natively(const char *name, nb::handle reduce, nb::handle grouped,
                            const UnfilledVector<npy_intp> &starts);

} // namespace tamblix::functions::list
