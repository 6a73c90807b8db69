// Moving a day by whole periods and counting whole periods between two days.
#pragma once

#include <Python.h>

#include <cstdint>

#include "platform/dates/civil.h"

namespace tamblix::dates {

// "D" days, "B" business days, "W" weeks, "M" months, "Y" years.
enum class Periodicity { Days, BusinessDays, Weeks, Months, Years };

// The periodicity named by a code; ValueError for anything else.
Periodicity read_periodicity(PyObject *code);

// `day` moved by `count` periods.  Months keep the day of the month and years the
// month and day, clamped to the end of a shorter month; only business days look at
// `calendar` (None or a code).  OverflowError when the answer is out of range.
Ordinal shift(Ordinal day, Periodicity periodicity, std::int64_t count, PyObject *calendar);

// Signed number of whole periods from `start` to `end`: a part period does not
// count, and a reversed pair gives the negated count.  Business days are counted
// in (start, end].
std::int64_t whole_periods(Ordinal start, Ordinal end, Periodicity periodicity, PyObject *calendar);

} // namespace tamblix::dates
