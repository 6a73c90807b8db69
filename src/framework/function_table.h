// The one table of formula functions, built from the family modules on first use.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::framework {

namespace nb = nanobind;

// The table {formula name: function}: built by the first successful call and
// then the very same dict at every call; a failed build keeps nothing.
nb::object get_functions();

// The table's keys in table order, one list made once.
nb::object get_names();

// Builds a table from the package of the framework module `framework_module`
// (its __file__ and __name__): every module of that directory whose name starts
// neither with "_" nor with the framework module's own name, in listing order;
// each module's members named "func_..." that are functions (plain or native),
// in member-name order, keyed by the name without "func_".
nb::object build_function_table(nb::handle framework_module);

} // namespace tamblix::framework
