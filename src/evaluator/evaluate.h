// The native evaluation of a parsed formula.
#pragma once

#include <nanobind/nanobind.h>

#include "evaluator/values.h"
#include "parser/tree.h"

namespace tamblix::evaluator {

namespace nb = nanobind;

// Evaluates `formula` over `variables` (the caller's mapping, read through its
// own __getitem__) with the function table `functions`; returns the formula's
// value.  Every error passes through as a Python exception (nb::python_error).
// Runs Python code (lookups, formula functions, operators of host objects),
// as do all the functions below.
nb::object evaluate(const parser::Formula &formula, nb::handle variables, nb::handle functions);

// evaluate_expression(expr_str, variables): the cached parse, a fresh evaluator
// over `variables` and the function table, and the walk.
nb::object evaluate_expression(nb::handle expr_str, nb::handle variables);

// The same for a caller that holds the cached parse of `expr_str` already
// (`parsed`, or null to have it looked up).
nb::object evaluate_parsed_expression(nb::handle expr_str, nb::handle variables,
                                      const parser::Formula *parsed);

// tokenize_expression(expr_str): every node of the formula's tree in pre-order,
// from the native tree while the interpreter's `parse_expression` and
// `ExpressionVisitor` are its own, else with those names as they are now.
nb::object tokenize_expression(nb::handle expr_str);

// Evaluates `parsed` over named values when evaluate_expression would walk it
// natively (the interpreter's names and its evaluator class unchanged), where
// no Python code sees the variables' mapping, so none need be built; an empty
// object otherwise.
nb::object evaluate_named(const parser::Formula &parsed, const NamedValues &variables);

} // namespace tamblix::evaluator
