// The sibling date library's Date and DateTime, as the framework tests for them.
#pragma once

#include <Python.h>

#include <nanobind/nanobind.h>

namespace tamblix::framework {

namespace nb = nanobind;

// False for the kinds that are never dates (texts, numbers, none, arrays,
// NumPy scalars), so most values need no look-up of the date types.
bool maybe_date(PyObject *value);

// The library's Date and DateTime as tamblix.core.datetime holds them
// (imported on first need; an import error passes through), read once within
// a walk over an array's elements (framework/call_scope.h).  Runs Python code
// (the module's attributes).
struct DateClasses {
  nb::object date;
  nb::object date_time;
};
DateClasses date_classes();

// isinstance(value, (Date, DateTime)) with those types.  Runs Python code
// (the value's `__class__`).
bool is_date_or_datetime(PyObject *value);

} // namespace tamblix::framework
