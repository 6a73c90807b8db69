// The host's date objects seen from native code, and the library's own types.
//
// `register_library` records the Python class Date and the module that holds the
// holiday source; the references are dropped again when the interpreter exits.
#pragma once

#include <Python.h>

#include "platform/dates/civil.h"

namespace tamblix::dates {

// Imports the host's datetime C API; safe to call more than once.
void import_datetime_api();

// Records the library's Date type and the holiday-source module (released at exit).
void register_library(PyObject *date_type, PyObject *calendar_module);

// Whether a value is a date of the host (its date-time included).
bool is_date(PyObject *value);

// Year, month and day of a host date or date-time; TypeError for anything else.
Civil date_fields(PyObject *value, const char *what);

// A new library Date for a day; OverflowError outside the supported days.
PyObject *new_date(Ordinal ordinal);

struct Clock {
  int hour;
  int minute;
  int second;
};

// Whether a value is a date-time of the host; the time of day of one.
bool is_date_time(PyObject *value);
Clock clock_fields(PyObject *date_time);

// New values of a given date or date-time class, made without calling the class (the
// host's own checks of the fields apply: ValueError for an impossible date or time).
PyObject *make_date(PyObject *type, Civil civil);
PyObject *make_utc_date_time(PyObject *type, Civil civil, Clock clock);

// The holiday source the calendar module holds now, and the one it was registered
// with; null before `register_library` ran (borrowed references).
PyObject *current_holiday_source();
PyObject *original_holiday_source();

} // namespace tamblix::dates
