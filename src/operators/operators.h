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

// One-operand operators: atom_not, atom_pos, atom_neg.
nb::object unary(parser::NodeKind kind, nb::handle operand);

} // namespace tamblix::operators
