// get_first_day_of_week, get_last_day_of_week, is_first_day_of_week,
// is_last_day_of_week, and the same four for month, quarter and year: the first
// and last eligible days of the period that holds a date.
#include <optional>
#include <vector>

#include "common/python_calls.h"
#include "framework/families.h"
#include "functions/date/date_support.h"
#include "platform/dates/periods.h"

namespace tamblix::functions::date {
namespace {

using dates::Edge;
using dates::Period;
using framework::Apply;
using framework::Arguments;
using framework::Default;

// A number of its own for the period that holds a day (for weeks, the ordinal of
// their Sunday).
template <Period P> long long period_number(const Day &day) {
  switch (P) {
  case Period::Week:
    return day.ordinal - (dates::weekday(day.ordinal) + 1) % 7;
  case Period::Month:
    return day.civil.year * 12LL + day.civil.month - 1;
  case Period::Quarter:
    return day.civil.year * 4LL + (day.civil.month - 1) / 3;
  case Period::Year:
    return day.civil.year;
  }
  return day.ordinal;
}

// The edges found during one call, by period number (a small direct-mapped table).
class PeriodEdges {
public:
  template <typename Find> std::optional<Ordinal> get(long long period, Find &&find) {
    Entry &entry = entries_[static_cast<std::size_t>(period) % SIZE];
    if (!entry.known || entry.period != period) entry = {period, find(), true};
    return entry.edge;
  }

private:
  static constexpr std::size_t SIZE = 1024;
  struct Entry {
    long long period = 0;
    std::optional<Ordinal> edge;
    bool known = false;
  };
  std::vector<Entry> entries_ = std::vector<Entry>(SIZE);
};

// The cast date's library method of the function's own name, with `bdays` as
// the keyword `bizdays`; None (getters) or False (predicates) without a date.
template <const char *Name, bool Predicate> nb::object boundary_body(Arguments args) {
  nb::object value = date_argument(args[0], true);
  if (value.is_none()) return Predicate ? nb::borrow(Py_False) : value;
  return call_with_options(value, Name, args[1], args[2]);
}

// The same search done here for a whole array, when it gives what the library's
// method gives: `bdays` one of the two booleans, the calendar None or a code, and
// the holiday source the library's own (a substitute is asked at every call).
template <const char *Name, Period P, Edge E, bool Predicate>
nb::object boundary_array(nb::handle array, Arguments args) {
  bool bizdays = false;
  if (!plain_flag(args[1], bizdays)) return nb::object();
  if (!args[2].is_none() && !PyUnicode_CheckExact(args[2].ptr())) return nb::object();
  if (dates::current_holiday_source() != dates::original_holiday_source()) return nb::object();
  const Library lib = library();
  std::optional<DateColumn> column = DateColumn::of(array, lib);
  if (!column) return nb::object();
  nb::object calendar = nb::borrow(args[2]);
  std::optional<dates::HolidayView> holidays; // made at the first date, as the method would
  const auto edge_of = [&](const Day &day) {
    if (!holidays) holidays.emplace(calendar.ptr());
    return dates::period_edge(*holidays, P, E, day.ordinal, bizdays);
  };
  const auto on_other = [&](nb::handle element) {
    nb::handle slots[] = {element, args[1], args[2]};
    return boundary_body<Name, Predicate>(Arguments(slots, 3));
  };
  // One search a period: every day of a period has the same edge.
  PeriodEdges found;
  const auto edge_for = [&](const Day &day) {
    return found.get(period_number<P>(day), [&] { return edge_of(day); });
  };
  if constexpr (Predicate) {
    return column->template map_numbers<true>(
        [&](const Day &day) {
          const std::optional<Ordinal> edge = edge_for(day);
          return static_cast<long long>(edge && *edge == day.ordinal);
        },
        on_other);
  } else {
    DayObjects edges(column->length());
    return column->map(
        [&](const Day &day) -> nb::object {
          const std::optional<Ordinal> edge = edge_for(day);
          if (!edge) return nb::none();
          return edges.get(*edge, [&] { return new_date(lib, *edge); });
        },
        on_other);
  }
}

#define BOUNDARY_NAMES(period)                                                                     \
  constexpr char GET_FIRST_##period[] = "get_first_day_of_" #period;                               \
  constexpr char GET_LAST_##period[] = "get_last_day_of_" #period;                                 \
  constexpr char IS_FIRST_##period[] = "is_first_day_of_" #period;                                 \
  constexpr char IS_LAST_##period[] = "is_last_day_of_" #period;
BOUNDARY_NAMES(week)
BOUNDARY_NAMES(month)
BOUNDARY_NAMES(quarter)
BOUNDARY_NAMES(year)
#undef BOUNDARY_NAMES

#define BOUNDARY(name, period, edge, predicate, doc)                                               \
  {name,                                                                                           \
   {{"string_date"}, {"bdays", Default::boolean(false)}, {"calendar", Default::none()}},           \
   Apply::elementwise,                                                                             \
   boundary_body<name, predicate>,                                                                 \
   doc,                                                                                            \
   boundary_array<name, period, edge, predicate>}

#define PERIOD_BOUNDARIES(period, Period)                                                          \
  BOUNDARY(GET_LAST_##period, Period, Edge::Last, false,                                           \
           "Returns the last day of the " #period " of the given date."),                          \
      BOUNDARY(IS_LAST_##period, Period, Edge::Last, true,                                         \
               "Checks whether the given date is the last day of its " #period "."),               \
      BOUNDARY(GET_FIRST_##period, Period, Edge::First, false,                                     \
               "Returns the first day of the " #period " of the given date."),                     \
      BOUNDARY(IS_FIRST_##period, Period, Edge::First, true,                                       \
               "Checks whether the given date is the first day of its " #period ".")

const framework::FunctionDescriptor PERIOD_BOUNDARY_FUNCTIONS[] = {
    PERIOD_BOUNDARIES(week, Period::Week),
    PERIOD_BOUNDARIES(month, Period::Month),
    PERIOD_BOUNDARIES(quarter, Period::Quarter),
    PERIOD_BOUNDARIES(year, Period::Year),
};

#undef PERIOD_BOUNDARIES
#undef BOUNDARY

TAMBLIX_FORMULA_FAMILY(date, PERIOD_BOUNDARY_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::date
