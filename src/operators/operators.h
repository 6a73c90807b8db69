// Operators applied to already evaluated operand values.  Each returns a new
// value or throws nb::python_error carrying the host's / NumPy's own exception.
#pragma once

#include <nanobind/nanobind.h>

#include "parser/tree.h"

namespace tamblix::operators {

namespace nb = nanobind;

// Two-operand operators: every operator node kind with two children but the
// conditional (logical_or, logical_and, the six comparisons, within_in,
// within_not_in, add, sub, mul, div, floor_div, mod).
nb::object binary(parser::NodeKind kind, nb::handle left, nb::handle right);

// As `binary`, for a left operand that the caller holds alone and drops after
// the call (the value of a nested operator, which no formula sees again).  As
// NumPy reuses a temporary array in `a * 2 + b`, a large float64 array there
// receives the result of `+`, `-`, `*`, `/`, `//` or `%` in place where that
// result has the array's own type and shape anyway; the value is the same.
nb::object binary_onto_temporary(parser::NodeKind kind, nb::object left, nb::handle right);

// `left in` (or `not in`, when `negate`) a list literal of constants, which
// the caller keeps both as its array `elements` and as the host's frozenset
// of them: two plain arrays are answered at once where that is exact,
// anything else against the set, as `binary` answers.
nb::object within_constants(nb::handle left, nb::handle elements, nb::handle element_set,
                            bool negate);

// One-operand operators: atom_not, atom_pos, atom_neg.
nb::object unary(parser::NodeKind kind, nb::handle operand);

} // namespace tamblix::operators
