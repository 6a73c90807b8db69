// The default text forms of dates ("20230704") and date-times ("20230704 01:02:03"):
// writing them, and reading them without the host's general format parser.
#pragma once

#include <Python.h>

#include <cstdint>

namespace tamblix::dates {

// value.strftime(fmt=None): the default text form without a format; with one, the
// class's `_strftime(fmt)`.
PyObject *strftime_method(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                          PyObject *kwnames);

// The default text form of a host date or date-time, a new str ("20230704",
// "20230704 01:02:03"; the year in four digits); TypeError for any other value.
PyObject *default_text(PyObject *value);

// The same for a value known to be a host date (`timed` false) or date-time
// (`timed` true); null with the host's error when the text cannot be made.
PyObject *default_text_of(PyObject *value, bool timed);

// A number that tells apart the values whose default text forms differ, for a
// value known to be a host date (`timed` false) or date-time (`timed` true).  A
// date's is its place in a calendar of 372-day years (12 months of 31 days)
// from year 0, so that a span of dates has a span of numbers; a date-time's
// has the top bit set.
std::uint64_t default_text_key(PyObject *value, bool timed);

// cls.strptime(text, fmt=<default>): a text in the default form is read directly;
// anything else goes to the class's `_strptime(text[, fmt])`.
PyObject *date_strptime(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *date_time_strptime(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames);

} // namespace tamblix::dates
