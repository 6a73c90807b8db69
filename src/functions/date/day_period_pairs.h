// The pairs of date_delta's date side and period array, read a run at a time:
// each pair whose date is read as a day (one spread date, or an element of a
// one-dimensional array) and whose period is read as a count or as none.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "functions/date/date_support.h"
#include "functions/date/paired_arguments.h"
#include "functions/date/period_column.h"

namespace tamblix::functions::date {

// Consecutive pairs, as read.
struct PairRun {
  static constexpr Py_ssize_t CAPACITY = 256;
  Py_ssize_t length = 0;
  Ordinal days[CAPACITY];
  std::int64_t counts[CAPACITY];
  bool none[CAPACITY]; // the period casts to none: no count
};

class DayPeriodPairs {
public:
  // Nothing when neither side can be read here (see DateColumn and PeriodColumn),
  // or when other code made an array side longer or shorter than the `size` the
  // sides agreed on: the element calls tell the mismatch.
  static std::optional<DayPeriodPairs> of(const Side &dates_side, const Side &periods_side,
                                          Py_ssize_t size, const Library &lib);

  // The pairs from `start` on, before `end` and at most a run's capacity, up to
  // the first that is not read (the arrays as they are now: their length and
  // types too may have changed since the last run).  Runs no Python code.
  void read(Py_ssize_t start, Py_ssize_t end, PairRun &run);

private:
  explicit DayPeriodPairs(PeriodColumn periods) : periods_(std::move(periods)) {}
  std::optional<DateColumn> dates_;
  Day spread_day_;
  PeriodColumn periods_;
};

} // namespace tamblix::functions::date
