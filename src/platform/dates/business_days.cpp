#include "platform/dates/business_days.h"

#include <optional>

#include "platform/dates/errors.h"

namespace tamblix::dates {
namespace {

// Steps `count` weekdays past `cursor`, then makes up for the holidays passed until a
// step passes none; the answer if it stays within `limit`, else nothing.
std::optional<Ordinal> forward_within(HolidayView &holidays, Ordinal cursor, std::int64_t count,
                                      Ordinal limit) {
  for (;;) {
    const Ordinal candidate = weekday_at(weekdays_before(cursor + 1) + count - 1);
    if (candidate > limit) return std::nullopt;
    const std::int64_t missed = holidays.weekday_holidays(cursor + 1, candidate + 1);
    if (missed == 0) return candidate;
    cursor = candidate;
    count = missed;
  }
}

std::optional<Ordinal> backward_within(HolidayView &holidays, Ordinal cursor, std::int64_t count,
                                       Ordinal limit) {
  for (;;) {
    const std::int64_t index = weekdays_before(cursor) - count;
    if (index < 0) return std::nullopt;
    const Ordinal candidate = weekday_at(index);
    if (candidate < limit) return std::nullopt;
    const std::int64_t missed = holidays.weekday_holidays(candidate, cursor);
    if (missed == 0) return candidate;
    cursor = candidate;
    count = missed;
  }
}

Ordinal step_forward(HolidayView &holidays, Ordinal from, std::int64_t count) {
  if (from >= MAX_ORDINAL) raise_out_of_range();
  // Most steps end in the year they start in.
  if (const auto answer = forward_within(holidays, from, count, last_of_year(year_of(from + 1))))
    return *answer;
  // Skip the years that hold fewer business days than still needed.
  Ordinal cursor = from;
  for (;;) {
    if (cursor >= MAX_ORDINAL) raise_out_of_range();
    const Ordinal year_end = last_of_year(year_of(cursor + 1));
    const std::int64_t available = count_business_days(holidays, cursor + 1, year_end + 1);
    if (available >= count) return *forward_within(holidays, cursor, count, year_end);
    count -= available;
    cursor = year_end;
  }
}

Ordinal step_backward(HolidayView &holidays, Ordinal from, std::int64_t count) {
  if (from <= MIN_ORDINAL) raise_out_of_range();
  if (const auto answer = backward_within(holidays, from, count, first_of_year(year_of(from - 1))))
    return *answer;
  Ordinal cursor = from;
  for (;;) {
    if (cursor <= MIN_ORDINAL) raise_out_of_range();
    const Ordinal year_start = first_of_year(year_of(cursor - 1));
    const std::int64_t available = count_business_days(holidays, year_start, cursor);
    if (available >= count) return *backward_within(holidays, cursor, count, year_start);
    count -= available;
    cursor = year_start;
  }
}

} // namespace

Ordinal step_business_days(HolidayView &holidays, Ordinal from, std::int64_t count) {
  // No calendar has more business days than weekdays: a count beyond the weekdays
  // left before the calendar's edge fails at once instead of walking the years.
  if (count > weekdays_between(from + 1, MAX_ORDINAL + 1) ||
      count < -weekdays_between(MIN_ORDINAL, from))
    raise_out_of_range();
  if (count > 0) return step_forward(holidays, from, count);
  if (count < 0) return step_backward(holidays, from, -count);
  return from;
}

std::int64_t count_business_days(HolidayView &holidays, Ordinal first, Ordinal end) {
  if (end <= first) return 0;
  return weekdays_between(first, end) - holidays.weekday_holidays(first, end);
}

} // namespace tamblix::dates
