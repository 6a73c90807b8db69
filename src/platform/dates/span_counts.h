// Business days counted over many spans of one calendar: the weekday holidays of
// each year touched are counted once, so that a span costs a look-up at each end
// however many years it covers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dates/civil.h"
#include "platform/dates/holiday_source.h"

namespace tamblix::dates {

class SpanCounter {
public:
  // `holidays` must outlive the counter.  With `many` true the count before each
  // day is also kept by day (for a few centuries of days around the first seen).
  explicit SpanCounter(HolidayView &holidays, bool many = false)
      : holidays_(holidays), many_(many) {}

  // count_business_days(holidays, first, end): the business days in [first, end).
  std::int64_t count(Ordinal first, Ordinal end);

private:
  // Weekday holidays from 1 January of the first year seen up to `day` (negative
  // for days before that year).
  std::int64_t holidays_before(Ordinal day);
  // Weekday holidays of the years from the first year seen up to `year`.
  std::int64_t years_before(int year);

  // holidays_before, kept by day when counting many spans.
  std::int64_t holidays_before_kept(Ordinal day);
  // Keeps holidays_before for every day of [from, to), within the kept days.
  void keep(Ordinal from, Ordinal to);

  HolidayView &holidays_;
  bool many_;
  Ordinal base_day_ = 0;
  std::unique_ptr<std::int64_t[]> by_day_; // from base_day_ on; written in [kept_from_, kept_to_)
  Ordinal kept_from_ = 0, kept_to_ = 0;
  int base_year_ = 0;                 // the first year seen; 0 before any
  std::vector<std::int64_t> later_;   // later_[k]: years [base, base + k)
  std::vector<std::int64_t> earlier_; // earlier_[k]: years [base - k, base), counted
};

} // namespace tamblix::dates
