// The default text forms of dates ("20230704") and date-times ("20230704 01:02:03"):
// writing them, and reading them without the host's general format parser.
#pragma once

#include <Python.h>
// For the date fields read by default_text_key, inlined into long walks; the
// header's capsule pointer goes unused where nothing else of it is called.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <datetime.h>
#pragma GCC diagnostic pop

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
inline std::uint64_t default_text_key(PyObject *value, bool timed) {
  const std::uint64_t day = PyDateTime_GET_YEAR(value) * std::uint64_t{372} +
                            (PyDateTime_GET_MONTH(value) - 1) * 31 + PyDateTime_GET_DAY(value) - 1;
  if (!timed) return day;
  return std::uint64_t{1} << 63 | day << 17 | PyDateTime_DATE_GET_HOUR(value) << 12 |
         PyDateTime_DATE_GET_MINUTE(value) << 6 | PyDateTime_DATE_GET_SECOND(value);
}

// cls.strptime(text, fmt=<default>): a text in the default form is read directly;
// anything else goes to the class's `_strptime(text[, fmt])`.
PyObject *date_strptime(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *date_time_strptime(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                             PyObject *kwnames);

} // namespace tamblix::dates
