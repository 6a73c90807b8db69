// Fused evaluation of element-wise arithmetic, comparisons and logic over
// float64, int64 and boolean arrays.
//
// A subtree of `+ - * /`, prefix signs, calls of the math family's
// element-wise functions and of where_np (fused_functions.h), the six
// comparisons, `and`, `or` and `not` over variables, number literals, true and
// false is "fusable".
// The walk hands such a subtree to evaluate_fused, which
//  1. evaluates its leaves (and looks up its functions) in the walk's order,
//     folding operations between host numbers as the walk does, and stops at
//     the first value the fused program cannot take, or the first error;
//  2. when every leaf is a number or a C-contiguous float64, int64 or boolean
//     array of one length, the types combine as the program computes them, NumPy's error state is
//     the default one and each function is still its family's own: runs the subtree as one
//     program block by block over threads (fused_kernel.h);
//  3. otherwise, or when the program met a floating-point condition (which
//     NumPy would report) or a NaN from a math function, finishes node by node
//     exactly as the walk does, over the leaf values already evaluated (an
//     error is raised where the walk would have raised it): the same operator
//     calls, warnings, errors and results, and no leaf evaluated twice.
#pragma once

#include <nanobind/nanobind.h>

#include "parser/tree.h"

namespace tamblix::evaluator {

namespace nb = nanobind;

class Walk;

// Whether `node` is an operator or call at the root of a fusable subtree
// (decided once per node, then read from it).
bool fusable(const parser::Node &node);

// The value of the fusable subtree at `node`, as walk.visit(node) gives it.
// Only for a walk whose leaf lookups run no Python code (see Walk).
nb::object evaluate_fused(Walk &walk, const parser::Node &node);

} // namespace tamblix::evaluator
