// The business days of one calendar over a span of days, numbered in order: a
// step of many business days that starts and ends within the span is two
// look-ups (the number of the first business day after the start, then the
// business day that many further on), where step_business_days works through
// the weekdays and the holidays between.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/dates/civil.h"
#include "platform/dates/holiday_source.h"

namespace tamblix::dates {

class BusinessDayIndex {
public:
  // Numbers the business days of [first, last] (within the calendar's days).
  // `holidays` must outlive the index.  Polls for interrupts once a year.
  BusinessDayIndex(HolidayView &holidays, Ordinal first, Ordinal last);

  // step_business_days(holidays, from, count), from the index when the answer
  // lies in the span.
  Ordinal step(Ordinal from, std::int64_t count);

  // The span numbered.
  Ordinal first() const { return first_; }
  Ordinal last() const { return last_; }

private:
  HolidayView &holidays_;
  Ordinal first_, last_;
  // before_[i]: the business days in [first_, first_ + i), for i up to the span's length.
  std::vector<std::int32_t> before_;
  // days_[n]: the n-th business day of the span (from 0), less first_.
  std::vector<std::int32_t> days_;
};

} // namespace tamblix::dates
