// NumPy's element loops over an object array, run by the engine itself where
// every entry and the other operand are host scalars of CPython's exact
// types: each step is the CPython operation NumPy's loop would call, and
// neither it nor anything it allocates runs host code.  NumPy's own loop
// would walk the host's array holding each entry borrowed (see
// common/followed_entries.h).
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::operators {

namespace nb = nanobind;

// The arithmetic the engine's loop computes itself where an entry and the
// other operand are floats or ints within 64 bits, as CPython's own float and
// int types compute it; any other entry takes the number function.
enum class Arithmetic { none, add, subtract, multiply, true_divide };

// What NumPy's object loop calls for each entry: a number function of two
// operands, or a rich comparison (`compared_by` one of Py_LT ... Py_GE).
struct EntryOperation {
  binaryfunc number = nullptr;
  int compared_by = -1;
  Arithmetic arithmetic = Arithmetic::none;
};

// The result NumPy's element-wise `left op right` gives when one operand is an
// exact one-dimensional object array of one entry or more and the other an
// exact host scalar, every entry exactly None, a bool, a float, a text or an
// int within 64 bits (and so the scalar): an object array of the results,
// or a bool array of the comparisons.  An empty object where that does not
// hold, where an entry's operation raises (NumPy's loop then gives the error
// over a copy), or where the array changed at a poll.
nb::object on_exact_entries(nb::handle left, nb::handle right, const EntryOperation &op);

// The same for a prefix sign (PyNumber_Negative, PyNumber_Positive), with
// `of_float` the sign of a float as CPython's float type computes it.
nb::object on_exact_entries(nb::handle operand, unaryfunc sign, double (*of_float)(double));

} // namespace tamblix::operators
