// The sibling date library's Date and DateTime, as the framework tests for them.
#pragma once

#include <Python.h>

namespace tamblix::framework {

// False for the kinds that are never dates (texts, numbers, none, arrays,
// NumPy scalars), so most values need no look-up of the date types.
bool maybe_date(PyObject *value);

// isinstance(value, (Date, DateTime)) with the types of tamblix.core.datetime
// (imported on first need; an import error passes through).  Runs Python code
// (the value's `__class__`).
bool is_date_or_datetime(PyObject *value);

} // namespace tamblix::framework
