// get_year, get_quarter, get_month, get_month_name, get_week_of_year,
// get_week_of_month, get_day, get_day_name, get_day_of_week, get_day_of_year,
// get_hour, get_minute and get_second: one part of a date.
#include "common/python_calls.h"
#include "framework/families.h"
#include "functions/date/date_support.h"

namespace tamblix::functions::date {
namespace {

using framework::Apply;
using framework::Arguments;

// Each enumerator's position is the index into ATTRIBUTES that component_of reads, so the two
// lists must stay in the same order and count (13).
enum class Part {
  year,
  quarter,
  month,
  month_name,
  week_of_year,
  week_of_month,
  day,
  day_name,
  day_of_week,
  day_of_year,
  hour,
  minute,
  second
};

// The attribute read for each Part; "weekday" (day_of_week) is called as a method, while every
// other entry is read as a plain attribute.
constexpr const char *ATTRIBUTES[] = {
    "year",     "quarter", "month",       "month_name", "week_of_year", "week_of_month", "day",
    "day_name", "weekday", "day_of_year", "hour",       "minute",       "second"};

// Indexed by the month minus one, as part_number gives it for month_name.
constexpr const char *MONTH_NAMES[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
// Indexed by dates::weekday of the day, Monday first, matching the 0-is-Monday rule in the
// get_day_of_week text.
constexpr const char *DAY_NAMES[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};

// Must stay constexpr, since component_of branches on it with if constexpr.
constexpr bool is_clock_part(Part part) {
  return part == Part::hour || part == Part::minute || part == Part::second;
}

// The part of a cast date the way the library's attribute gives it: one attribute
// read, or weekday(); the clock parts only for a DateTime.
template <Part P> nb::object component_of(nb::object value) {
  const char *name = ATTRIBUTES[static_cast<int>(P)];
  if constexpr (is_clock_part(P)) {
    // A failed instance test (-1) is raised; None, and a plain Date, are not DateTimes, so both
    // give None for a clock part.
    const int is_date_time = PyObject_IsInstance(value.ptr(), library().date_time.ptr());
    if (is_date_time < 0) throw nb::python_error();
    return is_date_time ? value.attr(name) : nb::none();
  } else {
    // Without this, None would reach attr() and raise instead of passing through as None.
    if (value.is_none()) return value;
    if constexpr (P == Part::day_of_week) return value.attr(name)();
    return value.attr(name);
  }
}

// The single-value form: date_argument casts the argument first, then the part is read from the
// result.
template <Part P> nb::object component_body(Arguments args) {
  return component_of<P>(date_argument(args[0]));
}

// The same part computed from the day, as the library computes it: a number (the
// index of a name for the names; -1 for a clock part of a day without time).
template <Part P> long part_number(const Day &day) {
  const Civil &civil = day.civil;
  const auto first_of_year = [&] { return dates::first_of_year(civil.year); };
  switch (P) {
  case Part::year:
    return civil.year;
  case Part::quarter:
    // Month 5 gives (4)/3+1 = 2; month 12 gives 4.
    return (civil.month - 1) / 3 + 1;
  case Part::month:
    return civil.month;
  case Part::month_name:
    return civil.month - 1;
  case Part::week_of_year:
    // Weeks run Sunday to Saturday; week 1 holds 1 January.
    return static_cast<long>((day.ordinal - first_of_year() + first_of_year() % 7) / 7 + 1);
  case Part::week_of_month:
    // Day 7 gives week 1, day 8 gives week 2.
    return (civil.day - 1) / 7 + 1;
  case Part::day:
    return civil.day;
  case Part::day_name:
  case Part::day_of_week:
    return dates::weekday(day.ordinal);
  case Part::day_of_year:
    // 1 January gives 1.
    return static_cast<long>(day.ordinal - first_of_year() + 1);
  case Part::hour:
    // -1 marks a day without time; part_object turns it into None, and component_array into
    // NO_NUMBER.
    return day.timed ? day.clock.hour : -1;
  case Part::minute:
    return day.timed ? day.clock.minute : -1;
  case Part::second:
    return day.timed ? day.clock.second : -1;
  }
  // Reached by no Part, since the switch covers all of them.
  return -1;
}

template <Part P> nb::object part_object(long number) {
  // The names are never negative here, so they bypass the None check below and index the tables
  // directly.
  if (P == Part::month_name) return interned(MONTH_NAMES[number]);
  if (P == Part::day_name) return interned(DAY_NAMES[number]);
  if (number < 0) return nb::none();
  return checked(PyLong_FromLong(number));
}

template <Part P> nb::object component_array(nb::handle array, Arguments) {
  // An empty object declines the array, as the other array forms in these files do.
  std::optional<DateColumn> column = DateColumn::of(array, library());
  if (!column) return nb::object();
  // An element the walk did not read is none of the values read natively.
  const auto on_other = [&](nb::handle element) {
    // Unread elements are cast with None as default and only_date false, then take the
    // single-value path.
    return component_of<P>(cast_unread(element, Py_None, Py_False));
  };
  if constexpr (P == Part::month_name || P == Part::day_name) {
    // One string object per distinct name index, reused across the array.
    DayObjects names(column->length()); // keyed by the name's index
    return column->map(
        [&](const Day &day) {
          const long number = part_number<P>(day);
          return names.get(number, [&] { return part_object<P>(number); });
        },
        on_other);
  } else {
    return column->template map_numbers<false>(
        [&](const Day &day) {
          const long number = part_number<P>(day);
          // Negative numbers (clock parts of a day without time) come out as NO_NUMBER rather than
          // -1.
          return number < 0 ? DateColumn::NO_NUMBER : number;
        },
        on_other);
  }
}

// One descriptor per Part: a single string_date parameter, applied elementwise, with the body and
// array forms instantiated for that Part.
#define COMPONENT(name, part, doc)                                                                 \
  {name, {{"string_date"}},          Apply::elementwise, component_body<Part::part>,               \
   doc,  component_array<Part::part>}

const framework::FunctionDescriptor COMPONENT_FUNCTIONS[] = {
    COMPONENT("get_year", year,
              "Returns the year extracted from a date string in the format: 'YYYYMMDD'."),
    COMPONENT("get_quarter", quarter,
              "Returns the current quarter of the year extracted from a date string in the "
              "format: 'YYYYMMDD'."),
    COMPONENT("get_month", month,
              "Returns the month number extracted from a date string in the format: 'YYYYMMDD'."),
    COMPONENT("get_month_name", month_name,
              "Returns the name of the month extracted from a date string in the format: "
              "'YYYYMMDD'."),
    COMPONENT("get_week_of_year", week_of_year,
              "Returns the week of the year extracted from a date string in the format: "
              "'YYYYMMDD'."),
    COMPONENT("get_week_of_month", week_of_month,
              "Returns the number of the week in the month extracted from a date string in the "
              "format: 'YYYYMMDD'."),
    COMPONENT("get_day", day,
              "Returns the day extracted from a date string in the format: 'YYYYMMDD'."),
    COMPONENT("get_day_name", day_name,
              "Returns the name of the day extracted from a date string in the format: "
              "'YYYYMMDD'."),
    COMPONENT("get_day_of_week", day_of_week,
              "Return the number of the day in the week extracted from a date string in the "
              "format: 'YYYYMMDD'.\n0 represents Monday, 1 represents Tuesday, and so on."),
    COMPONENT("get_day_of_year", day_of_year,
              "Returns the current day of the year extracted from a date string in the format: "
              "'YYYYMMDD'."),
    COMPONENT("get_hour", hour, "Returns the hour extracted from a DateTime object."),
    COMPONENT("get_minute", minute, "Returns the minute extracted from a DateTime object."),
    COMPONENT("get_second", second, "Return the seconds extracted from a DateTime object."),
};

#undef COMPONENT

// Registers these thirteen descriptors in the date family.
TAMBLIX_FORMULA_FAMILY(date, COMPONENT_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::date
