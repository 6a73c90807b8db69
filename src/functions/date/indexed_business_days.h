// Business-day steps of date_delta's pairs, a run at a time, through an index of
// the business days (platform/dates/business_day_index.h) over the span the runs
// have needed so far.  The index is made for the first run that steps (as the
// library's delta asks for the calendar's holidays at its first step) and made
// again, at least twice as long, for a run that steps beyond it; its length stays
// within a few days a pair, so that numbering the days costs a small share of the
// pairs' own work.  A step it does not cover is worked out by step_business_days.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

#include "functions/date/day_period_pairs.h"
#include "platform/dates/business_day_index.h"
#include "platform/dates/offsets.h"

namespace tamblix::functions::date {

class IndexedBusinessDays {
public:
  // `pairs`: how many pairs there are in all.  `calendar` must outlive this.
  IndexedBusinessDays(dates::CalendarOnDemand &calendar, Py_ssize_t pairs);

  // Covers the run's steps, where that stays within the days allowed.  Polls for
  // interrupts; raises as the library's delta does for an unknown calendar.
  void cover(const PairRun &run);

  // The business day `count` business days from `day`, as step_business_days.
  Ordinal step(Ordinal day, std::int64_t count) {
    return index_ ? index_->step(day, count) : dates::shift(day, BUSINESS_DAYS, count, calendar_);
  }

private:
  static constexpr dates::Periodicity BUSINESS_DAYS = dates::Periodicity::BusinessDays;
  dates::CalendarOnDemand &calendar_;
  Ordinal allowed_; // the longest span the index may number
  std::optional<dates::BusinessDayIndex> index_;
};

} // namespace tamblix::functions::date
