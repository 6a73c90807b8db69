/*
 * Reads a periodicity code, moves a day by whole periods and counts whole periods between two
 * days. Months and years go through one running month number, with the day clamped to the target
 * month. Business days use holidays fetched through a CalendarOnDemand, so a calendar code is read
 * only when that case runs.
 */
#include "platform/dates/offsets.h"

#include <algorithm>
#include <string_view>

#include "platform/dates/business_days.h"
#include "platform/dates/errors.h"

namespace tamblix::dates {
namespace {

struct PeriodicityCode {
  std::string_view code;
  Periodicity periodicity;
};

constexpr PeriodicityCode PERIODICITY_CODES[] = {
    {"D", Periodicity::Days},   {"B", Periodicity::BusinessDays}, {"W", Periodicity::Weeks},
    {"M", Periodicity::Months}, {"Y", Periodicity::Years},
};

// Builds a running month number, year * 12 + (month - 1) + count: 2024-01-31 plus 1 gives 24289,
// which is 2024-02 with day 31 clamped to 29. Negative totals are refused first, because
// truncating division would give year 0 and a negative month.
Ordinal add_months(Ordinal day, std::int64_t count) {
  const Civil civil = from_ordinal(day);
  const std::int64_t months = civil.year * std::int64_t{12} + (civil.month - 1) + count;
  const std::int64_t year = months / 12;
  if (months < 0 || year < MIN_YEAR || year > MAX_YEAR) raise_out_of_range();
  const int y = static_cast<int>(year), m = static_cast<int>(months % 12) + 1;
  return to_ordinal(y, m, std::min(civil.day, days_in_month(y, m)));
}

// Takes the month difference, then removes one if stepping start that far passes end: 15 Jan to 10
// Feb gives 1, then 15 Feb > 10 Feb makes it 0.
std::int64_t months_between(Ordinal start, Ordinal end) {
  const Civil a = from_ordinal(start), b = from_ordinal(end);
  std::int64_t count = (b.year - a.year) * std::int64_t{12} + (b.month - a.month);
  if (count > 0 && add_months(start, count) > end) --count;
  return count;
}

Ordinal checked(Ordinal day) {
  if (!in_range(day)) raise_out_of_range();
  return day;
}

} // namespace

// Only str objects are read, matched exactly and case-sensitively against the five codes; any
// other value falls through to the ValueError.
Periodicity read_periodicity(PyObject *code) {
  if (PyUnicode_Check(code)) {
    // Through UTF-8, so that text subclasses (NumPy's text scalars) read like plain text.
    Py_ssize_t size = 0;
    const char *chars = PyUnicode_AsUTF8AndSize(code, &size);
    if (chars == nullptr) PyErr_Clear(); // a lone surrogate: no code, same error as below
    const std::string_view text(chars ? chars : "", static_cast<size_t>(chars ? size : 0));
    for (const PeriodicityCode &entry : PERIODICITY_CODES)
      if (entry.code == text) return entry.periodicity;
  }
  raise(PyExc_ValueError, "Invalid periodicity. Please choose one of the following: D, B, W, "
                          "M, Y.");
}

Ordinal shift(Ordinal day, Periodicity periodicity, std::int64_t count, PyObject *calendar) {
  CalendarOnDemand on_demand(calendar);
  return shift(day, periodicity, count, on_demand);
}

Ordinal shift(Ordinal day, Periodicity periodicity, std::int64_t count,
              CalendarOnDemand &calendar) {
  switch (periodicity) {
  case Periodicity::Days:
    return checked(day + count);
  case Periodicity::Weeks:
    return checked(day + 7 * count);
  case Periodicity::Months:
    return add_months(day, count);
  case Periodicity::Years:
    return add_months(day, 12 * count);
  case Periodicity::BusinessDays:
    return step_business_days(calendar.holidays(), day, count);
  }
  return day;
}

std::int64_t whole_periods(Ordinal start, Ordinal end, Periodicity periodicity,
                           PyObject *calendar) {
  CalendarOnDemand on_demand(calendar);
  return whole_periods(start, end, periodicity, on_demand);
}

std::int64_t whole_periods(Ordinal start, Ordinal end, Periodicity periodicity,
                           CalendarOnDemand &calendar) {
  // A reversed pair is counted forwards and negated, so every case below, months_between included,
  // sees end >= start.
  if (end < start) return -whole_periods(end, start, periodicity, calendar);
  switch (periodicity) {
  case Periodicity::Days:
    return end - start;
  case Periodicity::Weeks:
    return (end - start) / 7;
  case Periodicity::Months:
    return months_between(start, end);
  case Periodicity::Years:
    return months_between(start, end) / 12;
  case Periodicity::BusinessDays:
    // Shifting both ends by one turns the counter's [first, end) into (start, end].
    return calendar.spans().count(start + 1, end + 1);
  }
  return 0;
}

} // namespace tamblix::dates
