// Reading the arguments of the library's native methods (vectorcall convention).
#pragma once

#include <Python.h>

#include <cstdint>
#include <initializer_list>

namespace tamblix::dates {

// Matches positional and keyword arguments to parameter names, as the host does
// for a function with the signature f(names...).  `values` receives borrowed
// references, null for parameters not given; the first `required` must be given.
// Raises the host's TypeError texts for a call that does not fit.
void read_arguments(const char *function, std::initializer_list<const char *> names,
                    size_t required, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                    PyObject **values);

// A value or its default when not given.
inline PyObject *or_default(PyObject *value, PyObject *fallback) {
  return value ? value : fallback;
}

// An integer argument (anything with __index__), saturated to +-`limit`.
std::int64_t bounded_integer(PyObject *value, std::int64_t limit);

// The truth of an argument, by the host's rules; false when not given.
bool truth(PyObject *value);

} // namespace tamblix::dates
