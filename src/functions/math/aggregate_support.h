// What the math family's whole-array functions share: the host's conversions
// of their extra arguments, the length test that comes before any cast, and
// the math module's own names (sibling helpers taken in at import).
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

namespace tamblix::functions::math {

namespace nb = nanobind;

// The host's len(value): TypeError "object of type '...' has no len()" for a
// value without one.  Runs Python code (__len__).
Py_ssize_t host_length(nb::handle value);

// The host's float(value), int(value) and str(value), with the host's errors.
// Each runs Python code (__float__, __index__, __str__).
nb::object host_float(nb::handle value);
nb::object host_int(nb::handle value);
nb::object host_text(nb::handle value);

// A NumPy function by name, called with `args` and optional keyword arguments.
// Runs Python code.
nb::object call_numpy(const char *name, std::initializer_list<nb::handle> args,
                      nb::handle kwargs = nb::handle());

// The math module's global `name` as it stands now (a host may rebind it).
nb::object math_module_global(const char *name);

} // namespace tamblix::functions::math
