/*
 * Supplies holidays to a HolidayView from one of three sources. A None calendar has none. Native
 * rules are cached per rule set and year for the life of the process. A substituted Python source
 * is called once per year and remembered inside the view. The constructor fixes the kind once,
 * year() is the single lookup behind the queries, and each YearHolidays keeps sorted,
 * de-duplicated days plus a weekday-only copy so spans are counted by binary search.
 */
#include "platform/dates/holiday_source.h"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "common/interrupts.h"
#include "common/python_calls.h"
#include "common/utf8.h"
#include "platform/dates/errors.h"
#include "platform/dates/pydate.h"

namespace tamblix::dates {
namespace {

// Only text codes are accepted; an unknown code gives a ValueError that names it.
RuleSet rules_for(PyObject *calendar) {
  if (!PyUnicode_Check(calendar))
    raise(PyExc_TypeError, "calendar must be a calendar code or None, not " + type_name(calendar));
  const std::string code = utf8_of(calendar);
  const std::optional<RuleSet> rules = find_calendar(code);
  if (!rules) raise(PyExc_ValueError, "Unknown calendar: " + code);
  return *rules;
}

// Sorting and removing duplicates first keeps both lists ascending with each day once, as
// binary_search and lower_bound need.
YearHolidays split(std::vector<Ordinal> days) {
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  YearHolidays year;
  for (Ordinal day : days)
    if (!is_weekend(day)) year.weekdays.push_back(day);
  year.all = std::move(days);
  return year;
}

// A year with no day in the calendar's range has no holidays: a span that ends
// on 9999-12-31 ends at the start of year 10000.
const YearHolidays NO_HOLIDAYS;

// Holidays computed from the rules, kept for the life of the process (plain data).
const YearHolidays &rule_year(RuleSet rules, int year) {
  // Spans that reach the calendar's edge ask for years outside 1..9999; those years share the
  // empty NO_HOLIDAYS instead of a cache slot.
  if (year < MIN_YEAR || year > MAX_YEAR) return NO_HOLIDAYS;
  // One vector per rule set, indexed directly by year and sized MAX_YEAR + 1 on first use; each
  // year is built on its first request and returned by reference afterwards.
  static std::array<std::vector<std::unique_ptr<YearHolidays>>, RULE_SET_COUNT> cache;
  auto &years = cache[static_cast<size_t>(rules)];
  if (years.empty()) years.resize(MAX_YEAR + 1);
  std::unique_ptr<YearHolidays> &slot = years[static_cast<size_t>(year)];
  if (!slot) {
    std::vector<Ordinal> days;
    for (const Holiday &holiday : holidays_of(rules, year))
      days.push_back(holiday.day);
    slot = std::make_unique<YearHolidays>(split(std::move(days)));
  }
  return *slot;
}

// "YYYYMMDD" or "YYYY-MM-DD" as a civil date, if it is one.
std::optional<Civil> parse_day_text(PyObject *text) {
  // Accepts exactly 8 digit bytes, or 10 bytes with dashes at positions 4 and 7. For example,
  // "2024-02-30" is rejected because February 2024 has 29 days, and year 0000 fails the MIN_YEAR
  // test.
  const std::string utf8 = utf8_of(text);
  const char *chars = utf8.data();
  const std::size_t size = utf8.size();
  std::string digits;
  if (size == 8) {
    digits.assign(chars, 8);
  } else if (size == 10 && chars[4] == '-' && chars[7] == '-') {
    digits = std::string(chars, 4) + std::string(chars + 5, 2) + std::string(chars + 8, 2);
  } else {
    return std::nullopt;
  }
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const Civil civil{std::stoi(digits.substr(0, 4)), std::stoi(digits.substr(4, 2)),
                    std::stoi(digits.substr(6, 2))};
  if (civil.year < MIN_YEAR || civil.month < 1 || civil.month > 12 || civil.day < 1 ||
      civil.day > days_in_month(civil.year, civil.month))
    return std::nullopt;
  return civil;
}

Civil holiday_day(PyObject *item) {
  // Date objects are read directly and text is parsed. Anything else, including text that does not
  // parse, is a TypeError showing the item's repr.
  if (is_date(item)) return date_fields(item, "holiday");
  if (PyUnicode_Check(item))
    if (const std::optional<Civil> civil = parse_day_text(item)) return *civil;
  raise(PyExc_TypeError, "The holiday source gave " + utf8_of(nanobind::repr(item)) +
                             ", which is not a date");
}

// Calls a substituted source for one year and keeps the days of that year.
YearHolidays fetch_year(PyObject *source, PyObject *calendar, int year) {
  // Builds the list [year] and the keyword-name tuple ("years",), so the vectorcall below is
  // get_holidays(calendar, years=[year]): one positional argument followed by one keyword value.
  nanobind::object years = nanobind::steal(Py_BuildValue("[i]", year));
  nanobind::object names = nanobind::steal(Py_BuildValue("(s)", "years"));
  if (!years.is_valid() || !names.is_valid()) throw nanobind::python_error();
  PyObject *args[] = {calendar, years.ptr()};
  nanobind::object answer = checked(PyObject_Vectorcall(source, args, 1, names.ptr()));
  nanobind::object iterator = checked(PyObject_GetIter(answer.ptr()));
  std::vector<Ordinal> days;
  // PyIter_Next returns null both at the end and on an error; the PyErr_Occurred test after the
  // loop tells the two apart.
  while (PyObject *raw = PyIter_Next(iterator.ptr())) {
    nanobind::object item = nanobind::steal(raw);
    const Civil civil = holiday_day(item.ptr());
    // Days the source gives for other years are dropped, so only days of the requested year enter
    // its entry.
    if (civil.year == year) days.push_back(to_ordinal(civil.year, civil.month, civil.day));
  }
  if (PyErr_Occurred()) throw nanobind::python_error();
  return split(std::move(days));
}

// The holiday source in force: the library's own (null) or a substitute (borrowed).
PyObject *substituted_source() {
  // Compared by identity each time a view is built, so a substitute put in place between calls is
  // seen by the next call.
  PyObject *source = current_holiday_source();
  return source == original_holiday_source() ? nullptr : source;
}

} // namespace

HolidayView::HolidayView(PyObject *calendar) : calendar_(calendar) {
  // None leaves the kind as NoCalendar: no source is held and no code is checked.
  if (calendar == Py_None) return;
  if (PyObject *source = substituted_source()) {
    kind_ = Kind::Substitute;
    // A new reference, released by the destructor, so the source stays alive for the view even if
    // it is replaced meanwhile.
    source_ = Py_NewRef(source);
  } else {
    kind_ = Kind::Rules;
    // The code is validated only on the rules path; with a substitute, the code is passed to the
    // source as given.
    rules_ = rules_for(calendar);
  }
}

const YearHolidays &HolidayView::year(int year) {
  if (kind_ == Kind::Rules) return rule_year(rules_, year);
  // Linear search over the years already fetched, so each year is asked of the substitute at most
  // once per view.
  for (const auto &[fetched_year, holidays] : fetched_)
    if (fetched_year == year) return holidays;
  fetched_.emplace_back(year, fetch_year(source_, calendar_, year));
  return fetched_.back().second;
}

bool HolidayView::is_holiday(Ordinal day) {
  const std::vector<Ordinal> &days = holidays_of_year(year_of(day));
  return std::binary_search(days.begin(), days.end(), day);
}

const std::vector<Ordinal> &HolidayView::holidays_of_year(int year) {
  static const std::vector<Ordinal> none;
  // NoCalendar is handled here because year() serves only the Rules and Substitute kinds.
  return kind_ == Kind::NoCalendar ? none : this->year(year).all;
}

std::int64_t HolidayView::weekday_holidays(Ordinal first, Ordinal end) {
  // No calendar, or an empty or reversed span, counts zero without touching any year.
  if (kind_ == Kind::NoCalendar || end <= first) return 0;
  std::int64_t count = 0;
  // The last year touched is that of end - 1, so a span ending on 1 January reads no day of that
  // year.
  const int last_year = year_of(end - 1);
  for (int y = year_of(first); y <= last_year; ++y) {
    poll_interrupts();
    const std::vector<Ordinal> &days = year(y).weekdays;
    // Within each year, the entries at or after first minus those at or after end is the number
    // inside [first, end).
    count += std::lower_bound(days.begin(), days.end(), end) -
             std::lower_bound(days.begin(), days.end(), first);
  }
  return count;
}

// Names always come from the native rules, even while a substitute source is in place; a None
// calendar gives none.
std::vector<Holiday> named_holidays(PyObject *calendar, int year) {
  if (calendar == Py_None) return {};
  return holidays_of(rules_for(calendar), year);
}

} // namespace tamblix::dates
