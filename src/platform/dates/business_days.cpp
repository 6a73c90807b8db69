#include "platform/dates/business_days.h"

#include "platform/dates/errors.h"

namespace tamblix::dates {
namespace {

Ordinal step_forward(HolidayView &holidays, Ordinal from, std::int64_t count) {
  // Skip the years that hold fewer business days than still needed.
  Ordinal cursor = from;
  Ordinal year_end;
  for (;;) {
    if (cursor >= MAX_ORDINAL) raise_out_of_range();
    year_end = last_of_year(year_of(cursor + 1));
    const std::int64_t available = count_business_days(holidays, cursor + 1, year_end + 1);
    if (available >= count) break;
    count -= available;
    cursor = year_end;
  }
  // The answer lies in (cursor, year_end]: step over weekdays, then make up for the
  // holidays passed until a step passes none.
  for (;;) {
    const Ordinal candidate = weekday_at(weekdays_before(cursor + 1) + count - 1);
    const std::int64_t missed = holidays.weekday_holidays(cursor + 1, candidate + 1);
    if (missed == 0) return candidate;
    cursor = candidate;
    count = missed;
  }
}

Ordinal step_backward(HolidayView &holidays, Ordinal from, std::int64_t count) {
  Ordinal cursor = from;
  Ordinal year_start;
  for (;;) {
    if (cursor <= MIN_ORDINAL) raise_out_of_range();
    year_start = first_of_year(year_of(cursor - 1));
    const std::int64_t available = count_business_days(holidays, year_start, cursor);
    if (available >= count) break;
    count -= available;
    cursor = year_start;
  }
  for (;;) {
    const Ordinal candidate = weekday_at(weekdays_before(cursor) - count);
    const std::int64_t missed = holidays.weekday_holidays(candidate, cursor);
    if (missed == 0) return candidate;
    cursor = candidate;
    count = missed;
  }
}

} // namespace

Ordinal step_business_days(HolidayView &holidays, Ordinal from, std::int64_t count) {
  if (count > 0) return step_forward(holidays, from, count);
  if (count < 0) return step_backward(holidays, from, -count);
  return from;
}

std::int64_t count_business_days(HolidayView &holidays, Ordinal first, Ordinal end) {
  if (end <= first) return 0;
  return weekdays_between(first, end) - holidays.weekday_holidays(first, end);
}

} // namespace tamblix::dates
