// Operator groups behind the dispatch of operators.h.  Every function takes
// already evaluated operands and returns a new reference, throwing
// nb::python_error with the host's / NumPy's own exception on failure.
#pragma once

#include "common/held_array.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "operators/entry_loops.h"

#include <nanobind/nanobind.h>

namespace tamblix::operators {

namespace nb = nanobind;

// call(left, right) (a new reference or null) for the operation itself, once
// the checks that read the operands are made.  NumPy's element loops hold each
// entry of an object array borrowed while the entry's own method runs, and
// may let other threads run before they start: an object array of CPython's
// own scalars against one is walked by the engine's own loop (`each`, the
// step NumPy's loop takes; entry_loops.h), and otherwise the host's object
// arrays and lists go to NumPy as copies that hold their entries
// (common/held_array.h), made as the operation starts.
template <class Call>
nb::object on_held(nb::handle left, nb::handle right, const EntryOperation &each, Call call) {
  if (nb::object result = on_exact_entries(left, right, each); result.is_valid()) return result;
  const nb::object held_left = held_entries(left), held_right = held_entries(right);
  return checked(call(held_left.ptr(), held_right.ptr()));
}

// Arithmetic: the host's +, - and * (size-checked, see value_size.h).
nb::object add(nb::handle left, nb::handle right);
nb::object subtract(nb::handle left, nb::handle right);
nb::object multiply(nb::handle left, nb::handle right);

// Division operators with the zero-divisor rule.
enum class Division { true_divide, floor_divide, remainder };
nb::object divide(Division op, nb::handle left, nb::handle right);

// The same division written into `left`, a float64 array that receives a
// float64 result of its own shape (see binary_onto_temporary).
nb::object divide_in_place(Division op, nb::handle left, nb::handle right);

// The zero-divisor rule around any two-argument division function: called once
// with divide-by-zero ignored, its non-finite results become 0.0.
nb::object fix_div_by_zero(nb::handle div_func, nb::handle left, nb::handle right);

// The division of two host numbers (floats, integers within 64 bits) as NumPy
// computes it, where that raises no floating-point condition; false otherwise.
bool divide_host_numbers(Division op, nb::handle left, nb::handle right, double &quotient);

// Prefix signs: the host's unary minus and plus.
nb::object negative(nb::handle operand);
nb::object positive(nb::handle operand);

// The host's rich comparison (Py_EQ, Py_NE, Py_LT, ...).
nb::object compare(nb::handle left, nb::handle right, int op);

// Membership: `left in right` (or `not in` when `negate`), element-wise over a left array.
nb::object within(nb::handle left, nb::handle right, bool negate);

// Boolean operators: element-wise on arrays, the host's and/or/not on scalars.
nb::object logical_or(nb::handle left, nb::handle right);
nb::object logical_and(nb::handle left, nb::handle right);
nb::object logical_not(nb::handle operand);

} // namespace tamblix::operators
