// Raising Python exceptions from the date library's native code.
#pragma once

#include <Python.h>

#include <string>

namespace tamblix::dates {

// Sets the Python exception and throws nanobind's python_error carrying it.
// `message` is UTF-8 as common/utf8.h makes it.
[[noreturn]] void raise(PyObject *type, const std::string &message);

// The host's own text for a day outside 0001-01-01 .. 9999-12-31.
[[noreturn]] void raise_out_of_range();

// The Python type name of a value, for messages.
std::string type_name(PyObject *value);

} // namespace tamblix::dates
