// The default text forms of dates ("20230704") and date-times ("20230704 01:02:03"):
// writing them, and reading them without the host's general format parser.
#pragma once

#include <Python.h>

namespace tamblix::dates {

// value.strftime(fmt=None): the default text form without a format; with one, the
// class's `_strftime(fmt)`.
PyObject *strftime_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames);

// cls.strptime(text, fmt=<default>): a text in the default form is read directly;
// anything else goes to the class's `_strptime(text[, fmt])`.
PyObject *date_strptime(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *date_time_strptime(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames);

} // namespace tamblix::dates
