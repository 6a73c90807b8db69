// get_first_day_of_week, get_last_day_of_week, is_first_day_of_week,
// is_last_day_of_week, and the same four for month, quarter and year: the first
// and last eligible days of the period that holds a date.
#include <optional>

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
  // One search a day: the answers are kept by day.
  if constexpr (Predicate) {
    DayFlags answers(column->length());
    return column->template map_numbers<true>(
        [&](const Day &day) {
          return static_cast<long long>(answers.get(day.ordinal, [&] {
            const std::optional<Ordinal> edge = edge_of(day);
            return edge && *edge == day.ordinal;
          }));
        },
        on_other);
  } else {
    DayObjects answers(column->length());
    DayObjects edges(column->length());
    return column->map(
        [&](const Day &day) {
          return answers.get(day.ordinal, [&]() -> nb::object {
            const std::optional<Ordinal> edge = edge_of(day);
            if (!edge) return nb::none();
            return edges.get(*edge, [&] { return new_date(lib, *edge); });
          });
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
