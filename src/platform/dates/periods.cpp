/*
 * Finds the first or last eligible day of the week, month, quarter or year that holds a day.
 * span_of gives the period's first and last ordinals, and period_edge scans that span inward from
 * the chosen edge.
 */
#include "platform/dates/periods.h"

#include <algorithm>

namespace tamblix::dates {
namespace {

struct Span {
  Ordinal first;
  Ordinal last;
};

Span span_of(Period period, Ordinal day) {
  const Civil civil = from_ordinal(day);
  switch (period) {
  case Period::Week: {
    // Steps back (weekday + 1) % 7 days, which is 0 when weekday is 6, so that day starts its own
    // week.
    const Ordinal sunday = day - (weekday(day) + 1) % 7;
    // Clamped so that a week at either end of the supported range is cut short instead of leaving
    // it.
    return {std::max(sunday, MIN_ORDINAL), std::min(sunday + 6, MAX_ORDINAL)};
  }
  case Period::Month:
    return {to_ordinal(civil.year, civil.month, 1),
            to_ordinal(civil.year, civil.month, days_in_month(civil.year, civil.month))};
  case Period::Quarter: {
    // Month 8 gives 7 / 3 * 3 + 1 = 7, so the quarter runs July to September.
    const int first_month = (civil.month - 1) / 3 * 3 + 1;
    const int last_month = first_month + 2;
    return {to_ordinal(civil.year, first_month, 1),
            to_ordinal(civil.year, last_month, days_in_month(civil.year, last_month))};
  }
  case Period::Year:
    return {first_of_year(civil.year), last_of_year(civil.year)};
  }
  return {day, day};
}

} // namespace

std::optional<Ordinal> period_edge(HolidayView &holidays, Period period, Edge edge, Ordinal day,
                                   bool bizdays) {
  const Span span = span_of(period, day);
  const auto eligible = [&](Ordinal candidate) {
    return !(bizdays && is_weekend(candidate)) && !holidays.is_holiday(candidate);
  };
  if (edge == Edge::First) {
    for (Ordinal candidate = span.first; candidate <= span.last; ++candidate)
      if (eligible(candidate)) return candidate;
  } else {
    for (Ordinal candidate = span.last; candidate >= span.first; --candidate)
      if (eligible(candidate)) return candidate;
  }
  // Every day of the span was a holiday or, with bizdays, a weekend.
  return std::nullopt;
}

} // namespace tamblix::dates
