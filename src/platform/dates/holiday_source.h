// The holidays of one calendar code as seen by one call of the library.
//
// The holiday source is the function `get_holidays` of the calendar module, looked
// up at every call.  While it is the library's own function, holidays come from the
// native rules, computed once per (calendar, year) and kept.  When something else
// has been put in its place (a test substituting hypothetical holidays), it is
// called as get_holidays(calendar, years=[year]) for each year the call touches,
// and the dates of its answer are the holidays of that year.
#pragma once

#include <Python.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/dates/civil.h"
#include "platform/dates/holiday_rules.h"

namespace tamblix::dates {

struct YearHolidays {
  std::vector<Ordinal> all;      // every holiday of the year, ascending
  std::vector<Ordinal> weekdays; // those from Monday to Friday, ascending
};

class HolidayView {
public:
  // `calendar` is None (no holidays) or a calendar code; borrowed for the view's life.
  // Raises TypeError or ValueError for a code the library's own source does not know.
  explicit HolidayView(PyObject *calendar);
  ~HolidayView() { Py_XDECREF(source_); }
  HolidayView(const HolidayView &) = delete;
  HolidayView &operator=(const HolidayView &) = delete;

  bool is_holiday(Ordinal day);
  bool is_business_day(Ordinal day) { return !is_weekend(day) && !is_holiday(day); }
  // Holidays from Monday to Friday in [first, end).  Polls for interrupts once a
  // year (common/interrupts.h).
  std::int64_t weekday_holidays(Ordinal first, Ordinal end);
  // Every holiday of a year, ascending (none without a calendar).  May run Python
  // code (a substituted source, asked once per year).
  const std::vector<Ordinal> &holidays_of_year(int year);

private:
  const YearHolidays &year(int year);

  enum class Kind { NoCalendar, Rules, Substitute };
  Kind kind_ = Kind::NoCalendar;
  RuleSet rules_ = RuleSet::BrazilFinancial;
  PyObject *calendar_ = nullptr;
  PyObject *source_ = nullptr;                        // owned while the view lives
  std::vector<std::pair<int, YearHolidays>> fetched_; // years asked of a substitute
};

// The holidays of a known calendar code for one year, with their names.
std::vector<Holiday> named_holidays(PyObject *calendar, int year);

} // namespace tamblix::dates
