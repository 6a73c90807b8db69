// Reading the arguments of the library's native methods (vectorcall convention).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "common/python_calls.h"

namespace tamblix::dates {

// A name whose interned text object is made on first use (and dropped at exit), so
// that the keywords of a call (interned by the host) are matched by identity.
struct InternedName {
  const char *text;
  PyObject *object = nullptr;
};

// The interned text object of a name.
PyObject *interned(InternedName &name);

// Matches positional and keyword arguments to the parameters, as the host does for
// a function f(params...).  `values` receives borrowed references, null for
// parameters not given; the first `required` must be given.  Raises the host's
// TypeError texts for a call that does not fit.
void read_arguments(const char *function, InternedName *params, size_t count, size_t required,
                    PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **values);

template <size_t N>
void read_arguments(const char *function, InternedName (&params)[N], size_t required,
                    PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **values) {
  read_arguments(function, params, N, required, args, nargs, kwnames, values);
}

// Drops the interned names (at interpreter exit).
void release_interned_names();

// A value or its default when not given.
inline PyObject *or_default(PyObject *value, PyObject *fallback) {
  return value ? value : fallback;
}

// An integer argument (anything with __index__), saturated to +-`limit`.
std::int64_t bounded_integer(PyObject *value, std::int64_t limit);

} // namespace tamblix::dates
