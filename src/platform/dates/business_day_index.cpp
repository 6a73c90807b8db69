/*
 * Precomputes, over a span of days, the count of business days before each day and the list of
 * business days. A step that starts and ends within the span is then two array reads, and any
 * other step falls back to step_business_days. The constructor walks the span year by year,
 * merging each year's holiday list with the days.
 */
#include "platform/dates/business_day_index.h"

#include <algorithm>

#include "common/interrupts.h"
#include "platform/dates/business_days.h"

namespace tamblix::dates {

BusinessDayIndex::BusinessDayIndex(HolidayView &holidays, Ordinal first, Ordinal last)
    : holidays_(holidays), first_(first), last_(last) {
  const std::size_t length = static_cast<std::size_t>(last - first + 1);
  before_.reserve(length + 1);
  days_.reserve(length);
  for (int year = year_of(first); year <= year_of(last); ++year) {
    poll_interrupts(16); // a year of days
    const std::vector<Ordinal> &year_holidays = holidays.holidays_of_year(year);
    const Ordinal from = std::max(first_of_year(year), first),
                  to = std::min(last_of_year(year), last);
    // lower_bound needs each year's holiday list in order; the iterator then advances alongside
    // the days.
    auto holiday = std::lower_bound(year_holidays.begin(), year_holidays.end(), from);
    for (Ordinal day = from; day <= to; ++day) {
      // Written before the day is judged, so before_[i] counts only days before first + i.
      before_.push_back(static_cast<std::int32_t>(days_.size()));
      const bool is_holiday = holiday != year_holidays.end() && *holiday == day;
      if (is_holiday) ++holiday;
      if (!is_holiday && !is_weekend(day)) days_.push_back(static_cast<std::int32_t>(day - first));
    }
  }
  // The closing total gives before_ one entry more than the span has days.
  before_.push_back(static_cast<std::int32_t>(days_.size()));
}

Ordinal BusinessDayIndex::step(Ordinal from, std::int64_t count) {
  const std::int64_t span = static_cast<std::int64_t>(days_.size());
  // Forward: the business days after `from` are those numbered from before_[from + 1] on;
  // backward: those before it are numbered below before_[from].
  const Ordinal edge = count > 0 ? from + 1 : from;
  const std::int64_t at = edge - first_;
  if (count != 0 && at >= 0 && at < static_cast<std::int64_t>(before_.size())) {
    const std::int64_t number =
        before_[static_cast<std::size_t>(at)] + (count > 0 ? count - 1 : count);
    // A number outside [0, span) means the answer lies outside the span, so the slower walk is
    // used.
    if (number >= 0 && number < span) return first_ + days_[static_cast<std::size_t>(number)];
  }
  return step_business_days(holidays_, from, count);
}

} // namespace tamblix::dates
