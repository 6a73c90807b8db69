// The operator table of the deprecated filter and display functions: the
// module's ENGINES_OPERATORS, from an operator text ("=", "!=", ">", "<", ">=",
// "<=", "in") to an element-wise test of an array against a value.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::functions::miscellaneous {

namespace nb = nanobind;

// The test that ENGINES_OPERATORS holds under `operator_text` (the host's
// KeyError for an unknown text, TypeError for one that is no key).  Runs
// Python code.
nb::object operator_test(nb::handle operator_text);

// The test applied: the truth values it gives for data against operand.
// Runs Python code.
nb::object apply_test(nb::handle test, nb::handle data, nb::handle operand);

} // namespace tamblix::functions::miscellaneous
