// Moving a day by whole periods and counting whole periods between two days.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "platform/dates/civil.h"
#include "platform/dates/holiday_source.h"
#include "platform/dates/span_counts.h"

namespace tamblix::dates {

// "D" days, "B" business days, "W" weeks, "M" months, "Y" years.
enum class Periodicity { Days, BusinessDays, Weeks, Months, Years };

// The periodicity named by a code; ValueError for anything else.
Periodicity read_periodicity(PyObject *code);

// The holidays of a calendar code, looked at only when a business-day step or
// count asks for them: the code is read (and refused when unknown) at that moment.
class CalendarOnDemand {
public:
  // `many` when it will count many spans (see SpanCounter).
  explicit CalendarOnDemand(PyObject *calendar, bool many = false)
      : calendar_(calendar), many_(many) {}
  HolidayView &holidays() {
    if (!view_) view_.emplace(calendar_);
    return *view_;
  }
  SpanCounter &spans() {
    if (!spans_) spans_.emplace(holidays(), many_);
    return *spans_;
  }

private:
  PyObject *calendar_; // borrowed for the object's life
  bool many_;
  std::optional<HolidayView> view_;
  std::optional<SpanCounter> spans_;
};

// `day` moved by `count` periods.  Months keep the day of the month and years the
// month and day, clamped to the end of a shorter month; only business days look at
// `calendar` (None or a code).  OverflowError when the answer is out of range.
Ordinal shift(Ordinal day, Periodicity periodicity, std::int64_t count, PyObject *calendar);
Ordinal shift(Ordinal day, Periodicity periodicity, std::int64_t count, CalendarOnDemand &calendar);

// Signed number of whole periods from `start` to `end`: a part period does not
// count, and a reversed pair gives the negated count.  Business days are counted
// in (start, end].
std::int64_t whole_periods(Ordinal start, Ordinal end, Periodicity periodicity, PyObject *calendar);
std::int64_t whole_periods(Ordinal start, Ordinal end, Periodicity periodicity,
                           CalendarOnDemand &calendar);

} // namespace tamblix::dates
